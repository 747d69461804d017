import { describe, expect, it } from 'vitest'
import { redisForFile } from '@/testing/redisForFile'
import type { ExactValue } from './exact'
import { createWriteChecker } from './readOnly'
import { readOnlyRefusal, type SavedHost } from './request'

// The server's own COMMAND INFO decides; asked of a real redis-server.
const redis = redisForFile()

function host(readonly: boolean): SavedHost {
  return { id: 1, name: 'prod', node: [{ host: '127.0.0.1', port: '6379', db: '0', username: '', password: '' }], cluster: false, readonly }
}

describe('read-only hosts', () => {
  it.each([
    [['SET', 'k', 'v'], true],
    [['get', 'k'], false],
    [['DEL', 'k'], true],
    [['flushdb'], true],
    [['EVAL', 'return 1', '0'], true],
    [['EVALSHA', 'abc', '0'], true],
    [['FCALL', 'f', '0'], true],
    [['EVAL_RO', 'return 1', '0'], false],
    [['XGROUP', 'CREATE', 's', 'g', '$'], true],
    [['XINFO', 'STREAM', 's'], false],
    [['OBJECT', 'ENCODING', 'k'], false],
    [['PFCOUNT', 'h'], false],
    [['PUBLISH', 'c', 'm'], false],
    [['SUBSCRIBE', 'c'], false],
    [['CONFIG', 'GET', 'maxmemory'], false],
    [['SCAN', '0'], false],
    [['NOSUCHCOMMAND'], false],
    [[{ b64: '/w==' }], false],
  ])('%j writes: %s', async (args, writes) => {
    const checker = createWriteChecker()
    const check = await checker.check('s', args as ExactValue[], async (name) => redis.exact(['COMMAND', 'INFO', name]))
    expect(check).toEqual(writes ? { writes: true, name: String(args[0]).toUpperCase() } : { writes: false })
  })

  it('asks once per command and server, and again after a failed answer', async () => {
    const checker = createWriteChecker()
    const asked: string[] = []
    let fail = true
    const source = async (name: string) => {
      asked.push(name)
      if (fail) throw 'NOPERM this user has no permissions to run the command'
      return redis.exact(['COMMAND', 'INFO', name])
    }
    expect(await checker.check('a', ['set', 'k', 'v'], source)).toEqual({
      unknown: 'NOPERM this user has no permissions to run the command',
      name: 'SET',
    })
    fail = false
    await checker.check('a', ['SET', 'k', 'v'], source)
    await checker.check('a', ['set', 'x', 'y'], source)
    await checker.check('b', ['set', 'k', 'v'], source)
    expect(asked).toEqual(['set', 'set', 'set'])
  })

  it('refuses a write to a read-only host before sending it, and says why', async () => {
    const sent: string[] = []
    const send = async (args: { path: string; data: string }) => {
      sent.push(args.data)
      const command = JSON.parse(args.data) as string[]
      return JSON.stringify({ code: 0, data: await redis.exact(command), msg: null })
    }
    const deps = { send, writeChecker: createWriteChecker() }
    expect(await readOnlyRefusal(deps, host(true), ['SET', 'k', 'v'])).toBe('prod is read-only: SET writes to the server, so it was not sent.')
    expect(await readOnlyRefusal(deps, host(true), ['GET', 'k'])).toBeUndefined()
    expect(await readOnlyRefusal(deps, host(false), ['SET', 'k', 'v'])).toBeUndefined()
    // Only COMMAND INFO went out, once per command name.
    expect(sent).toEqual(['["COMMAND","INFO","set"]', '["COMMAND","INFO","get"]'])

    const refusing = { send: async () => JSON.stringify({ code: 5, data: null, msg: 'Error(NOPERM …)' }), writeChecker: createWriteChecker() }
    expect(await readOnlyRefusal(refusing, host(true), ['GET', 'k'])).toBe(
      'prod is read-only and the server could not tell whether GET writes (Error(NOPERM …)), so it was not sent.',
    )
  })
})
