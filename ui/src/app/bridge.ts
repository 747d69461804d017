// The page's only way to the core: `invoke` a command, `listen` to events.
//
// Two transports carry the same calls. In the desktop window the web view
// offers a script message handler whose reply is a Promise, and the core
// delivers events by calling `window.__keyvaleEvent(name, payload)`. In the
// browser the page talks over a WebSocket, `/bridge?label=L&token=T`, with
// JSON messages:
//   page → core  {"id": N, "cmd": "name", "args": {…}}
//   core → page  {"id": N, "ok": true, "value": …} | {"id": N, "ok": false, "error": "text"}
//   core → page  {"event": "name", "payload": …}
// Nothing happens at import: the transport is chosen on the first call.
import type { CommandArgs, CommandName, CommandResult, EventMap } from './commands'

export interface BridgeEvent<P> {
  event: string
  payload: P
}

type Handler = (e: BridgeEvent<unknown>) => void

interface Transport {
  call(cmd: string, args: unknown): Promise<unknown>
  // A transport that can carry no more calls is replaced on the next one.
  readonly closed: boolean
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { keyvale?: MessageHandler } }
    __keyvaleEvent?: (name: string, payload: unknown) => void
  }
}

const handlers = new Map<string, Set<Handler>>()
let transport: Transport | null = null

function dispatchEvent(name: string, payload: unknown): void {
  const set = handlers.get(name)
  if (!set) return
  for (const h of [...set]) {
    try {
      h({ event: name, payload })
    } catch (err) {
      console.error(err)
    }
  }
}

class WebKitTransport implements Transport {
  readonly closed = false
  constructor(private handler: MessageHandler) {
    window.__keyvaleEvent = dispatchEvent
  }
  async call(cmd: string, args: unknown): Promise<unknown> {
    try {
      // The call goes as its JSON text: a string crosses to the core as it
      // is, where an object would be copied into the core's script engine
      // and written out as JSON there. The core answers with one string:
      // "s" + a string value as it is, or "j" + the JSON text of any other
      // value (which keeps member order).
      const text = await this.handler.postMessage(JSON.stringify({ cmd, args }))
      if (typeof text !== 'string') return text
      return text.startsWith('s') ? text.slice(1) : JSON.parse(text.slice(1))
    } catch (err) {
      // The web view rejects with an Error whose message is the core's text.
      throw err instanceof Error ? err.message : String(err)
    }
  }
}

interface Pending {
  resolve: (v: unknown) => void
  reject: (e: string) => void
}

class SocketTransport implements Transport {
  private socket: WebSocket
  private open: Promise<void>
  private nextId = 1
  private pending = new Map<number, Pending>()
  closed = false

  constructor(url: string) {
    this.socket = new WebSocket(url)
    this.open = new Promise((resolve, reject) => {
      this.socket.addEventListener('open', () => resolve(), { once: true })
      this.socket.addEventListener('error', () => reject('bridge connection failed'), { once: true })
    })
    // Only calls report a failed connection; a transport made by `listen` alone mustn't raise an unhandled rejection.
    this.open.catch(() => {})
    this.socket.addEventListener('message', (m) => this.receive(String(m.data)))
    this.socket.addEventListener('close', () => {
      this.closed = true
      for (const p of this.pending.values()) p.reject('bridge connection closed')
      this.pending.clear()
    })
  }

  private receive(text: string): void {
    let msg: { id?: number; ok?: boolean; value?: unknown; error?: string; event?: string; payload?: unknown }
    try {
      msg = JSON.parse(text)
    } catch {
      return
    }
    if (typeof msg.event === 'string') {
      dispatchEvent(msg.event, msg.payload ?? null)
      return
    }
    if (typeof msg.id !== 'number') return
    const p = this.pending.get(msg.id)
    if (!p) return
    this.pending.delete(msg.id)
    if (msg.ok) p.resolve(msg.value)
    else p.reject(msg.error ?? 'unknown failure')
  }

  async call(cmd: string, args: unknown): Promise<unknown> {
    await this.open
    // A message sent on a closed socket is dropped without a word: settle now.
    if (this.socket.readyState !== WebSocket.OPEN) throw 'bridge connection closed'
    const id = this.nextId++
    let text: string
    try {
      text = JSON.stringify({ id, cmd, args })
    } catch (err) {
      throw err instanceof Error ? err.message : String(err)
    }
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject })
      this.socket.send(text)
    })
  }
}

// In the browser, each web view is a frame whose address carries its label
// and the server's token: /index.html?label=L&token=T#/route
function socketUrl(): string {
  const q = new URLSearchParams(window.location.search)
  const label = q.get('label') ?? 'main'
  const token = q.get('token') ?? ''
  const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:'
  return `${scheme}//${window.location.host}/bridge?label=${encodeURIComponent(label)}&token=${encodeURIComponent(token)}`
}

// After the connection to the core is lost (the server stopped or
// restarted), the next call tries a fresh one; events resume with it.
function getTransport(): Transport {
  if (!transport || transport.closed) {
    const handler = window.webkit?.messageHandlers?.keyvale
    transport = handler ? new WebKitTransport(handler) : new SocketTransport(socketUrl())
  }
  return transport
}

export function invoke<K extends CommandName>(cmd: K, args: CommandArgs<K>): Promise<CommandResult<K>> {
  return getTransport().call(cmd, args) as Promise<CommandResult<K>>
}

// Returns a function that removes the handler.
export function listen<E extends keyof EventMap>(event: E, handler: (e: BridgeEvent<EventMap[E]>) => void): () => void {
  getTransport()
  let set = handlers.get(event)
  if (!set) {
    set = new Set()
    handlers.set(event, set)
  }
  // The core sends each event with the payload the event map names; the
  // page trusts it as it trusts a command's result.
  const h: Handler = (e) => handler(e as BridgeEvent<EventMap[E]>)
  set.add(h)
  return () => {
    set.delete(h)
  }
}
