// A real redis-server for the page tests, on a free loopback port, and a small
// client that answers in the "/exact" form: arguments as exact values,
// replies as JSON values (bulk text when UTF-8 else {b64}, integers as
// numbers, nil as null), failures as undefined. One command per connection,
// as the core does.
import { spawn, type ChildProcess } from 'node:child_process'
import { createServer, connect } from 'node:net'
import { fromBytes, toBytes, type ExactValue } from '@/app/exact'

export interface TestRedis {
  port: number
  exact(args: readonly ExactValue[]): Promise<unknown>
  stop(): Promise<void>
}

// DEBUG POPULATE is allowed from loopback, to fill a database quickly.
export async function startRedis(): Promise<TestRedis> {
  const port = await freePort()
  const options = ['--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no', '--enable-debug-command', 'local']
  const child = spawn('redis-server', options, { stdio: 'ignore' })
  const exact = (args: readonly ExactValue[]) => command(port, args)
  for (let attempt = 0; ; attempt++) {
    if ((await command(port, ['ping'])) === 'PONG') break
    if (attempt > 100 || child.exitCode !== null) {
      child.kill()
      throw new Error('redis-server did not start')
    }
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
  return { port, exact, stop: () => stopChild(child) }
}

function stopChild(child: ChildProcess): Promise<void> {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve()
    child.once('exit', () => resolve())
    child.kill()
  })
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const address = server.address()
      const port = typeof address === 'object' && address !== null ? address.port : 0
      server.close(() => resolve(port))
    })
  })
}

function encode(args: readonly ExactValue[]): Buffer {
  const parts: Buffer[] = [Buffer.from(`*${args.length}\r\n`)]
  for (const arg of args) {
    const bytes = toBytes(arg)
    parts.push(Buffer.from(`$${bytes.length}\r\n`), Buffer.from(bytes), Buffer.from('\r\n'))
  }
  return Buffer.concat(parts)
}

function command(port: number, args: readonly ExactValue[]): Promise<unknown> {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1')
    let buffer = Buffer.alloc(0)
    socket.on('error', () => resolve(undefined))
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk])
      const parsed = parse(buffer, 0)
      if (parsed === undefined) return
      socket.destroy()
      resolve(parsed.failed ? undefined : parsed.value)
    })
    socket.write(encode(args))
  })
}

interface Parsed {
  value: unknown
  next: number
  failed: boolean
}

// One RESP2 reply from `at`, or undefined while bytes are missing.
function parse(buffer: Buffer, at: number): Parsed | undefined {
  const end = buffer.indexOf('\r\n', at)
  if (end < 0) return undefined
  const line = buffer.subarray(at + 1, end).toString('latin1')
  const next = end + 2
  switch (buffer[at]) {
    case 0x2b: // +
      return { value: fromBytes(buffer.subarray(at + 1, end)), next, failed: false }
    case 0x2d: // -
      return { value: line, next, failed: true }
    case 0x3a: // :
      return { value: Number(line), next, failed: false }
    case 0x24: {
      // $
      const length = Number(line)
      if (length < 0) return { value: null, next, failed: false }
      if (buffer.length < next + length + 2) return undefined
      return { value: fromBytes(buffer.subarray(next, next + length)), next: next + length + 2, failed: false }
    }
    case 0x2a: {
      // *
      const count = Number(line)
      if (count < 0) return { value: null, next, failed: false }
      const items: unknown[] = []
      let cursor = next
      let failed = false
      for (let i = 0; i < count; i++) {
        const item = parse(buffer, cursor)
        if (item === undefined) return undefined
        items.push(item.value)
        failed ||= item.failed
        cursor = item.next
      }
      return { value: items, next: cursor, failed }
    }
    default:
      throw new Error(`unexpected reply byte ${buffer[at]}`)
  }
}
