import { describe, expect, it } from 'vitest'
import type { Notices } from '@/app/notices'
import { digestHere } from './infoDigester'
import { useHostInfo } from './useHostInfo'

const REPLY = [
  '# Server',
  'redis_version:7.2.4',
  'uptime_in_days:12',
  'executable:/usr/bin/redis-server',
  'config_file:C:\\redis\\redis.conf',
  '# Clients',
  'connected_clients:7',
  '# Memory',
  'used_memory_human:1.02M',
  'used_memory_peak_human:2.50M',
  'total_system_memory_human:15.52G',
  '# Stats',
  'total_connections_received:41',
  'total_commands_processed:977',
  'rejected_connections:2',
  '# Keyspace',
  'db0:keys=12,expires=3,avg_ttl=0,subexpiry=0',
  '',
].join('\r\n')

// `answer` gives the "/info" envelope's text, or rejects as the request
// helper does.
function setup(answer: () => Promise<string>) {
  const sent: string[] = []
  const shown: string[] = []
  const notices: Notices = {
    success: (t) => shown.push(`success ${t}`),
    warning: (t) => shown.push(`warning ${t}`),
    error: (t) => shown.push(`error ${t}`),
    destroyAll: () => {},
  }
  const info = useHostInfo({
    readInfo: () => {
      sent.push('/info')
      return answer()
    },
    digest: digestHere,
    notices: () => notices,
  })
  const values = () => Object.fromEntries(info.cards.value.map((c) => [c.title, c.rows.map((r) => `${r.label}=${r.value.text}`)]))
  const keyspace = () => {
    const { text, starts, ends } = info.keyspace.value
    return Array.from(starts, (start, i) => text.slice(start, ends[i]))
  }
  return { info, sent, shown, values, keyspace }
}

const tick = () => new Promise((r) => setTimeout(r, 0))

const ALL_ZERO = {
  'hostInfo.1': ['redis_version=0', 'uptime_in_days=0', 'executable=0', 'config_file=0'],
  'hostInfo.0': ['Used Memory=0', 'Memory Peak=0', 'Total System Memory=0', 'Used Lua Memory=0'],
  'hostInfo.2': ['Connected Clients=0', 'Total Connections Received=0', 'Total Commands Processed=0', 'Rejected Connections=0'],
}

describe('server information', () => {
  it('asks once for /info and fills the three cards and the table from the reply', async () => {
    const s = setup(async () => JSON.stringify({ code: 0, data: REPLY, msg: null }))
    expect(s.sent).toEqual(['/info'])
    expect(s.values()).toEqual(ALL_ZERO)
    await tick()
    expect(s.values()).toEqual({
      'hostInfo.1': ['redis_version=7.2.4', 'uptime_in_days=12', 'executable=/usr/bin/redis-server', 'config_file=C:\\redis\\redis.conf'],
      'hostInfo.0': ['Used Memory=1.02M', 'Memory Peak=2.50M', 'Total System Memory=15.52G', 'Used Lua Memory=0'],
      'hostInfo.2': ['Connected Clients=7', 'Total Connections Received=41', 'Total Commands Processed=977', 'Rejected Connections=2'],
    })
    expect(s.keyspace()).toEqual(['db0:keys=12,expires=3,avg_ttl=0,subexpiry=0'])
    expect(s.sent).toHaveLength(1)
  })

  it.each([
    // Refused by the core: the request helper has shown the warning.
    ['a refused reply', { code: 5, data: null, msg: 'NOAUTH' }, []],
    // Never sent: nobody else tells the user.
    ['a request that could not be sent', 'bridge closed', ['error bridge closed']],
  ])('keeps every value at 0 after %s', async (_, reason, shown) => {
    const s = setup(() => Promise.reject(reason))
    await tick()
    expect(s.values()).toEqual(ALL_ZERO)
    expect(s.keyspace()).toEqual([])
    expect(s.shown).toEqual(shown)
  })
})
