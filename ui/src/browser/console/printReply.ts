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

// A top-level array of leaves (LRANGE, SMEMBERS, KEYS, HGETALL in RESP2: the
// replies that run to a million lines) kept as spans of a text, each
// element numbered and quoted only when its line is shown or copied.
// Printing a million of them then costs no string per element. The text is
// either the reply's envelope itself (scanEnvelope.ts finds the spans
// without parsing it) or the elements joined (`numberedLines`). A span is
// read by its kind:
export const RAW = 0 // a string's text: quoted when shown
export const ESCAPED = 1 // a JSON string's contents: unescaped, then quoted
export const VALUE = 2 // a JSON value in the console's form: printed as a leaf
export const TEXT = 3 // the line's text after "N) ", as it is

export interface NumberedLines {
  numbered: true
  source: string
  starts: Uint32Array // element i is source.slice(starts[i], ends[i])
  ends: Uint32Array
  kinds: Uint8Array
  lineCount: number
  width: number // of the largest index
}

export type Printed = PrintedLines | NumberedLines

export function isNumbered(p: Printed): p is NumberedLines {
  return 'numbered' in p
}

function elementText(p: NumberedLines, i: number): string {
  const span = p.source.slice(p.starts[i], p.ends[i])
  switch (p.kinds[i]) {
    case RAW:
      return quoteBytes(span)
    case ESCAPED:
      return quoteBytes(JSON.parse('"' + span + '"') as string)
    case VALUE:
      if (/^-?\d+$/.test(span)) return '(integer) ' + span
      return span === 'null' ? '(nil)' : leafText(JSON.parse(span))
    default:
      return span
  }
}

export function printedLine(p: Printed, i: number): string {
  if (!isNumbered(p)) return lineOf(p, i)
  return String(i + 1).padStart(p.width, ' ') + ') ' + elementText(p, i)
}

