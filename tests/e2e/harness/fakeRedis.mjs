// A small RESP server on a free loopback port that answers as a scenario
// tells it: for what a real redis-server can't be made to do (say what is
// not so, stop answering mid-scan, answer with a reply of the wrong shape).
//
// `answer(args, connection)` is called for each command, its arguments as
// Buffers, and returns the reply:
//   a string or Buffer (a bulk string), a number (an integer), null (nil),
//   an array of replies, { simple }, { error }, { raw: Buffer } (bytes sent
//   as they are), or STALL: no reply ever, the connection stays open; or a
//   promise of one of these (replies still go out in order).
// Returning undefined leaves the command to `defaultAnswer`, which plays
// an empty server with 16 databases.
//
// Each connection is recorded: its commands (as text), and `closed`, a
// promise that settles when the client closes it.
import { createServer } from 'node:net'

export const STALL = Symbol('stall')

export function encode(reply) {
  if (reply === null) return Buffer.from('$-1\r\n')
  if (typeof reply === 'number') return Buffer.from(`:${reply}\r\n`)
  if (typeof reply === 'string' || Buffer.isBuffer(reply)) {
    const bytes = Buffer.isBuffer(reply) ? reply : Buffer.from(reply)
    return Buffer.concat([Buffer.from(`$${bytes.length}\r\n`), bytes, Buffer.from('\r\n')])
  }
  if (Array.isArray(reply)) return Buffer.concat([Buffer.from(`*${reply.length}\r\n`), ...reply.map(encode)])
  if ('simple' in reply) return Buffer.from(`+${reply.simple}\r\n`)
  if ('error' in reply) return Buffer.from(`-${reply.error}\r\n`)
  if ('raw' in reply) return reply.raw
  throw new Error(`no RESP form for ${JSON.stringify(reply)}`)
}

// INFO text in the server's form: CR LF lines under "# Section" headers.
export function infoText(sections) {
  const lines = []
  for (const [name, fields] of Object.entries(sections)) {
    lines.push(`# ${name}`)
    for (const [field, value] of Object.entries(fields)) lines.push(`${field}:${value}`)
    lines.push('')
  }
  return lines.join('\r\n')
}

export function defaultAnswer(args) {
  const name = args[0].toString().toLowerCase()
  switch (name) {
    case 'ping':
      return { simple: 'PONG' }
    case 'info':
      return infoText({ Server: { redis_version: '7.0.0-fake' }, Keyspace: {} })
    case 'config':
      return args[2]?.toString().toLowerCase() === 'databases' ? ['databases', '16'] : []
    case 'select':
    case 'auth':
      return { simple: 'OK' }
    case 'dbsize':
      return 0
    case 'scan':
      return ['0', []]
    case 'type':
      return { simple: 'none' }
    case 'pttl':
    case 'ttl':
      return -2
    case 'memory':
      return null
    default:
      return { error: `ERR unknown command '${name}'` }
  }
}

// One command from `buf` at `at`: { args, end }, null when more bytes are
// needed. Commands come as arrays of bulk strings, as every client sends.
function readCommand(buf, at) {
  const line = (from) => {
    const eol = buf.indexOf('\r\n', from)
    return eol < 0 ? null : { text: buf.toString('latin1', from, eol), next: eol + 2 }
  }
  const head = line(at)
  if (head === null) return null
  if (head.text[0] !== '*') throw new Error(`not a command array: ${head.text}`)
  const count = Number(head.text.slice(1))
  const args = []
  let pos = head.next
  for (let i = 0; i < count; i++) {
    const size = line(pos)
    if (size === null) return null
    const n = Number(size.text.slice(1))
    if (buf.length < size.next + n + 2) return null
    args.push(buf.subarray(size.next, size.next + n))
    pos = size.next + n + 2
  }
  return { args, end: pos }
}

export async function startFakeRedis(answer = () => undefined) {
  const connections = []
  const sockets = new Set()
  const server = createServer((socket) => {
    sockets.add(socket)
    let closedBy
    const connection = {
      commands: [],
      closed: new Promise((resolve) => (closedBy = resolve)),
    }
    connections.push(connection)
    socket.on('close', () => {
      sockets.delete(socket)
      closedBy()
    })
    socket.on('error', () => {})
    let buf = Buffer.alloc(0)
    let stalled = false
    let replies = Promise.resolve()
    socket.on('data', (chunk) => {
      buf = buf.length ? Buffer.concat([buf, chunk]) : chunk
      for (;;) {
        let command
        try {
          command = readCommand(buf, 0)
        } catch {
          socket.destroy()
          return
        }
        if (command === null) return
        buf = buf.subarray(command.end)
        connection.commands.push(command.args.map((a) => a.toString()))
        const { args } = command
        const reply = answer(args, connection)
        replies = replies
          .then(() => reply)
          .then((value) => {
            if (stalled || value === STALL) {
              stalled = true
              return
            }
            socket.write(encode(value === undefined ? defaultAnswer(args) : value))
          })
          .catch(() => socket.destroy())
      }
    })
  })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', resolve)
  })
  return {
    port: server.address().port,
    connections,
    // Connections that sent `name` first, as commands of the core do.
    connectionsFor: (name) => connections.filter((c) => c.commands.some((args) => args[0].toLowerCase() === name)),
    async stop() {
      for (const socket of sockets) socket.destroy()
      await new Promise((resolve) => server.close(resolve))
    },
  }
}
