import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { CommandArgs, CommandName, CommandResult } from './commands'
import type { Notices } from './notices'
import type { createWriteChecker } from './readOnly'
import {
  createCommandHelper,
  createLoadingFlag,
  createReqNoHost,
  createRequestStops,
  exactWithHost,
  requestWithHost,
  type RequestArgs,
  type SavedHost,
} from './request'

function recordingNotices() {
  const log: string[] = []
  const notices: Notices = {
    success: (t) => log.push(`success:${t}`),
    warning: (t) => log.push(`warning:${t}`),
    error: (t) => log.push(`error:${t}`),
    destroyAll: () => log.push('destroyAll'),
  }
  return { log, notices: () => notices }
}

const info = { path: '/status', connectionInfo: { name: 'a', node: [], cluster: false }, data: '' }

describe('reqNoHost', () => {
  it.each([
    ['an empty reply', '', { code: -1, data: null, msg: 'Response is empty' }, ['destroyAll', 'warning:Response is empty']],
    ['a failure envelope', '{"code":5,"data":null,"msg":"NOAUTH"}', { code: 5, data: null, msg: 'NOAUTH' }, ['destroyAll', 'warning:NOAUTH']],
    ['a success', '{"code":0,"data":"PONG","msg":null}', { code: 0, data: 'PONG', msg: null }, []],
  ])('answers %s with the envelope', async (_name, text, envelope, shown) => {
    const { log, notices } = recordingNotices()
    const reqNoHost = createReqNoHost(async () => text, notices)
    expect(await reqNoHost(info)).toEqual(envelope)
    expect(log).toEqual(shown)
  })

  it('leaves a refusal the caller asks about to the caller, warning of every other', async () => {
    const { log, notices } = recordingNotices()
    const replies = ['{"code":5,"data":null,"msg":"ask me"}', '{"code":5,"data":null,"msg":"other"}']
    const reqNoHost = createReqNoHost(async () => replies.shift() ?? '', notices)
    const ask = (reply: { msg: string | null }) => reply.msg === 'ask me'
    expect(await reqNoHost(info, { ask })).toEqual({ code: 5, data: null, msg: 'ask me' })
    expect(await reqNoHost(info, { ask })).toEqual({ code: 5, data: null, msg: 'other' })
    expect(log).toEqual(['destroyAll', 'destroyAll', 'warning:other'])
  })

  it('passes the arguments through unchanged', async () => {
    const send = vi.fn(async (_args: RequestArgs) => '{"code":0,"data":"","msg":null}')
    await createReqNoHost(send, recordingNotices().notices)(info)
    expect(send).toHaveBeenCalledWith(info)
  })

  it.each([
    ['a rejected call', () => Promise.reject('bridge connection closed'), 'bridge connection closed'],
    ['unreadable text', async () => 'oops', /JSON/],
  ])('turns %s into an error notice and code -1', async (_name, send, text) => {
    const { log, notices } = recordingNotices()
    const reply = await createReqNoHost(send, notices)(info)
    expect(reply.code).toBe(-1)
    expect(reply.data).toEqual({})
    expect(reply.msg).toMatch(text)
    expect(log).toEqual(['destroyAll', `error:${reply.msg}`])
  })
})

// A core that answers every command with `reply`, whatever the command's
// declared result: the test decides what the core says.
function answering(reply: unknown) {
  return <K extends CommandName>(_cmd: K, _args: CommandArgs<K>) => Promise.resolve(reply as CommandResult<K>)
}

describe('commandHelper.do', () => {
  it('returns the reply and shows nothing on success', async () => {
    const { log, notices } = recordingNotices()
    const helper = createCommandHelper(answering({ code: 0, data: [], msg: null }), notices)
    expect(await helper.do('tab_list', {})).toEqual({ code: 0, data: [], msg: null })
    expect(log).toEqual([])
  })

  it('shows a non-zero code as a warning and still returns the reply', async () => {
    const { log, notices } = recordingNotices()
    const helper = createCommandHelper(answering({ code: 2, data: null, msg: 'busy' }), notices)
    expect(await helper.do('quit', {})).toEqual({ code: 2, data: null, msg: 'busy' })
    expect(log).toEqual(['destroyAll', 'warning:busy'])
  })

  it('shows a failed call as an error and answers code -1', async () => {
    const { log, notices } = recordingNotices()
    const helper = createCommandHelper(() => Promise.reject('unknown command: nope'), notices)
    expect(await helper.do('tab_list', {})).toEqual({ code: -1, data: {}, msg: 'unknown command: nope' })
    expect(log).toEqual(['destroyAll', 'error:unknown command: nope'])
  })
})

