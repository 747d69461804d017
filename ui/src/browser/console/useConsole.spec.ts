import { describe, expect, it } from 'vitest'
import type { ExactValue } from '@/app/exact'
import type { ConsoleSend, ConsoleTarget } from '@/app/request'
import type { StreamHandlers } from '@/app/streams'
import { ConsoleHistory, storageHistory } from './history'
import { printEnvelope } from './printerClient'
import { createConsole, type DangerQuestion } from './useConsole'

function memoryStorage() {
  const items = new Map<string, string>()
  return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) }
}

const host = { id: 1, name: 'prod', node: [{ host: '127.0.0.1', port: '6379', db: '2', username: '', password: '' }], cluster: false }

// A console on fakes: `answer` gives the console form of each command's reply.
function setup(opts: { answer?: (req: ConsoleSend) => unknown; confirm?: boolean; storage?: ReturnType<typeof memoryStorage> } = {}) {
  const sent: (ConsoleSend & { db: string })[] = []
  const questions: DangerQuestion[] = []
  const cancelled: string[] = []
  const streams: { command: readonly ExactValue[]; handlers: StreamHandlers; stopped: boolean }[] = []
  let hold: ((envelope: string) => void) | undefined
  const c = createConsole({
    target: async (db) => ({ host, connectionInfo: { ...host, node: [{ ...host.node[0], db: String(db) }] } }),
    send: async (target: ConsoleTarget, req: ConsoleSend) => {
      if (req.command[0] === 'COMMAND') return { envelope: '{"code":0,"data":{"error":"ERR no docs here"},"msg":null}' }
      sent.push({ ...req, db: target.connectionInfo.node[0].db })
      if (req.command[0] === 'blpop') return { envelope: await new Promise<string>((r) => (hold = r)) }
      const data = opts.answer ? opts.answer(req) : { simple: 'OK' }
      return { envelope: JSON.stringify({ code: 0, data, msg: null }) }
    },
    print: printEnvelope,
    cancel: async (id) => {
      cancelled.push(id)
      hold?.('{"code":5,"data":null,"msg":"Error(the request was stopped before its reply came)"}')
    },
    openStream: async (_info, command, handlers) => {
      const s = { command, handlers, stopped: false }
      streams.push(s)
      return { id: 's', stop: async () => void (s.stopped = true) }
    },
    confirm: async (q) => (questions.push(q), opts.confirm ?? false),
    history: new ConsoleHistory(storageHistory(opts.storage ?? memoryStorage(), 1)),
    startDb: async () => 2,
  })
  const lines = () => Array.from({ length: c.output.total() }, (_, i) => c.output.lineAt(i)?.text)
  return { c, sent, questions, cancelled, streams, lines }
}

describe('the console', () => {
  it("starts in the host's database and keeps the one SELECT chose, for itself", async () => {
    const { c, sent, lines } = setup({ answer: (r) => (r.command[0] === 'select' && r.command[1] === '99' ? { error: 'ERR DB index is out of range' } : { simple: 'OK' }) })
    await c.submit('select 5')
    await c.submit('set a 1')
    await c.submit('select 99')
    expect(sent.map((s) => s.db)).toEqual(['2', '5', '5'])
    expect(lines()).toEqual([
      '127.0.0.1:6379[2]> select 5',
      'OK',
      '127.0.0.1:6379[5]> set a 1',
      'OK',
      '127.0.0.1:6379[5]> select 99',
      '(error) ERR DB index is out of range',
    ])
    expect(c.output.lineAt(5)?.kind).toBe('error')
  })

  it('speaks RESP3 after HELLO 3 and RESP2 again after RESET', async () => {
    const { c, sent } = setup({
      answer: (r) => (r.command[0] === 'hello' ? { map: ['proto', 3] } : r.command[0] === 'reset' ? { simple: 'RESET' } : 1),
    })
    await c.submit('hello 3')
    await c.submit('incr n')
    await c.submit('reset')
    await c.submit('incr n')
    expect(sent.map((s) => [s.command[0], s.protocol, s.db])).toEqual([
      ['hello', 2, '2'],
      ['incr', 3, '2'],
      ['reset', 3, '2'],
      ['incr', 2, '0'],
    ])
  })

  it('runs pasted lines in order, refuses transactions unsent and says what it cannot read', async () => {
    const { c, sent, lines } = setup()
    await c.submit('set a 1\nset b "two\nlines"')
    await c.submit('multi')
    await c.submit('get "open')
    expect(sent.map((s) => s.command)).toEqual([
      ['set', 'a', '1'],
      ['set', 'b', 'two\nlines'],
    ])
    expect(lines().slice(0, 3)).toEqual(['127.0.0.1:6379[2]> set a 1', '                   set b "two', '                   lines"'])
    expect(lines().at(-3)).toMatch(/^\(error\) MULTI is not run here/)
    expect(lines().slice(-2)).toEqual(['127.0.0.1:6379[2]> get "open', 'Invalid argument(s)'])
  })

  it('asks before a command that can wipe the server, naming host and database', async () => {
    const no = setup()
    await no.c.submit('flushdb')
    expect(no.questions).toEqual([{ command: 'FLUSHDB', host: 'prod', address: '127.0.0.1:6379', db: 2 }])
    expect(no.sent).toEqual([])
    expect(no.lines().at(-1)).toBe('(not sent)')
    const yes = setup({ confirm: true })
    await yes.c.submit('config set maxmemory 1mb')
    expect(yes.questions.map((q) => q.command)).toEqual(['CONFIG SET'])
    expect(yes.sent.map((s) => s.command[0])).toEqual(['config'])
  })

  it('stops a blocked command through its cancel id', async () => {
    const { c, cancelled, lines } = setup()
    const running = c.submit('blpop q 0')
    await new Promise((r) => setTimeout(r, 0))
    expect(c.state.value).toBe('running')
    await c.stop()
    await running
    expect(cancelled).toEqual([expect.stringMatching(/^console-/)])
    expect(lines().at(-1)).toBe('(stopped)')
    expect(c.state.value).toBe('idle')
  })

  it('shows a stream as it comes and ends it on Stop', async () => {
    const { c, streams, lines } = setup()
    const running = c.submit('subscribe news')
    await new Promise((r) => setTimeout(r, 0))
    expect(c.state.value).toBe('streaming')
    const at = new Date(2026, 0, 1, 12, 0, 0, 5).getTime()
    streams[0].handlers.messages([{ at, data: ['subscribe', 'news', 1] }, { at, data: ['message', 'news', 'hi'] }], 0)
    streams[0].handlers.messages([], 7)
    expect(c.streamInfo.value).toEqual({ received: 2, dropped: 7 })
    await c.stop()
    await running
    expect(streams[0].stopped).toBe(true)
    expect(lines().slice(1)).toEqual([
      'Reading messages… (Stop or Ctrl+C to end)',
      '12:00:00.005  subscribe  "news"  (integer) 1',
      '12:00:00.005  message  "news"  "hi"',
      '(7 messages dropped here: the page could not keep up)',
      '(stopped)',
    ])
  })

  it('keeps its history for the next page of the same host', async () => {
    const storage = memoryStorage()
    const first = setup({ storage })
    await first.c.submit('set a 1')
    await first.c.submit('get a')
    const next = setup({ storage })
    await next.c.ready
    expect(next.c.history.older('')).toBe('get a')
    expect(next.c.history.older('')).toBe('set a 1')
  })
})
