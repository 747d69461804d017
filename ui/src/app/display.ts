// How stored bytes are shown: text as it is stored, and only what is not
// text made visible.
//
// A value's "shown string" is its UTF-8 text as it is, with each byte that
// is not part of well-formed UTF-8 replaced by one lone low surrogate,
// U+DC80 to U+DCFF (the byte plus 0xDC00). Decoded UTF-8 never holds a lone
// surrogate, so the shown string is a lossless string form of the bytes:
// `shownToBytes` gives them back exactly, also after an edit around them. It
// crosses to the tree worker and into the editor as one plain string.
//
// Drawing it, `displayParts` cuts the shown string into text runs and
// marks. A byte is drawn as \xNN in a style of its own (ExactText.vue, the
// editor's special characters), so it can't be mistaken for the four
// characters a user typed, and no backslash is doubled. Characters that
// would be invisible or would move other text get a mark too: control
// characters other than tab and line break, DEL and the C1 controls, the
// bidirectional controls, the line and paragraph separators and the
// byte-order mark. A line break stays a line break, or in one-line places
// (a table cell, a tree row) becomes a marked ↵.
import { toBytes, type ExactValue } from './exact'

const SURROGATE_BASE = 0xdc00

// Bytes to their shown string.
export function shownBytes(bytes: Uint8Array): string {
  const parts: string[] = []
  let run = 0 // start of the current run of well-formed UTF-8
  let i = 0
  const flush = (end: number) => {
    if (end > run) parts.push(decodeUtf8(bytes.subarray(run, end)))
  }
  while (i < bytes.length) {
    if (bytes[i] < 0x80) {
      i++
      continue
    }
    const length = sequenceLength(bytes, i)
    if (length > 0) {
      i += length
      continue
    }
    flush(i)
    parts.push(String.fromCharCode(SURROGATE_BASE + bytes[i]))
    i++
    run = i
  }
  flush(i)
  return parts.join('')
}

// A wire value to its shown string: a string is its own.
export function shownString(value: ExactValue): string {
  return typeof value === 'string' ? value : shownBytes(toBytes(value))
}

let encoder: TextEncoder | undefined

// The bytes a shown string stands for: UTF-8 for its text, the byte itself
// for each escape surrogate. Any other lone surrogate (which nothing shown
// contains) is written as U+FFFD, as UTF-8 must.
export function shownToBytes(text: string): Uint8Array {
  encoder ??= new TextEncoder()
  if (!HAS_BYTE.test(text)) return encoder.encode(text)
  const chunks: Uint8Array[] = []
  let total = 0
  let run = 0
  const push = (chunk: Uint8Array) => {
    chunks.push(chunk)
    total += chunk.length
  }
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c < 0xdc80 || c > 0xdcff) continue
    // A low surrogate after a high one is half of a real character.
    if (i > 0 && isHigh(text.charCodeAt(i - 1))) continue
    if (i > run) push(encoder.encode(text.slice(run, i)))
    push(Uint8Array.of(c - SURROGATE_BASE))
    run = i + 1
  }
  if (run < text.length) push(encoder.encode(text.slice(run)))
  const out = new Uint8Array(total)
  let at = 0
  for (const chunk of chunks) {
    out.set(chunk, at)
    at += chunk.length
  }
  return out
}

const HAS_BYTE = /[\udc80-\udcff]/

// The length of `shownToBytes(text)`, without making the bytes: an escape
// surrogate is its one byte, any other lone surrogate the three of U+FFFD.
export function shownByteLength(text: string): number {
  let bytes = 0
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c < 0x80) bytes += 1
    else if (c < 0x800) bytes += 2
    else if (isHigh(c) && i + 1 < text.length && isLow(text.charCodeAt(i + 1))) {
      bytes += 4
      i++
    } else if (c >= 0xdc80 && c <= 0xdcff) bytes += 1
    else bytes += 3
  }
  return bytes
}

function isLow(c: number): boolean {
  return c >= 0xdc00 && c <= 0xdfff
}

function isHigh(c: number): boolean {
  return c >= 0xd800 && c <= 0xdbff
}

// Whether a shown string holds bytes that are not text.
export function hasBytes(text: string): boolean {
  // A quick test first; pairs are rare and checked only when it hits.
  if (!HAS_BYTE.test(text)) return false
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c >= 0xdc80 && c <= 0xdcff && !(i > 0 && isHigh(text.charCodeAt(i - 1)))) return true
  }
  return false
}

export type DisplayPart =
  | { kind: 'text'; text: string }
  // Drawn in the escape style; `text` is what is drawn (\xFF, \x00, \u202E).
  | { kind: 'mark'; text: string }
  // A line break in a one-line place.
  | { kind: 'break'; text: string }

