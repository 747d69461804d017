// English texts the page shows in its own words beyond its text tables,
// registered as the group `own` beside them (t('own.keyTree.loadAll')), so
// that no key of the tables moves. Placeholders are named, as in the
// tables.
const ownEnUS = {
  keyTree: {
    emptyName: '(empty name)',
    loadAll: 'Load all',
    stop: 'Stop',
    loaded: '{loaded} keys loaded',
    progress: '{loaded} of {total} keys loaded',
    confirmTitle: 'Load all keys',
    confirmBody: 'The database holds {total} keys. Loading all of them takes a while and much memory. Load them all?',
    confirmUnknown:
      'The database did not say how many keys it holds. Loading all of them may take a while and much memory. Load them all?',
    beyondTitle: 'Keep loading?',
    beyondBody: 'The database said it holds {total} keys, but the scan has brought {loaded} so far and goes on. Keep loading?',
    beyondUnknown: 'The scan has brought {loaded} keys so far and goes on; the database did not say how many it holds. Keep loading?',
    unreadable: 'The server answered the key scan with a reply that could not be understood, so no keys were loaded.',
    cycled: "The server's key scan came back to a place it had already been, so Load all stopped. Each key loaded is listed once.",
  },
  // The database selector of a server with too many databases to list.
  databaseSelector: {
    number: 'Database 0 to {last}',
    open: 'Open',
    invalid: 'Type a database number from 0 to {last}.',
  },
  // A name or value too long to draw whole is drawn cut, followed by this.
  cutText: {
    more: '({bytes} bytes in all)',
  },
  stringView: {
    tooLarge: 'This value is larger than 16 MiB and cannot be edited here; download it instead.',
  },
  listView: {
    listChanged: 'The list has changed since this page was read, so nothing was changed. The page has been read again.',
  },
  valueFormat: {
    viewAs: 'View as',
    readOnly: 'Read only in this format',
    fellBack: 'The value could not be read in the format chosen for this key, so it is shown as its bytes suggest.',
    invalid: 'Nothing was saved',
    names: {
      text: 'Text',
      json: 'JSON',
      hex: 'Hex',
      base64: 'Base64',
      msgpack: 'MessagePack',
      gzip: 'gzip',
      zlib: 'zlib',
      deflate: 'deflate',
      zstd: 'zstd',
      brotli: 'brotli',
    },
    problems: {
      notUtf8: 'This value is not UTF-8 text, so it is not JSON.',
      notJson: 'This value does not parse as JSON.',
      notMsgpack: 'This value is not a MessagePack map or array.',
      notCompressed: 'This value is not compressed with that method.',
      badHex: 'The hex text is not valid: nothing was saved.',
      badBase64: 'The base64 text is not valid: nothing was saved.',
      badJson: 'The JSON is not valid: nothing was saved.',
      readOnly: 'This format can be read but not written here.',
    },
  },
  memberEdit: {
    gone: 'The member is no longer there, so nothing was changed. The table has been read again.',
  },
  hashView: {
    edit: 'Edit value',
  },
  streamView: {
    entries: 'Entries',
    groups: 'Consumer groups',
    id: 'ID',
    fields: 'Fields',
    field: 'Field',
    value: 'Value',
    addField: 'Add field',
    idHint: '* for a new ID made by the server',
    trim: 'Trim',
    maxLen: 'Keep at most',
    trimConfirm: 'Trim the stream to its newest {count} entries? Older entries are deleted.',
    trimmed: '{count} entries deleted',
    loadMore: 'Load more',
    shown: '{shown} of {total} entries shown',
    name: 'Name',
    consumers: 'Consumers',
    pending: 'Pending',
    lastDelivered: 'Last delivered ID',
    idle: 'Idle',
    noGroups: 'No consumer groups',
    fieldRequired: 'Every field needs a name',
    // Offered by the unsupported-type view for a key the tree knows to be a stream.
    open: 'Open the stream view',
  },
  keyMenu: {
    copyName: 'Copy name',
    copyPattern: 'Copy pattern',
    rename: 'Rename',
    setTtl: 'Set TTL',
    persist: 'Persist',
    copied: 'Copied',
    deleteOnServer: 'Delete all matching keys on the server…',
    deleteOnServerTitle: 'Delete matching keys on the server',
    newName: 'New name',
    renameTitle: 'Rename {key}',
    exists: 'A key named {key} already exists. Replace it?',
    renamed: 'Renamed',
    ttlTitle: 'Time to live of {key}',
    seconds: 'Seconds',
    ttlSet: 'Time to live set',
    persisted: 'The key no longer expires',
    counting: 'Counting the keys that match {pattern} on the server: {count} so far',
    deleteFolder: 'Keys matching {pattern} on the server: {count}. Delete them all?',
    deleting: 'Deleting: {done} of {count}',
    deleted: '{count} keys deleted',
    nameRequired: 'The new name is required',
    wholeSeconds: 'A whole number of seconds above 0',
  },
}

export type OwnTexts = typeof ownEnUS

export default ownEnUS
