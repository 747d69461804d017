// A real redis-server for tests, on a free loopback port with nothing saved,
// and RESP2 spoken to it with exact bytes. One module for the page's unit
// tests, the end-to-end scenarios and the benchmarks (types in redis.d.mts).
//
// Replies come in three forms:
//   - as read (`rawCommand`, `respClient`): bulk strings as Buffers, simple
//     strings as text, integers as numbers, nil as null, an error reply as
//     an Error;
//   - as text (`command`): bulk strings read as UTF-8, an error rejects;
//   - in the "/exact" form the core gives the page (`exact`): a byte string
//     as text when it is UTF-8, else {b64}; a failed request, or a reply
//     holding an error, as undefined.
import { connect } from 'node:net'
import { freePort, startProcess, tempDir } from './processes.mjs'

// `args` adds options, e.g. ['--requirepass', 'secret'], or
// ['--enable-debug-command', 'local'] for DEBUG POPULATE. `config`, when
// given, writes a configuration file into the server's folder and returns its
// path, which goes first on the command line as redis-server requires (a
// sentinel's, which must name its own port). `pattern` is the line that says
// the server is ready.
export async function startRedis({ args = [], config, pattern = /Ready to accept connections/, what = 'redis-server' } = {}) {
  const port = await freePort()
  const work = tempDir('keyvale-test-redis-')
  const file = config ? [config(port, work.dir)] : []
  const proc = startProcess(
    '/usr/bin/redis-server',
    [...file, '--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no', '--dir', work.dir, ...args],
    { pattern, what },
  )
  try {
    await proc.ready
  } catch (err) {
    await proc.stop()
    work.remove()
    throw err
  }
  return {
    port,
    host: '127.0.0.1',
    // A saved-host record as the page keeps it, for `request`'s connectionInfo.
    connectionInfo(extra = {}) {
      return {
        id: 1,
        name: 'e2e',
        node: [{ host: '127.0.0.1', port: String(port), db: '0', username: '', password: '', ...extra }],
        cluster: false,
      }
    },
    command: async (...args) => asText(await rawCommand(port, ...args)),
    exact: (args) => exactCommand(port, args),
    async stop() {
      await proc.stop()
      work.remove()
    },
  }
}

function encodeCommand(args) {
  const parts = [Buffer.from(`*${args.length}\r\n`)]
  for (const a of args) {
    const b = a instanceof Uint8Array ? a : Buffer.from(String(a))
    parts.push(Buffer.from(`$${b.length}\r\n`), b, Buffer.from('\r\n'))
  }
  return Buffer.concat(parts)
}

// Reads one reply at `at`: {value, end}, or null when more bytes are needed.
export function readReply(buf, at) {
  const eol = buf.indexOf('\r\n', at)
  if (eol < 0) return null
  const line = buf.toString('utf8', at + 1, eol)
  const next = eol + 2
  switch (String.fromCharCode(buf[at])) {
    case '+':
      return { value: line, end: next }
    case '-':
      return { value: new Error(line), end: next }
    case ':':
      return { value: Number(line), end: next }
    case '$': {
      const n = Number(line)
      if (n < 0) return { value: null, end: next }
      if (buf.length < next + n + 2) return null
      return { value: buf.subarray(next, next + n), end: next + n + 2 }
    }
    case '*': {
      const n = Number(line)
      if (n < 0) return { value: null, end: next }
      const items = new Array(n)
      let pos = next
      for (let i = 0; i < n; i++) {
        const item = readReply(buf, pos)
        if (!item) return null
        items[i] = item.value
        pos = item.end
      }
      return { value: items, end: pos }
    }
    default:
      return { value: new Error(`unexpected reply: ${line}`), end: next }
  }
}

// A connection on which commands may be pipelined; replies come back in
// order. Replies no command waits for (MONITOR's lines) go to `onPush`.
export function respClient(port) {
  const sock = connect(port, '127.0.0.1')
  sock.setNoDelay(true)
  const waiting = []
  let buf = Buffer.alloc(0)
  let onPush = null
  sock.on('data', (chunk) => {
    buf = buf.length ? Buffer.concat([buf, chunk]) : chunk
    let at = 0
    for (;;) {
      const r = readReply(buf, at)
      if (!r) break
      at = r.end
      if (waiting.length) {
        const w = waiting.shift()
        if (r.value instanceof Error) w.fail(r.value)
        else w.ok(r.value)
      } else onPush?.(r.value)
    }
    buf = buf.subarray(at)
  })
  const ready = new Promise((ok, fail) => {
    sock.once('connect', ok)
    sock.once('error', fail)
  })
  return {
    ready,
    call(...args) {
      sock.write(encodeCommand(args))
      return new Promise((ok, fail) => waiting.push({ ok, fail }))
    },
    onPush(fn) {
      onPush = fn
    },
    // "host:port" of this end, as MONITOR names the client.
    address: () => `${sock.localAddress}:${sock.localPort}`,
    close: () => sock.destroy(),
  }
}

// One command on a fresh connection, as the core sends each request; its
// reply as `readReply` gives it, an error reply rejecting.
export function rawCommand(port, ...args) {
  return new Promise((ok, fail) => {
    const sock = connect(port, '127.0.0.1')
    let buf = Buffer.alloc(0)
    sock.on('data', (chunk) => {
      buf = Buffer.concat([buf, chunk])
      const parsed = readReply(buf, 0)
      if (!parsed) return
      sock.destroy()
      if (parsed.value instanceof Error) fail(parsed.value)
      else ok(parsed.value)
    })
    sock.on('error', fail)
    sock.write(encodeCommand(args))
  })
}

// Bulk strings read as UTF-8 text, inside arrays too.
const asText = (v) => (Buffer.isBuffer(v) ? v.toString('utf8') : Array.isArray(v) ? v.map(asText) : v)

const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true })

function exactForm(v) {
  if (Buffer.isBuffer(v)) {
    try {
      return strictUtf8.decode(v)
    } catch {
      return { b64: v.toString('base64') }
    }
  }
  return Array.isArray(v) ? v.map(exactForm) : v
}

const holdsError = (v) => v instanceof Error || (Array.isArray(v) && v.some(holdsError))

async function exactCommand(port, args) {
  const bytes = args.map((a) => (typeof a === 'string' ? a : Buffer.from(a.b64, 'base64')))
  try {
    const reply = await rawCommand(port, ...bytes)
    return holdsError(reply) ? undefined : exactForm(reply)
  } catch {
    return undefined
  }
}
