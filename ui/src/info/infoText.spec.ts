import { describe, expect, it } from 'vitest'
import { infoValue, keyspaceRows, parseInfoSections } from './infoText'

// A trimmed INFO reply as the server writes it (CR LF line ends).
const REPLY = [
  '# Server',
  'redis_version:7.0.15',
  'redis_mode:standalone',
  'uptime_in_days:3',
  'executable:/opt/redis#2/redis-server',
  'config_file:C:\\redis\\redis.conf',
  '',
  '# Clients',
  'connected_clients:1',
  '',
  '# Memory',
  'used_memory:1071024',
  'used_memory_human:1.02M',
  '',
  '# Keyspace',
  'db0:keys=12,expires=3,avg_ttl=0,subexpiry=0',
  'db5:keys=1,expires=0,avg_ttl=0',
  '',
].join('\r\n')

describe('INFO sections', () => {
  const sections = parseInfoSections(REPLY)

  it.each([
    ['redis_version', 'Server', '7.0.15'],
    // A "#" inside a value is no section header.
    ['executable', 'Server', '/opt/redis#2/redis-server'],
    // Only the first ":" separates name and value.
    ['config_file', 'Server', 'C:\\redis\\redis.conf'],
    // The first line that contains the name: used_memory_human, not used_memory.
    ['used_memory_human', 'Memory', '1.02M'],
    ['connected_clients', 'Clients', '1'],
    ['used_memory_lua_human', 'Memory', '0'],
    ['rejected_connections', 'Stats', '0'],
  ])('%s of %s reads %s', (field, section, value) => {
    expect(infoValue(sections, field, section)).toBe(value)
  })

  it('reads the sections and lines the server wrote, dropping empty lines', () => {
    expect([...sections.keys()]).toEqual(['Server', 'Clients', 'Memory', 'Keyspace'])
    expect(sections.get('Clients')).toEqual(['connected_clients:1'])
  })

  it('takes bare LF line ends, lets a later section replace an earlier one, and skips text before any header', () => {
    const s = parseInfoSections('stray:1\n# Stats\ntotal_commands_processed:5\n# Stats\nrejected_connections:2\n')
    expect([...s.keys()]).toEqual(['Stats'])
    expect(infoValue(s, 'rejected_connections', 'Stats')).toBe('2')
    expect(infoValue(s, 'total_commands_processed', 'Stats')).toBe('0')
  })

  it('reads everything as missing before a reply', () => {
    expect(infoValue(parseInfoSections(''), 'redis_version', 'Server')).toBe('0')
    expect(keyspaceRows(parseInfoSections(''))).toEqual([])
  })
})

describe('Keyspace rows', () => {
  it('gives one row per line, in order, with a missing field left empty', () => {
    expect(keyspaceRows(parseInfoSections(REPLY))).toEqual([
      { db: 'db0', keys: '12', expires: '3', avg_ttl: '0', subexpiry: '0' },
      { db: 'db5', keys: '1', expires: '0', avg_ttl: '0', subexpiry: '' },
    ])
  })

  it('is empty for a Keyspace header without lines', () => {
    expect(keyspaceRows(parseInfoSections('# Server\r\nredis_version:7.0.15\r\n\r\n# Keyspace\r\n'))).toEqual([])
  })
})
