import { describe, expect, it } from 'vitest'
import { DRAW_LIMIT } from '@/app/drawnText'
import { seeded } from '@/testing/seeded.mjs'
import { digestEnvelope, digestInfo, type InfoDigest } from './infoDigest'
import { INFO_CARDS, infoValue, keyspaceRows, parseInfoSections, parseKeyspaceLine } from './infoText'

const lines = (d: InfoDigest) => Array.from(d.keyspace.starts, (s, i) => d.keyspace.text.slice(s, d.keyspace.ends[i]))

// The digest must read every reply as the plain line-by-line reading does.
function plainReading(text: string) {
  const sections = parseInfoSections(text)
  return {
    values: INFO_CARDS.flatMap((card) => card.rows.map((row) => infoValue(sections, row.field, row.section))),
    keyspace: keyspaceRows(sections),
  }
}

function expectSameReading(text: string) {
  const digest = digestInfo(text)
  const plain = plainReading(text)
  expect(digest.values.map((v) => v.text)).toEqual(plain.values)
  expect(lines(digest).map(parseKeyspaceLine)).toEqual(plain.keyspace)
}

describe('INFO digest', () => {
  it.each([
    ['a reply as the server writes it', '# Server\r\nredis_version:7.0.15\r\nexecutable:/opt/redis#2/redis-server\r\nconfig_file:C:\\redis\\redis.conf\r\n\r\n# Keyspace\r\ndb0:keys=12,expires=3,avg_ttl=0,subexpiry=0\r\ndb5:keys=1\r\n'],
    ['lines ahead of the first header, a repeated section, bare LF', 'stray:1\nredis_version:x\n# Stats\ntotal_commands_processed:5\n# Stats\nrejected_connections:2\n# Server\nredis_version:7\n'],
    ['no line end at the end, a line without colon', '# Server\r\nredis_version\r\nuptime_in_days:3'],
    ['an empty Keyspace, then more', '# Keyspace\r\n\r\n# Memory\r\nused_memory_human:1.02M\r\n'],
    ['nothing', ''],
  ])('reads %s as the plain reading does', (_name, text) => {
    expectSameReading(text)
  })

  it('reads random replies as the plain reading does', () => {
    const random = seeded(24)
    const names = ['Server', 'Clients', 'Memory', 'Stats', 'Keyspace', 'Other']
    const fields = INFO_CARDS.flatMap((card) => card.rows.map((row) => row.field)).concat(['db0', 'db1', 'x'])
    const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)]
    for (let run = 0; run < 300; run++) {
      let text = random() < 0.2 ? 'stray:1\r\n' : ''
      const eol = () => (random() < 0.8 ? '\r\n' : '\n')
      for (let s = Math.floor(random() * 6); s > 0; s--) {
        text += `# ${pick(names)}${eol()}`
        for (let l = Math.floor(random() * 5); l > 0; l--) {
          const value = pick(['1', 'a:b', 'C:\\x', '', 'k=1,expires=2', 'a#b'])
          text += random() < 0.1 ? eol() : `${pick(fields)}${random() < 0.9 ? ':' : ''}${value}${eol()}`
        }
      }
      expectSameReading(text)
    }
  })

  it('cuts a giant value, with its length, and locates a million Keyspace lines', () => {
    const executable = '/' + 'x'.repeat(20_000_000)
    const keyspace = Array.from({ length: 1_000_000 }, (_, i) => `db${i}:keys=${i},expires=0,avg_ttl=0,subexpiry=0`)
    const text = `# Server\r\nredis_version:7\r\nexecutable:${executable}\r\n# Keyspace\r\n${keyspace.join('\r\n')}\r\n`
    const digest = digestEnvelope(JSON.stringify({ code: 0, data: text, msg: null }))
    expect(digest.values[0]).toEqual({ text: '7', bytes: null })
    expect(digest.values[2]).toEqual({ text: executable.slice(0, DRAW_LIMIT), bytes: executable.length })
    expect(digest.keyspace.starts).toHaveLength(1_000_000)
    const last = digest.keyspace.starts.length - 1
    expect(digest.keyspace.text.slice(digest.keyspace.starts[last], digest.keyspace.ends[last])).toBe(keyspace[last])
    // Building 75 MB of INFO text is most of this case's time; on a busy
    // machine it runs past the default five seconds.
  }, 60_000)

  it('reads an envelope whose data is not text as an empty reply', () => {
    expect(lines(digestEnvelope('{"code":0,"data":null,"msg":null}'))).toEqual([])
  })
})