export const BREAK_MARK = '↵'

// Characters that get a mark: bytes (escape surrogates), controls but tab
// and line feed, DEL, C1, bidirectional controls, separators, BOM.
const MARKED = /[\x00-\x08\x0b-\x1f\x7f-\x9f\u200e\u200f\u2028-\u202e\u2066-\u2069\ufeff\udc80-\udcff]/
const MARKED_ONE_LINE = /[\x00-\x08\x0a-\x1f\x7f-\x9f\u200e\u200f\u2028-\u202e\u2066-\u2069\ufeff\udc80-\udcff]/

// Whether a shown string needs more than plain text to be drawn.
export function needsMarks(text: string, oneLine: boolean): boolean {
  return (oneLine ? MARKED_ONE_LINE : MARKED).test(text)
}

// The mark drawn for one UTF-16 unit, or undefined for plain text. In one
// line a line feed is the break mark; CR LF gives one mark.
export function markOf(c: number, previous: number): string | undefined {
  if (c >= 0xdc80 && c <= 0xdcff) return isHigh(previous) ? undefined : '\\x' + hex(c - SURROGATE_BASE, 2)
  switch (c) {
    case 0x09:
    case 0x0a:
      return undefined
    case 0x0d:
      return '\\r'
  }
  if (c < 0x20 || c === 0x7f) return '\\x' + hex(c, 2)
  if ((c >= 0x80 && c <= 0x9f) || c === 0x200e || c === 0x200f || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c === 0xfeff) {
    return '\\u' + hex(c, 4)
  }
  return undefined
}

// A shown string cut into what is drawn. A long one is cut before it
// comes here (drawnText.ts), so this reads all it is given.
export function displayParts(source: string, oneLine: boolean): DisplayPart[] {
  const parts: DisplayPart[] = []
  if (!needsMarks(source, oneLine)) {
    if (source !== '') parts.push({ kind: 'text', text: source })
  } else {
    let run = 0
    for (let i = 0; i < source.length; i++) {
      const c = source.charCodeAt(i)
      let part: DisplayPart | undefined
      if (oneLine && c === 0x0a) {
        part = { kind: 'break', text: BREAK_MARK }
      } else if (oneLine && c === 0x0d && source.charCodeAt(i + 1) === 0x0a) {
        part = { kind: 'break', text: BREAK_MARK }
        if (i > run) parts.push({ kind: 'text', text: source.slice(run, i) })
        parts.push(part)
        i++
        run = i + 1
        continue
      } else {
        const mark = markOf(c, i > 0 ? source.charCodeAt(i - 1) : 0)
        if (mark !== undefined) part = { kind: 'mark', text: mark }
      }
      if (part === undefined) continue
      if (i > run) parts.push({ kind: 'text', text: source.slice(run, i) })
      parts.push(part)
      run = i + 1
    }
    if (run < source.length) parts.push({ kind: 'text', text: source.slice(run) })
  }
  return parts
}

// The shown string in plain characters, for places that can't style (a
// tooltip title, the clipboard, a file name): marks are written as their
// escapes, so a byte reads \xFF there, as in the page.
export function plainText(text: string, oneLine = false): string {
  if (!needsMarks(text, oneLine)) return text
  return displayParts(text, oneLine)
    .map((part) => part.text)
    .join('')
}

function hex(value: number, width: number): string {
  return value.toString(16).toUpperCase().padStart(width, '0')
}

let decoder: TextDecoder | undefined
function decodeUtf8(bytes: Uint8Array): string {
  decoder ??= new TextDecoder('utf-8', { ignoreBOM: true })
  return decoder.decode(bytes)
}

// Length of the well-formed UTF-8 sequence at i (a byte ≥ 0x80), or 0 when
// none starts there: overlong forms, surrogates and values past U+10FFFF
// are not well formed, as the strict decoder of the exact route says.
function sequenceLength(bytes: Uint8Array, i: number): number {
  const b = bytes[i]
  let length: number
  let low = 0x80
  let high = 0xbf
  if (b >= 0xc2 && b <= 0xdf) {
    length = 2
  } else if (b >= 0xe0 && b <= 0xef) {
    length = 3
    if (b === 0xe0) low = 0xa0
    if (b === 0xed) high = 0x9f
  } else if (b >= 0xf0 && b <= 0xf4) {
    length = 4
    if (b === 0xf0) low = 0x90
    if (b === 0xf4) high = 0x8f
  } else {
    return 0
  }
  if (i + length > bytes.length) return 0
  const second = bytes[i + 1]
  if (second < low || second > high) return 0
  for (let k = 2; k < length; k++) {
    if ((bytes[i + k] & 0xc0) !== 0x80) return 0
  }
  return length
}
