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
