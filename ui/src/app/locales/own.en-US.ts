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
  console: {
    reading: 'Reading messages… (Stop or Ctrl+C to end)',
    streamCounts: '{received} messages, {dropped} dropped',
    streamEnded: '(the stream ended: {reason})',
    dropped: '({count} messages dropped here: the page could not keep up)',
    stopped: '(stopped)',
    notSent: '(not sent)',
    running: 'Running… (Stop or Ctrl+C to stop it)',
    busy: 'busy',
    stop: 'Stop',
    clear: 'Clear the output (Ctrl+L)',
    copyAll: 'Copy all the output',
    copyReply: "Copy this command's reply",
    copied: 'Copied',
    noHost: 'The saved host of this tab is gone: close the tab and connect again.',
    transaction:
      '(error) {command} is not run here: each console command runs on a connection of its own, so a transaction or WATCH cannot span commands. Use EVAL or a script for commands that must run together.',
    noDocs: 'The server did not describe its commands (COMMAND DOCS and COMMAND failed): no help to give.',
    helpIntro: 'Type HELP and a command ("HELP SET") for its syntax; Tab completes command names.',
    noHelp: 'No help for {command}: the server knows no such command.',
    summary: 'summary',
    dangerTitle: 'Run {command}?',
    dangerBody: '{command} can wipe data or stall the server for every client. It will run on {host} ({address}), database {db}.',
    dangerGo: 'Run {command}',
    dangerCancel: 'Cancel',
    readOnlyBadge: 'Read-only',
    readOnlyTitle: 'This host is read-only: commands that write are refused before they are sent.',
    readOnlyRefused: '{host} is read-only: {command} writes to the server, so it was not sent.',
    readOnlyUnknown: '{host} is read-only and the server could not tell whether {command} writes ({reason}), so it was not sent.',
  },
}

export type OwnTexts = typeof ownEnUS

export default ownEnUS
