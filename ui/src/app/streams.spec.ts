import { describe, expect, it } from 'vitest'
import type { StreamMessageEvent } from './commands'
import { createStreams } from './streams'

// A core that answers stream commands and hands events to the listener.
function fakeCore(openAnswer: () => Promise<unknown> = async () => ({ code: 0, data: null, msg: null })) {
  const calls: [string, unknown][] = []
  let deliver: ((payload: StreamMessageEvent) => void) | undefined
  const transport = {
    invoke: (async (cmd: string, args: unknown) => {
      calls.push([cmd, args])
      return cmd === 'stream_open' ? openAnswer() : { code: 0, data: true, msg: null }
    }) as never,
    listen: ((_event: string, handler: (e: { payload: StreamMessageEvent }) => void) => {
      deliver = (payload) => handler({ payload })
      return () => {}
    }) as never,
  }
  return { calls, transport, event: (p: StreamMessageEvent) => deliver?.(p) }
}

const info = { name: 'h', node: [], cluster: false }

describe('page streams', () => {
  it('hands each event to its stream, acknowledges it, and stops streams it does not know', async () => {
    const core = fakeCore()
    const streams = createStreams(core.transport)
    const got: string[] = []
    const live = await streams.open(info, ['SUBSCRIBE', 'a'], {
      messages: (ms, dropped) => got.push(`${ms.map((m) => JSON.stringify(m.data)).join(',')} dropped ${dropped}`),
      ended: (why) => got.push(`ended ${why}`),
    })
    expect(core.calls[0]).toEqual(['stream_open', { connectionInfo: info, data: '["SUBSCRIBE","a"]', streamId: live.id }])
    core.event({ streamId: live.id, messages: [{ at: 1, data: ['message', 'a', 'x'] }], dropped: 0 })
    core.event({ streamId: live.id, messages: [], dropped: 3 })
    core.event({ streamId: 'left-over', messages: [{ at: 1, data: 'x' }], dropped: 0 })
    core.event({ streamId: live.id, messages: [], dropped: 0, end: 'connection closed by the server' })
    expect(got).toEqual(['["message","a","x"] dropped 0', ' dropped 3', 'ended connection closed by the server'])
    expect(core.calls.slice(1)).toEqual([
      ['stream_ack', { streamId: live.id }],
      ['stream_ack', { streamId: live.id }],
      ['stream_stop', { streamId: 'left-over' }],
    ])
    expect(streams.openCount()).toBe(0)
    // Ended by the server: stopping it asks nothing of the core.
    await live.stop()
    expect(core.calls).toHaveLength(4)
  })

  it('forgets a stream the core refused, and stops one only once', async () => {
    const refusing = fakeCore(() => Promise.reject('`GET` does not open a stream'))
    const streams = createStreams(refusing.transport)
    const handlers = { messages: () => {}, ended: () => {} }
    await expect(streams.open(info, ['GET', 'k'], handlers)).rejects.toBe('`GET` does not open a stream')
    expect(streams.openCount()).toBe(0)

    const core = fakeCore()
    const other = createStreams(core.transport)
    const live = await other.open(info, ['MONITOR'], handlers)
    await live.stop()
    await live.stop()
    expect(core.calls.map(([cmd]) => cmd)).toEqual(['stream_open', 'stream_stop'])
  })
})
