// Reading the server's INFO text: sections of name:value lines under
// "# Name" headers, and the per-database lines of "Keyspace".
//
//   # Server
//   redis_version:7.0.15
//   executable:/opt/redis#2/redis-server
//   config_file:C:\redis\redis.conf
//
//   # Keyspace
//   db0:keys=12,expires=3,avg_ttl=0,subexpiry=0
//
// Only a line that begins with "#" starts a section, so a "#" inside a value
// (a path, as above) stays part of the value. Pure: text in, records out.

// Section name → its lines, in the order the server wrote them.
export type InfoSections = ReadonlyMap<string, readonly string[]>

// What a value reads as when the server did not report it (or has not
// answered yet).
export const MISSING_VALUE = '0'

// Lines end in CR LF; a bare LF is taken as well. Empty lines go, and so do
// lines ahead of the first header. A later section of the same name replaces
// the earlier one.
export function parseInfoSections(text: string): InfoSections {
  const sections = new Map<string, string[]>()
  let current: string[] | undefined
  for (const line of text.split(/\r?\n/)) {
    if (line === '') continue
    if (line.startsWith('#')) {
      current = []
      sections.set(line.slice(1).trim(), current)
    } else if (current) {
      current.push(line)
    }
  }
  return sections
}

// The value of `field` in `section`: the first line of the section that
// contains the field's name anywhere, read after its first ":" (so a value
// that holds a colon, such as C:\redis\redis.conf, is kept whole). "0" when
// the section or such a line is missing. The text is the server's own,
// nothing is converted.
export function infoValue(sections: InfoSections, field: string, section: string): string {
  const line = sections.get(section)?.find((l) => l.includes(field))
  if (line === undefined) return MISSING_VALUE
  const colon = line.indexOf(':')
  return colon < 0 ? '' : line.slice(colon + 1)
}

// One line of "Keyspace": `db` and every name=value pair of the line.
export interface KeyspaceRow {
  db: string
  keys: string
  expires: string
  avg_ttl: string
  subexpiry: string
  [field: string]: string
}

export const KEYSPACE_COLUMNS = ['db', 'keys', 'expires', 'avg_ttl', 'subexpiry'] as const

// db0:keys=12,expires=3,avg_ttl=0,subexpiry=0 → { db: 'db0', keys: '12', … }.
// A field the line does not carry stays empty.
export function parseKeyspaceLine(line: string): KeyspaceRow {
  const colon = line.indexOf(':')
  const db = colon < 0 ? line : line.slice(0, colon)
  const row: KeyspaceRow = { db, keys: '', expires: '', avg_ttl: '', subexpiry: '' }
  if (colon < 0) return row
  for (const pair of line.slice(colon + 1).split(',')) {
    const eq = pair.indexOf('=')
    if (eq > 0) row[pair.slice(0, eq)] = pair.slice(eq + 1)
  }
  // The part before the colon names the row, whatever the pairs say.
  row.db = db
  return row
}

export function keyspaceRows(sections: InfoSections): KeyspaceRow[] {
  return (sections.get('Keyspace') ?? []).map(parseKeyspaceLine)
}

// The values the status page shows, card by card.
export interface InfoRowSource {
  // Shown as written, in every language.
  label: string
  field: string
  section: string
}

export interface InfoCardSource {
  name: string
  // Text key of the card's title.
  title: string
  rows: readonly InfoRowSource[]
}

export const INFO_CARDS: readonly InfoCardSource[] = [
  {
    name: 'server',
    title: 'hostInfo.1',
    rows: [
      { label: 'redis_version', field: 'redis_version', section: 'Server' },
      { label: 'uptime_in_days', field: 'uptime_in_days', section: 'Server' },
      { label: 'executable', field: 'executable', section: 'Server' },
      { label: 'config_file', field: 'config_file', section: 'Server' },
    ],
  },
  {
    name: 'memory',
    title: 'hostInfo.0',
    rows: [
      { label: 'Used Memory', field: 'used_memory_human', section: 'Memory' },
      { label: 'Memory Peak', field: 'used_memory_peak_human', section: 'Memory' },
      { label: 'Total System Memory', field: 'total_system_memory_human', section: 'Memory' },
      { label: 'Used Lua Memory', field: 'used_memory_lua_human', section: 'Memory' },
    ],
  },
  {
    name: 'stats',
    title: 'hostInfo.2',
    rows: [
      { label: 'Connected Clients', field: 'connected_clients', section: 'Clients' },
      { label: 'Total Connections Received', field: 'total_connections_received', section: 'Stats' },
      { label: 'Total Commands Processed', field: 'total_commands_processed', section: 'Stats' },
      { label: 'Rejected Connections', field: 'rejected_connections', section: 'Stats' },
    ],
  },
]
