// What the console shows: blocks of lines (the echoed command, its reply,
// notes, a live stream's messages), one after another, read line by line
// by the virtual list. Nothing here is reactive: the blocks of a million
// lines stay plain objects, and the view re-reads after `version` moves.
//
// A block gives its lines on demand: a printed reply keeps one text and the
// offsets of its lines, a stream keeps its messages and prints the ones on
// screen. The whole output is bounded: past `maxLines` the oldest blocks go.
import { leafText, printedLine, printedText, rawText, type Printed } from './printReply'

export type LineKind = 'prompt' | 'reply' | 'note' | 'error' | 'stream'

export interface Block {
  readonly kind: LineKind
  count(): number
  line(i: number): string
  // The text of lines from..to (all by default) as copied: every line and a
  // line break after each.
  text(from?: number, to?: number): string
}

// Lines given as they are.
export class TextBlock implements Block {
  private lines: string[]
  constructor(
    readonly kind: LineKind,
    text: string,
  ) {
    this.lines = text.split('\n')
  }
  count() {
    return this.lines.length
  }
  line(i: number) {
    return this.lines[i]
  }
  text(from = 0, to = this.lines.length) {
    const lines = this.lines.slice(from, to)
    return lines.length ? lines.join('\n') + '\n' : ''
  }
}

// A reply as printed. A line that ends in "\r" (INFO's) shows without it;
// the copied text keeps it.
export class ReplyBlock implements Block {
  constructor(
    readonly printed: Printed,
    readonly kind: LineKind = 'reply',
  ) {}
  count() {
    return this.printed.lineCount
  }
  line(i: number) {
    const line = printedLine(this.printed, i)
    return line.endsWith('\r') ? line.slice(0, -1) : line
  }
  text(from = 0, to = this.printed.lineCount) {
    return printedText(this.printed, from, to)
  }
}

function twoDigits(n: number, width = 2): string {
  return String(n).padStart(width, '0')
}

export function clockTime(ms: number): string {
  const d = new Date(ms)
  return `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}:${twoDigits(d.getSeconds())}.${twoDigits(d.getMilliseconds(), 3)}`
}

// One stream message on one line: its time, then a subscription's kind as
// it is ("message", "pmessage", "subscribe", …) and its channel, pattern and
// payload quoted as the console prints strings; a MONITOR line as it is.
export function streamLine(at: number, data: unknown): string {
  const time = clockTime(at)
  const parts = Array.isArray(data) ? data : data && typeof data === 'object' && Array.isArray((data as { push?: unknown }).push) ? (data as { push: unknown[] }).push : undefined
  if (!parts) return `${time}  ${typeof data === 'object' && data !== null && 'simple' in data ? rawText(data.simple) : leafText(data)}`
  const [kind, ...rest] = parts
  return [time, typeof kind === 'string' ? kind : leafText(kind), ...rest.map(leafText)].join('  ')
}

type StreamItem = { at: number; data: unknown } | { dropped: number }

// A live stream's messages, oldest first; at most `keep` are kept, the
// older ones counted. A gap the core reported (messages it dropped because
// the page fell behind) is a line of its own where it happened.
export class StreamBlock implements Block {
  readonly kind: LineKind = 'stream'
  private items: StreamItem[] = []
  private first = 0 // items before this one are gone
  received = 0
  dropped = 0
  trimmed = 0

  constructor(
    private droppedText: (n: number) => string,
    private keep = 200_000,
  ) {}

  add(messages: readonly { at: number; data: unknown }[], dropped: number): void {
    if (dropped > 0) {
      this.items.push({ dropped })
      this.dropped += dropped
    }
    for (const m of messages) this.items.push(m)
    this.received += messages.length
    const excess = this.items.length - this.first - this.keep
    if (excess > 0) {
      this.first += excess
      this.trimmed += excess
      // Compact now and then, not on every message.
      if (this.first > this.keep) {
        this.items = this.items.slice(this.first)
        this.first = 0
      }
    }
  }

  count() {
    return this.items.length - this.first
  }
  line(i: number) {
    const item = this.items[this.first + i]
    return 'dropped' in item ? this.droppedText(item.dropped) : streamLine(item.at, item.data)
  }
  text(from = 0, to = this.count()) {
    const lines: string[] = []
    for (let i = from; i < to; i++) lines.push(this.line(i))
    return lines.length ? lines.join('\n') + '\n' : ''
  }
}

export interface LineAt {
  text: string
  kind: LineKind
  block: number
  index: number // in its block
}

export class ConsoleOutput {
  private blocks: Block[] = []
  private ends: number[] = [] // ends[b]: lines up to the end of block b
  private dirty = false

  constructor(private maxLines = 5_000_000) {}

  add(block: Block): number {
    this.blocks.push(block)
    this.dirty = true
    this.trim()
    return this.blocks.length - 1
  }

  // A block grew (a stream's messages came).
  grown(): void {
    this.dirty = true
    this.trim()
  }

  clear(): void {
    this.blocks = []
    this.ends = []
    this.dirty = false
  }

  private index(): number[] {
    if (this.dirty) {
      let total = 0
      this.ends = this.blocks.map((b) => (total += b.count()))
      this.dirty = false
    }
    return this.ends
  }

  private trim(): void {
    // The newest block always stays, however large.
    while (this.blocks.length > 1 && this.total() > this.maxLines) {
      this.blocks.shift()
      this.dirty = true
    }
  }

  total(): number {
    const ends = this.index()
    return ends.length ? ends[ends.length - 1] : 0
  }

  get blockCount(): number {
    return this.blocks.length
  }

  block(b: number): Block | undefined {
    return this.blocks[b]
  }

  lineAt(i: number): LineAt | undefined {
    const ends = this.index()
    let lo = 0
    let hi = ends.length - 1
    if (hi < 0 || i < 0 || i >= ends[hi]) return undefined
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      if (ends[mid] > i) hi = mid
      else lo = mid + 1
    }
    const start = lo === 0 ? 0 : ends[lo - 1]
    const block = this.blocks[lo]
    return { text: block.line(i - start), kind: block.kind, block: lo, index: i - start }
  }

  // The first line of block b.
  startOf(b: number): number {
    const ends = this.index()
    return b === 0 ? 0 : (ends[b - 1] ?? 0)
  }

  text(): string {
    return this.blocks.map((b) => b.text()).join('')
  }

  // The text of blocks from..to (end excluded), built a slice of lines at a
  // time with a pause between, so copying a million lines never holds the
  // page up.
  async textOf(from: number, to: number, slice = 50_000): Promise<string> {
    const parts: string[] = []
    for (let b = from; b < Math.min(to, this.blocks.length); b++) {
      const block = this.blocks[b]
      for (let i = 0; i < block.count(); i += slice) {
        parts.push(block.text(i, Math.min(block.count(), i + slice)))
        if (block.count() > slice) await new Promise((r) => setTimeout(r, 0))
      }
    }
    return parts.join('')
  }
}
