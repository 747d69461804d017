// A reply printed as redis-cli prints it to a terminal, from the console's
// form of the reply (the "/console" route: the exact form, plus {"simple"},
// {"error"}, {"verbatim"}, {"set"}, {"push"}, {"integer"}).
//
//   (integer) 1          (nil)            (empty array)     "text\xff\n"
//   OK                   (error) ERR …    (double) 1.5      (true)
//   1) "a"               1# "k" => "v"    1~ "member"       (big number) 12…
//   2) 1) "nested"       2# "m" =>
//                           1) "value on its own lines"
//
// Bulk strings are quoted with every byte outside printable ASCII written
// \xhh (\n \r \t \a \b \" \\ by name); simple strings, errors and verbatim
// strings are printed as they are. A few commands whose replies are reports
// for people (INFO, CLIENT LIST, MEMORY DOCTOR, …) are printed raw, as
// redis-cli does.
//
// Output is one text with a line break after every line, plus the offset at
// which each line starts, so a reply of a million lines is one string and
// one array of numbers, not a million strings. The walk is on an explicit
// stack (nesting of any depth) and can stop after a number of lines and go
// on later, so a big reply is printed in slices.
import type { ExactValue } from '@/app/exact'

export interface PrintedLines {
  // Every line followed by "\n".
  text: string
  // starts[i] is where line i begins; starts[lineCount] is text.length.
  starts: Uint32Array
  lineCount: number
}

export function lineOf(p: PrintedLines, i: number): string {
  return p.text.slice(p.starts[i], p.starts[i + 1] - 1)
}

const utf8 = new TextEncoder()
const lossy = new TextDecoder('utf-8')

function bytesOf(value: string | { b64: string }): Uint8Array {
  if (typeof value === 'string') return utf8.encode(value)
  const binary = atob(value.b64)
  const out = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i)
  return out
}

// Printable ASCII without the quote and the backslash: such a string is
// printed between quotes as it is.
const PLAIN = /^[\x20\x21\x23-\x5b\x5d-\x7e]*$/

const HEX = '0123456789abcdef'

// A bulk string as redis-cli quotes it.
export function quoteBytes(value: string | { b64: string }): string {
  if (typeof value === 'string' && PLAIN.test(value)) return '"' + value + '"'
  const bytes = bytesOf(value)
  let out = '"'
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i]
    switch (b) {
      case 0x5c:
        out += '\\\\'
        break
      case 0x22:
        out += '\\"'
        break
      case 0x0a:
        out += '\\n'
        break
      case 0x0d:
        out += '\\r'
        break
      case 0x09:
        out += '\\t'
        break
      case 0x07:
        out += '\\a'
        break
      case 0x08:
        out += '\\b'
        break
      default:
        if (b >= 0x20 && b <= 0x7e) out += String.fromCharCode(b)
        else out += '\\x' + HEX[b >> 4] + HEX[b & 15]
    }
  }
  return out + '"'
}