// Says SET writes and nothing else does.
function fakeChecker(): ReturnType<typeof createWriteChecker> {
  return {
    check: async (_server, args) => (String(args[0]).toLowerCase() === 'set' ? { writes: true, name: 'SET' } : { writes: false }),
  }
}

describe('requestWithHost', () => {
  const stored: SavedHost = {
    id: 3,
    name: 'local',
    node: [{ host: '127.0.0.1', port: '6379', db: '1', username: '', password: 'pw' }],
    cluster: false,
  }

  function setup(reply: string | (() => Promise<string>) = '{"code":0,"data":"v","msg":null}') {
    const sent: RequestArgs[] = []
    const { log, notices } = recordingNotices()
    const flag: boolean[] = []
    const deps = {
      send: async (args: RequestArgs) => {
        sent.push(args)
        return typeof reply === 'string' ? reply : reply()
      },
      getHost: async (id: number) => (id === stored.id ? stored : undefined),
      notices,
      loading: createLoadingFlag((v) => flag.push(v)),
    }
    return { deps, sent, log, flag }
  }

  it("sends the saved host with the route's db in its first node, leaving the record alone", async () => {
    const { deps, sent } = setup()
    const reply = await requestWithHost(deps, { id: 3, db: '5' }, { path: '/cmd', data: ['get', 'k'] })
    expect(reply).toEqual({ code: 0, data: 'v', msg: null })
    expect(sent).toEqual([
      {
        path: '/cmd',
        data: '["get","k"]',
        connectionInfo: { ...stored, node: [{ ...stored.node[0], db: '5' }] },
      },
    ])
    expect(stored.node[0].db).toBe('1')
  })

  it.each([
    ['text data unchanged and the stored db without a query', { id: 3, db: undefined }, '', '1'],
    ['text data that looks like JSON unchanged', { id: 3, db: undefined }, '["x"]', '1'],
  ])('sends %s', async (_name, route, data, db) => {
    const { deps, sent } = setup()
    await requestWithHost(deps, route, { path: '/info', data })
    expect(sent[0].data).toBe(data)
    expect(sent[0].connectionInfo?.node[0].db).toBe(db)
  })

  it('sends no connection description when the host is gone, and rejects as the core does', async () => {
    const { deps, sent, log } = setup(() => Promise.reject('invalid args `connectionInfo` for command `request`'))
    await expect(requestWithHost(deps, { id: 9, db: undefined }, { path: '/cmd', data: ['ping'] })).rejects.toBe(
      'invalid args `connectionInfo` for command `request`',
    )
    expect(sent[0]).not.toHaveProperty('connectionInfo')
    expect(log).toEqual([])
  })

  it('shows a failure envelope as a warning and rejects with it', async () => {
    const { deps, log } = setup('{"code":5,"data":null,"msg":"WRONGTYPE"}')
    await expect(requestWithHost(deps, { id: 3, db: undefined }, { path: '/cmd', data: ['get', 'h'] })).rejects.toEqual({
      code: 5,
      data: null,
      msg: 'WRONGTYPE',
    })
    expect(log).toEqual(['destroyAll', 'warning:WRONGTYPE'])
  })

  it('refuses a write to a read-only host before anything is sent, as a refused reply', async () => {
    const { deps, sent, log } = setup()
    const readOnly = { ...deps, getHost: async () => ({ ...stored, readonly: true }), writeChecker: fakeChecker() }
    await expect(requestWithHost(readOnly, { id: 3, db: undefined }, { path: '/cmd', data: ['set', 'k', 'v'] })).rejects.toEqual({
      code: 5,
      data: null,
      msg: 'local is read-only: SET writes to the server, so it was not sent.',
    })
    expect(await exactWithHost(readOnly, { id: 3, db: undefined }, ['set', { b64: '/w==' }, 'v'])).toBeUndefined()
    expect(sent).toEqual([])
    expect(log).toEqual([
      'destroyAll',
      'warning:local is read-only: SET writes to the server, so it was not sent.',
      'destroyAll',
      'warning:local is read-only: SET writes to the server, so it was not sent.',
    ])
    await requestWithHost(readOnly, { id: 3, db: undefined }, { path: '/cmd', data: ['get', 'k'] })
    expect(sent.map((a) => a.data)).toEqual(['["get","k"]'])
  })

  it('rejects an empty reply with "Response is empty" shown', async () => {
    const { deps, log } = setup('')
    await expect(requestWithHost(deps, { id: 3, db: undefined }, { path: '/cmd', data: [] })).rejects.toMatchObject({
      code: -1,
    })
    expect(log).toEqual(['destroyAll', 'warning:Response is empty'])
  })
})

