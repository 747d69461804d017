// How the console takes a command before anything is sent.
//
// Each command runs as one request on a connection of its own, so what a
// command changes about its connection ends with it. The console carries
// the two that matter itself: SELECT changes the console's database (the
// later commands of this console go there; the workspace's is untouched),
// HELLO 2/3 its protocol, RESET both back. Commands that only make sense
// across commands of one connection (MULTI, EXEC, DISCARD, WATCH, UNWATCH)
// are refused: MULTI would answer OK and the next commands would run at
// once, unqueued. SUBSCRIBE, PSUBSCRIBE, SSUBSCRIBE and MONITOR open a live
// stream. CLEAR and HELP are the console's own, as in redis-cli.
//
// Commands that can wipe a server or stall it for everyone (FLUSHALL,
// FLUSHDB, KEYS, SHUTDOWN, DEBUG, CONFIG SET, …) ask first, on any host.
import { isB64, toBytes, type ExactValue } from '@/app/exact'

export type ConsoleAction =
  | { kind: 'send' }
  | { kind: 'stream' }
  | { kind: 'select'; db: number }
  | { kind: 'hello' }
  | { kind: 'reset' }
  | { kind: 'refuse-transaction'; name: string }
  | { kind: 'clear' }
  | { kind: 'help'; topic: string[] }

export function word(value: ExactValue | undefined): string {
  if (value === undefined) return ''
  return (isB64(value) ? new TextDecoder().decode(toBytes(value)) : value).toLowerCase()
}

const TRANSACTION = new Set(['multi', 'exec', 'discard', 'watch', 'unwatch'])
const STREAMS = new Set(['subscribe', 'psubscribe', 'ssubscribe'])

export function consoleAction(args: readonly ExactValue[]): ConsoleAction {
  const name = word(args[0])
  if (TRANSACTION.has(name)) return { kind: 'refuse-transaction', name: name.toUpperCase() }
  if (name === 'monitor' || (STREAMS.has(name) && args.length > 1)) return { kind: 'stream' }
  if (name === 'select' && args.length === 2 && /^\d+$/.test(word(args[1]))) return { kind: 'select', db: Number(word(args[1])) }
  if (name === 'hello') return { kind: 'hello' }
  if (name === 'reset' && args.length === 1) return { kind: 'reset' }
  if (name === 'clear' && args.length === 1) return { kind: 'clear' }
  if (name === 'help') return { kind: 'help', topic: args.slice(1).map(word) }
  return { kind: 'send' }
}

// Commands that can wipe data or stall the server, by name, or by name and
// subcommand.
const DANGEROUS = new Set([
  'flushall',
  'flushdb',
  'keys',
  'shutdown',
  'debug',
  'save',
  'swapdb',
  'replicaof',
  'slaveof',
  'failover',
  'config set',
  'config resetstat',
  'script flush',
  'script kill',
  'function flush',
  'function delete',
  'function restore',
  'cluster reset',
  'cluster flushslots',
  'cluster failover',
  'client kill',
  'client pause',
  'acl deluser',
  'module unload',
])

// The command's name as the question names it ("FLUSHDB", "CONFIG SET"),
// when it must ask first.
export function dangerOf(args: readonly ExactValue[]): string | undefined {
  const name = word(args[0])
  if (DANGEROUS.has(name)) return name.toUpperCase()
  const both = `${name} ${word(args[1])}`
  return DANGEROUS.has(both) ? both.toUpperCase() : undefined
}

// The protocol a HELLO reply set: its "proto" entry.
export function helloProtocol(reply: unknown): 2 | 3 | undefined {
  const items = Array.isArray(reply) ? reply : reply && typeof reply === 'object' && Array.isArray((reply as { map?: unknown }).map) ? (reply as { map: unknown[] }).map : undefined
  if (!items) return undefined
  for (let i = 0; i + 1 < items.length; i += 2) {
    if (items[i] === 'proto' && (items[i + 1] === 2 || items[i + 1] === 3)) return items[i + 1] as 2 | 3
  }
  return undefined
}

export function isOk(reply: unknown): boolean {
  return typeof reply === 'object' && reply !== null && (reply as { simple?: unknown }).simple === 'OK'
}

// The prompt: 127.0.0.1:6379> on database 0, 127.0.0.1:6379[3]> on another.
export function promptText(host: string, port: string, db: number): string {
  return `${host}:${port}${db === 0 ? '' : `[${db}]`}> `
}
