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
    notText: 'This value is not UTF-8 text; download it to see its bytes.',
    tooLarge: 'This value is larger than 16 MiB and cannot be edited here; download it instead.',
  },
  listView: {
    listChanged: 'The list has changed since this page was read, so nothing was changed. The page has been read again.',
    notText: 'This element is not UTF-8 text: editing it here would change its bytes, so it cannot be edited. Delete and Look still work.',
  },
}

export type OwnTexts = typeof ownEnUS

export default ownEnUS
