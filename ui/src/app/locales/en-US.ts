// English texts of the page. Array entries are read by position, so entries
// that no view shows keep their place: removing one would shift every later
// index that views ask for.
const enUS = {
  exit: 'Are you sure exit this app?',
  tray: {
    quit: 'Quit',
  },
  menu: [
    ['Host', 'redis database host'],
    ['Settings', 'app settings'],
    ['Github', 'https://github.com/keyvale/keyvale'],
  ],
  settings: ['Settings', 'Language', 'Version', 'Theme'],
  actions: [
    'Ok',
    'Cancel',
    'Delete',
    'Edit',
    'Add',
    'Insert',
    'Download',
    'Test Connection',
    'Connect',
    'Save',
    'Load More',
    'Refresh',
    'Look',
    'Search',
    'Reset',
    'Update',
    'Install',
  ],
  keyForm: {
    label: ['Key Name', 'Data', 'Expire', 'Field', 'Direction', 'Score', 'Member'],
    // By position: key name, data, hash field, score, member missing.
    msg: ['Key name is required', 'Data is required', 'Field is required', 'Score is required', 'Member is required'],
  },
  home: {
    name: 'Home',
    form: {
      label: ['Name', 'Host', 'Port', 'Database', 'Username', 'Password', 'Cluster'],
      hint: [
        'Record Name(Required)',
        'Connection Host(Required)',
        'Connection Port(not Required)',
        'Redis Database(not Required)',
        'Redis Auth Username(not Required)',
        'Redis Auth Password(not Required)',
      ],
      rule: ['Host Name is Required', 'Connection host is Required'],
    },
  },
  tabs: {
    tabName: ['Status', 'Data'],
  },
  hostInfo: ['Memory', 'Server', 'Stats', 'Details', 'Key Anylaysis'],
  normal: ['Database', 'Please select a key.'],
  timeFormat: ['d', 'h', 'm', 's', 'mill', 'never'],
  table: ['Data', 'Operate', 'Key', 'Score', 'Member'],
  tips: [
    'Current data type unsupported yet.',
    'Due to the data being larger than {size}, the displayed data is truncated. You can click the button next to it to download the original data',
    'Currently Key {key} not found.',
    'Are sure delete it？',
    'Total {size}',
    'Insert',
    'Modify',
    'Key {key} already exists.',
    'Operate Success.',
    'New Connection',
    'Download successful. Do you want to install it immediately?',
  ],
  title: ['New {type} Type Key'],
  update: {
    title: 'New Version Available',
    install: 'Install',
  },
}

export default enUS