// The whole text of `lines` lines from `from`, every line ending in "\n".
export function printedText(p: Printed, from = 0, to = p.lineCount): string {
  if (!isNumbered(p)) return p.text.slice(p.starts[from], p.starts[to])
  const chunks: string[] = []
  for (let c = from; c < to; c += CHUNK_LINES) {
    const lines: string[] = []
    for (let i = c; i < Math.min(to, c + CHUNK_LINES); i++) lines.push(printedLine(p, i))
    chunks.push(lines.join('\n') + '\n')
  }
  return chunks.join('')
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
//
// Lines are joined a few thousand at a time, then the pieces once at the
// end (much faster than growing one string line by line), and their offsets
// kept in a typed array. The last line written is held back until the next
// one comes, so a map key can take it back and go on with " => " at no cost.
const CHUNK_LINES = 4096

export class ReplyPrinter {
  private chunk: string[] = []
  private chunks: string[] = []
  private length = 0
  private starts = new Uint32Array(1024)
  private lines = 0
  private held: string | undefined // the last line, not yet in `out`
  private cur = ''
  private stack: Frame[] = []
  private started = false
  private done = false

  constructor(private reply: unknown) {}

  private write(line: string): void {
    this.release()
    this.held = line
  }

  // Puts the held line into the text.
  private release(): void {
    if (this.held !== undefined) {
      this.chunk.push(this.held)
      if (this.chunk.length === CHUNK_LINES) {
        this.chunks.push(this.chunk.join('\n') + '\n')
        this.chunk = []
      }
      this.length += this.held.length + 1
      if (this.lines + 2 > this.starts.length) {
        const grown = new Uint32Array(this.starts.length * 2)
        grown.set(this.starts)
        this.starts = grown
      }
      this.starts[++this.lines] = this.length
      this.held = undefined
    }
  }

  // Ends the line being built; a leaf's own line breaks start lines of their own.
  private flush(): void {
    const text = this.cur
    this.cur = ''
    if (text.indexOf('\n') < 0) {
      this.write(text)
      return
    }
    for (const piece of text.split('\n')) this.write(piece)
  }

  // The last line printed, taken back to be continued (a map key's " => ").
  private unflush(): string {
    const line = this.held ?? ''
    this.held = undefined
    return line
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
    const limit = this.lines + budget
    while (this.stack.length > 0 && this.lines < limit) {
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
      const sep = SEPARATOR[top.kind]
      this.cur += (top.next === 0 ? '' : top.prefix) + String(index).padStart(top.width, ' ') + sep + ' '
      if (top.kind === 'map') {
        top.afterKey = true
        if (top.next + 1 >= top.items.length) top.items = [...top.items, null] // an odd map: its last key has no value
        this.descend(top.items[top.next++], top.childPrefix)
        continue
      }
      // A run of leaves, the common case (LRANGE, SMEMBERS, KEYS): one line each.
      const items = top.items
      const end = Math.min(items.length, top.next + (limit - this.lines))
      let i = top.next
      this.descend(items[i++], top.childPrefix)
      if (this.stack[this.stack.length - 1] !== top) {
        top.next = i
        continue
      }
      const prefix = top.prefix
      const width = top.width
      let digits = String(i + 1).length
      let pad = ' '.repeat(Math.max(0, width - digits))
      let nextDigits = 10 ** digits
      for (; i < end; i++) {
        const v = items[i]
        let text: string
        if (typeof v === 'string' && PLAIN.test(v)) text = '"' + v + '"'
        else if (typeof v === 'object' && v !== null && aggregate(v)) break
        else text = leafText(v)
        if (i + 1 >= nextDigits) {
          digits++
          nextDigits *= 10
          pad = ' '.repeat(Math.max(0, width - digits))
        }
        const line = `${prefix}${pad}${i + 1}${sep} ${text}`
        if (text.indexOf('\n') < 0) this.write(line)
        else {
          this.cur = line
          this.flush()
        }
      }
      top.next = i
    }
    this.done = this.stack.length === 0
    return this.done
  }

  // What is printed; before the end, the last line may still be held back.
  result(): PrintedLines {
    if (this.done) this.release()
    const text = this.chunks.join('') + (this.chunk.length ? this.chunk.join('\n') + '\n' : '')
    return { text, starts: this.starts.slice(0, this.lines + 1), lineCount: this.lines }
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

// The numbered form of a reply that is an array of leaves printed on one
// line each, or undefined for any other reply.
export function numberedLines(reply: unknown): NumberedLines | undefined {
  if (!Array.isArray(reply) || reply.length === 0) return undefined
  const n = reply.length
  const texts: string[] = new Array(n)
  const kinds = new Uint8Array(n)
  const starts = new Uint32Array(n)
  const ends = new Uint32Array(n)
  let at = 0
  for (let i = 0; i < n; i++) {
    const v: unknown = reply[i]
    let text: string
    if (typeof v === 'string') {
      text = v
      kinds[i] = RAW
    } else {
      const agg = aggregate(v)
      if (agg && agg.items.length > 0) return undefined
      text = leafText(v)
      if (text.indexOf('\n') >= 0) return undefined
      kinds[i] = TEXT
    }
    texts[i] = text
    starts[i] = at
    at += text.length
    ends[i] = at
    at += 1 // the separator
  }
  return { numbered: true, source: texts.join('\n'), starts, ends, kinds, lineCount: n, width: String(n).length }
}

// The fastest form of what redis-cli writes for the reply of `args`.
export function printCompact(reply: unknown, args: readonly ExactValue[] = []): Printed {
  if (!printsRaw(args)) {
    const numbered = numberedLines(reply)
    if (numbered) return numbered
  }
  return printReply(reply, args)
}

// What redis-cli writes for the reply of `args`, whole.
export function printReply(reply: unknown, args: readonly ExactValue[] = []): PrintedLines {
  if (printsRaw(args)) return linesOfText(rawReplyText(reply))
  const printer = new ReplyPrinter(reply)
  printer.run()
  return printer.result()
}