// Text printed as it is: a string, or bytes that are not UTF-8 decoded
// with U+FFFD where they fail.
export function rawText(value: unknown): string {
  if (typeof value === 'string') return value
  if (isObject(value) && typeof value.b64 === 'string') return lossy.decode(bytesOf({ b64: value.b64 }))
  return ''
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

type AggregateKind = 'array' | 'map' | 'set' | 'push'

// The elements of an aggregate, or undefined for a leaf.
function aggregate(v: unknown): { kind: AggregateKind; items: unknown[] } | undefined {
  if (Array.isArray(v)) return { kind: 'array', items: v }
  if (!isObject(v)) return undefined
  if (Array.isArray(v.map)) return { kind: 'map', items: v.map }
  if (Array.isArray(v.set)) return { kind: 'set', items: v.set }
  if (Array.isArray(v.push)) return { kind: 'push', items: v.push }
  return undefined
}

const EMPTY: Record<AggregateKind, string> = {
  array: '(empty array)',
  map: '(empty hash)',
  set: '(empty set)',
  push: '(empty push)',
}
const SEPARATOR: Record<AggregateKind, string> = { array: ')', map: '#', set: '~', push: ')' }

// The text of a value that is not a non-empty aggregate; it may hold line
// breaks (a verbatim string, a status line that has them).
export function leafText(v: unknown): string {
  if (v === null || v === undefined) return '(nil)'
  if (typeof v === 'string') return quoteBytes(v)
  if (typeof v === 'number') return '(integer) ' + String(v)
  if (typeof v === 'boolean') return v ? '(true)' : '(false)'
  const agg = aggregate(v)
  if (agg) return EMPTY[agg.kind]
  if (!isObject(v)) return String(v)
  if (typeof v.b64 === 'string') return quoteBytes({ b64: v.b64 })
  if ('simple' in v) return rawText(v.simple)
  if ('error' in v) return '(error) ' + rawText(v.error)
  if ('verbatim' in v) return rawText(v.verbatim)
  if (typeof v.integer === 'string') return '(integer) ' + v.integer
  if (typeof v.double === 'string') return '(double) ' + v.double
  if (typeof v.big === 'string') return '(big number) ' + v.big
  return JSON.stringify(v)
}

interface Frame {
  kind: AggregateKind
  items: unknown[]
  next: number
  prefix: string // before the index of every element but the first
  childPrefix: string
  width: number
  afterKey: boolean // a map's key is printed; its value comes next
}

// Prints a reply line by line. `run(budget)` prints at most about `budget`
// lines and answers whether the reply is done; `result()` gives what is
// printed so far.
export class ReplyPrinter {
  private parts: string[] = []
  private partsLength = 0
  private starts: number[] = [0]
  private cur = ''
  private stack: Frame[] = []
  private started = false
  private done = false

  constructor(private reply: unknown) {}

  private flush(): void {
    // A leaf may hold line breaks: each starts a line of its own.
    const text = this.cur
    this.cur = ''
    let from = 0
    for (;;) {
      const nl = text.indexOf('\n', from)
      const piece = nl < 0 ? text.slice(from) : text.slice(from, nl)
      this.parts.push(piece, '\n')
      this.partsLength += piece.length + 1
      this.starts.push(this.partsLength)
      if (nl < 0) break
      from = nl + 1
    }
  }

  // The last line printed, taken back to be continued (a map key's " => ").
  private unflush(): string {
    this.parts.pop()
    const piece = this.parts.pop() ?? ''
    this.starts.pop()
    this.partsLength -= piece.length + 1
    return piece
  }

  private descend(v: unknown, prefix: string): void {
    const agg = aggregate(v)
    if (agg && agg.items.length > 0) {
      let count = agg.kind === 'map' ? Math.floor(agg.items.length / 2) : agg.items.length
      let width = 0
      do {
        width++
        count = Math.floor(count / 10)
      } while (count > 0)
      this.stack.push({
        kind: agg.kind,
        items: agg.items,
        next: 0,
        prefix,
        childPrefix: prefix + ' '.repeat(width + 2),
        width,
        afterKey: false,
      })
      return
    }
    this.cur += leafText(v)
    this.flush()
  }

  run(budget = Infinity): boolean {
    if (this.done) return true
    if (!this.started) {
      this.started = true
      this.descend(this.reply, '')
    }
    const limit = this.starts.length + budget
    while (this.stack.length > 0 && this.starts.length < limit) {
      const top = this.stack[this.stack.length - 1]
      if (top.afterKey) {
        // The value goes on the key's line; one that takes lines of its own
        // starts on the next, indented.
        top.afterKey = false
        const value = top.items[top.next++]
        this.cur = this.unflush() + ' => '
        const agg = aggregate(value)
        if (agg && agg.items.length > 0) {
          this.flush()
          this.cur = top.childPrefix
        }
        this.descend(value, top.childPrefix)
        continue
      }
      if (top.next >= top.items.length) {
        this.stack.pop()
        continue
      }
      const index = top.kind === 'map' ? top.next / 2 + 1 : top.next + 1
      this.cur += (top.next === 0 ? '' : top.prefix) + String(index).padStart(top.width, ' ') + SEPARATOR[top.kind] + ' '
      if (top.kind === 'map') {
        top.afterKey = true
        if (top.next + 1 >= top.items.length) top.items = [...top.items, null] // an odd map: its last key has no value
      }
      this.descend(top.items[top.next++], top.childPrefix)
    }
    this.done = this.stack.length === 0
    return this.done
  }

  result(): PrintedLines {
    return { text: this.parts.join(''), starts: Uint32Array.from(this.starts), lineCount: this.starts.length - 1 }
  }
}

// The commands redis-cli prints raw even on a terminal: their replies are
// reports for people, meant to be read as they are.
export function printsRaw(args: readonly ExactValue[]): boolean {
  const word = (i: number) => (typeof args[i] === 'string' ? (args[i] as string).toLowerCase() : '')
  const name = word(0)
  const sub = word(1)
  const n = args.length
  if (name === 'info' || name === 'lolwut') return true
  if (name === 'debug' && n >= 2 && ['htstats', 'htstats-key', 'client-eviction'].includes(sub)) return true
  if (name === 'memory' && n >= 2 && ['malloc-stats', 'doctor'].includes(sub)) return true
  if (name === 'cluster' && n === 2 && ['nodes', 'info'].includes(sub)) return true
  if (name === 'client' && n >= 2 && ['list', 'info'].includes(sub)) return true
  if (name === 'latency' && ((n === 3 && sub === 'graph') || (n === 2 && sub === 'doctor'))) return true
  return false
}

// A reply printed raw: strings as they are, errors and array elements each
// followed by a line break, integers as digits, nil as nothing.
export function rawReplyText(v: unknown): string {
  const agg = aggregate(v)
  if (agg) return agg.items.map(rawReplyText).join('\n')
  if (v === null || v === undefined) return ''
  if (typeof v === 'string') return v
  if (typeof v === 'number' || typeof v === 'boolean') return String(v)
  if (!isObject(v)) return ''
  if (typeof v.b64 === 'string') return rawText(v)
  if ('error' in v) return rawText(v.error) + '\n'
  if ('simple' in v) return rawText(v.simple)
  if ('verbatim' in v) return rawText(v.verbatim)
  if (typeof v.integer === 'string') return v.integer
  if (typeof v.double === 'string') return v.double
  if (typeof v.big === 'string') return v.big
  return ''
}

// Raw text as lines: a last line without its line break still counts.
export function linesOfText(text: string): PrintedLines {
  const starts = [0]
  let at = text.indexOf('\n')
  while (at >= 0) {
    starts.push(at + 1)
    at = text.indexOf('\n', at + 1)
  }
  let full = text
  if (full.length > 0 && !full.endsWith('\n')) {
    full += '\n'
    starts.push(full.length)
  }
  return { text: full, starts: Uint32Array.from(starts), lineCount: starts.length - 1 }
}

// What redis-cli writes for the reply of `args`, whole.
export function printReply(reply: unknown, args: readonly ExactValue[] = []): PrintedLines {
  if (printsRaw(args)) return linesOfText(rawReplyText(reply))
  const printer = new ReplyPrinter(reply)
  printer.run()
  return printer.result()
}