describe('reqLoading', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('stays set until 100 ms after a request settles', () => {
    let value = false
    const flag = createLoadingFlag((v) => (value = v))
    flag.start()
    expect(value).toBe(true)
    flag.settle()
    vi.advanceTimersByTime(99)
    expect(value).toBe(true)
    vi.advanceTimersByTime(1)
    expect(value).toBe(false)
  })

  it('is kept set by a request that starts within the 100 ms', () => {
    let value = false
    const flag = createLoadingFlag((v) => (value = v))
    flag.start()
    flag.settle()
    vi.advanceTimersByTime(60)
    flag.start()
    vi.advanceTimersByTime(500)
    expect(value).toBe(true)
    flag.settle()
    vi.advanceTimersByTime(100)
    expect(value).toBe(false)
  })

  it('is reset after a settled request even while another is still under way', () => {
    let value = false
    const flag = createLoadingFlag((v) => (value = v))
    flag.start()
    flag.start()
    flag.settle()
    vi.advanceTimersByTime(100)
    expect(value).toBe(false)
  })

  it('is reset when a request rejects', async () => {
    let value = false
    const loading = createLoadingFlag((v) => (value = v))
    const deps = {
      send: () => Promise.reject('down'),
      getHost: async () => undefined,
      notices: recordingNotices().notices,
      loading,
    }
    await expect(requestWithHost(deps, { id: 1, db: undefined }, { path: '/cmd', data: [] })).rejects.toBe('down')
    expect(value).toBe(true)
    vi.advanceTimersByTime(100)
    expect(value).toBe(false)
  })
})

describe('stopping requests', () => {
  // A core whose requests wait until answered: `answer(i, text)` settles
  // the i-th one. request_cancel is recorded and answers the stopped
  // requests as the core does.
  function core() {
    const sent: RequestArgs[] = []
    const waiting: ((text: string) => void)[] = []
    const cancels: string[] = []
    const { log, notices } = recordingNotices()
    const stops = createRequestStops(async (cancelId) => {
      cancels.push(cancelId)
      sent.forEach((args, i) => {
        if (args.cancelId === cancelId) waiting[i]('{"code":5,"data":null,"msg":"the request was stopped before its reply came"}')
      })
    })
    const deps = {
      send: (args: RequestArgs) => {
        sent.push(args)
        return new Promise<string>((resolve) => waiting.push(resolve))
      },
      getHost: async () => ({ id: 1, name: 'h', node: [], cluster: false }),
      notices,
      loading: createLoadingFlag(() => {}),
      stops,
    }
    const answer = (i: number, text: string) => waiting[i](text)
    return { deps, sent, cancels, log, stops, answer }
  }
  const route = { id: 1, db: undefined }

  it('names the request, ends it quietly when stopped, and leaves others alone', async () => {
    const { deps, sent, cancels, log, stops, answer } = core()
    const stopped = exactWithHost(deps, route, ['scan', '0'], { cancelId: 'keys-1' })
    const other = exactWithHost(deps, route, ['get', 'k'], { cancelId: 'keys-2' })
    await vi.waitFor(() => expect(sent).toHaveLength(2))
    expect(sent.map((a) => a.cancelId)).toEqual(['keys-1', 'keys-2'])
    stops.stop('keys-1')
    stops.stop('keys-1')
    expect(await stopped).toBeUndefined()
    expect(cancels).toEqual(['keys-1'])
    answer(1, '{"code":0,"data":"v","msg":null}')
    expect(await other).toBe('v')
    expect(log).toEqual([])
    // Nothing runs under a settled id: stopping it sends nothing, and the id
    // may be used again.
    stops.stop('keys-2')
    expect(cancels).toEqual(['keys-1'])
    const again = exactWithHost(deps, route, ['get', 'k'], { cancelId: 'keys-1' })
    await vi.waitFor(() => expect(sent).toHaveLength(3))
    answer(2, '{"code":0,"data":"w","msg":null}')
    expect(await again).toBe('w')
  })

  it('does not send a request stopped before it went out; a failure of its own still shows', async () => {
    const { deps, sent, log, stops, answer } = core()
    const early = exactWithHost(deps, route, ['scan', '0'], { cancelId: 'keys-3' })
    stops.stop('keys-3')
    expect(await early).toBeUndefined()
    expect(sent).toEqual([])

    const refused = exactWithHost(deps, route, ['scan', '0'], { cancelId: 'keys-4' })
    await vi.waitFor(() => expect(sent).toHaveLength(1))
    answer(0, '{"code":5,"data":null,"msg":"NOPERM"}')
    expect(await refused).toBeUndefined()
    expect(log).toEqual(['destroyAll', 'warning:NOPERM'])
  })
})
