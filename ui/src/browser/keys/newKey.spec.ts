import { describe, expect, it } from 'vitest'
import type { ExactValue } from '@/app/exact'
import type { Notices } from '@/app/notices'
import { redisForFile } from '@/testing/redisForFile'
import { emptyModel, submitNewKey, type NewKeyModel, type NewKeyType } from './newKey'
import { noticeText } from '@/testing/noticeText'
import { existenceCheck } from './useCheckKeyIsExist'

const redis = redisForFile()

// A form's Ok against the real server, with the rules reduced to "every
// field this form needs is filled".
function harness(fields: (keyof NewKeyModel)[]) {
  const log: string[] = []
  const notices: Notices = {
    success: (text) => log.push(`success ${text}`),
    warning: (text) => log.push(`warning ${noticeText(text)}`),
    error: (text) => log.push(`error ${text}`),
    destroyAll: () => {},
  }
  const exact = (args: readonly ExactValue[]) => {
    log.push(args.map(String).join(' '))
    return redis.exact([...args])
  }
  const check = existenceCheck({ exact, notices: () => notices, openMissing: async () => {} })
  const submit = (type: NewKeyType, m: NewKeyModel) =>
    submitNewKey(
      type,
      m,
      {
        exact,
        checkKeyIsExist: (key) => check(key),
        validate: async () => {
          const empty = fields.filter((f) => m[f] === '')
          if (empty.length > 0) {
            log.push(`rules ${empty.join(',')}`)
            throw new Error('rules')
          }
        },
        done: (text) => notices.success(text),
      },
      'done',
    )
  return { log, submit }
}

describe('new-key forms', () => {
  it.each([
    ['string', { data: 'v' }, ['set nk:string v'], ['get', 'nk:string'], 'v'],
    ['set', { data: 'm' }, ['sadd nk:set m'], ['smembers', 'nk:set'], ['m']],
    ['list', { data: 'a' }, ['rpush nk:list a'], ['lrange', 'nk:list', '0', '-1'], ['a']],
    ['hash', { field: 'f', data: 'v', expires: 60 }, ['hset nk:hash f v', 'expire nk:hash 60'], ['hgetall', 'nk:hash'], ['f', 'v']],
    ['zset', { score: '1.5', data: 'm' }, ['zadd nk:zset 1.5 m'], ['zscore', 'nk:zset', 'm'], '1.5'],
  ] as const)('%s creates its key', async (type, fields, commands, read, stored) => {
    const { log, submit } = harness(['key'])
    const key = `nk:${type}`
    expect(await submit(type, { ...emptyModel(), key, ...fields })).toBe(true)
    expect(log).toEqual([`exists ${key}`, ...commands, 'success done'])
    expect(await redis.exact([...read])).toEqual(stored)
    expect(await redis.exact(['ttl', key])).toBe('expires' in fields ? 60 : -1)
  })

  it('checks the rules first, and sends nothing for an empty form', async () => {
    const { log, submit } = harness(['key', 'data'])
    expect(await submit('string', emptyModel())).toBe(false)
    expect(log).toEqual(['rules key,data'])
  })

  it('sorted set: checks existence before the rules', async () => {
    await redis.exact(['set', 'nk:taken', 'x'])
    const { log, submit } = harness(['key', 'score', 'data'])
    expect(await submit('zset', { ...emptyModel(), key: 'nk:taken' })).toBe(false)
    expect(log).toEqual(['exists nk:taken', 'warning Key nk:taken already exists.'])
    log.length = 0
    expect(await submit('zset', emptyModel())).toBe(false)
    expect(log).toEqual(['exists ', 'rules key,score,data'])
  })

  it.each([0, null])('an expiry of %s sends no expire', async (expires) => {
    const { log, submit } = harness(['key'])
    const key = `nk:noexp:${String(expires)}`
    expect(await submit('set', { ...emptyModel(), key, data: 'x', expires })).toBe(true)
    expect(log.some((l) => l.startsWith('expire'))).toBe(false)
  })

  it('keeps the dialog when the server refuses the command', async () => {
    const { log, submit } = harness(['key'])
    expect(await submit('zset', { ...emptyModel(), key: 'nk:badscore', score: 'abc', data: 'm' })).toBe(false)
    expect(log.at(-1)).toBe('zadd nk:badscore abc m')
  })
})
