// The page's side of live streams: opens a stream through the core, hands
// each `stream-message` event to the stream it names, and acknowledges it
// once its handler has run, so the core sends the next. An event for a
// stream this page does not know (left over from before a reload) stops
// that stream. Nothing listens until the first stream opens.
import { invoke, listen } from './bridge'
import type { StreamMessageEvent } from './commands'
import type { ExactValue } from './exact'
import type { ConnectionImpl } from './types'

export interface StreamHandlers {
  // Messages in order, with how many were dropped before them.
  messages(messages: StreamMessageEvent['messages'], dropped: number): void
  // The server or the network ended the stream.
  ended(reason: string): void
}

export interface LiveStream {
  readonly id: string
  stop(): Promise<void>
}

interface Transport {
  invoke: typeof invoke
  listen: typeof listen
}

export function createStreams(transport: Transport = { invoke, listen }) {
  const open = new Map<string, StreamHandlers>()
  let listening = false
  let next = 1
  const prefix = Math.random().toString(36).slice(2, 8)

  function onEvent(payload: StreamMessageEvent): void {
    const handlers = open.get(payload.streamId)
    if (!handlers) {
      void transport.invoke('stream_stop', { streamId: payload.streamId }).catch(() => {})
      return
    }
    try {
      if (payload.messages.length > 0 || payload.dropped > 0) handlers.messages(payload.messages, payload.dropped)
      if (payload.end !== undefined) {
        open.delete(payload.streamId)
        handlers.ended(payload.end)
      }
    } finally {
      if (payload.end === undefined) void transport.invoke('stream_ack', { streamId: payload.streamId }).catch(() => {})
    }
  }

  return {
    // Resolves once the server has accepted the command; rejects with the
    // core's text otherwise.
    async open(connectionInfo: ConnectionImpl, command: readonly ExactValue[], handlers: StreamHandlers): Promise<LiveStream> {
      if (!listening) {
        listening = true
        transport.listen('stream-message', (e) => onEvent(e.payload))
      }
      const id = `${prefix}-${next++}`
      // Registered first: the first messages may come before the answer.
      open.set(id, handlers)
      try {
        await transport.invoke('stream_open', { connectionInfo, data: JSON.stringify(command), streamId: id })
      } catch (err) {
        open.delete(id)
        throw typeof err === 'string' ? err : String(err)
      }
      return {
        id,
        async stop() {
          if (!open.delete(id)) return
          await transport.invoke('stream_stop', { streamId: id }).catch(() => {})
        },
      }
    },
    openCount: () => open.size,
  }
}

export const pageStreams = createStreams()
