// Exact byte values as the "/exact" route carries them.
//
// Redis keys and values are byte strings. On the wire a value is a JSON
// string when its bytes are valid UTF-8 (the string's UTF-8 encoding is then
// exactly those bytes) and `{"b64": "..."}` otherwise. The page keeps every
// key in this form, as received, and sends that same value back: a key is
// never rebuilt from the text shown for it.
//
// `displayText` is an escaped one-line form for logs and test output. It is
// injective: bytes that are not UTF-8 are written \xNN, and since a literal
// backslash is written \\, the text "\x00" can't be mistaken for the byte 0.
// The page shows values as stored instead (display.ts, ExactText.vue).

export type ExactValue = string | { b64: string }

// One command with exact arguments, sent for the page's host: resolves with
// the reply's `data` as exact values, or with undefined when the request
// failed (its notice has been shown by then). A request sent with a
// `cancelId` can be stopped by that name (see `RequestStops` in request.ts).
export type ExactRequest = (args: readonly ExactValue[], options?: ExactOptions) => Promise<unknown>

export interface ExactOptions {
  cancelId?: string
  // A cluster host's node to ask instead of the cluster (SCAN, DBSIZE).
  node?: { host: string; port: string }
  // A refusal or failure is not shown: the caller tries another node.
  quiet?: boolean
}

export function isB64(value: ExactValue): value is { b64: string } {
  return typeof value !== 'string'
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/

// A wire value as the page accepts it, or undefined for anything else.
export function parseExact(value: unknown): ExactValue | undefined {
  if (typeof value === 'string') return value
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined
  const b64: unknown = (value as { b64?: unknown }).b64
  if (typeof b64 !== 'string' || b64.length % 4 !== 0 || !BASE64.test(b64)) return undefined
  return { b64 }
}

let encoder: TextEncoder | undefined
let strictDecoder: TextDecoder | undefined

export function toBytes(value: ExactValue): Uint8Array {
  if (typeof value === 'string') {
    encoder ??= new TextEncoder()
    return encoder.encode(value)
  }
  return fromBase64(value.b64)
}

// The canonical wire form of some bytes: a string when they are UTF-8.
export function fromBytes(bytes: Uint8Array): ExactValue {
  const text = decodeStrict(bytes)
  return text === undefined ? { b64: toBase64(bytes) } : text
}

export function bytesEqual(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

// Same bytes? A string and a b64 form of its UTF-8 bytes are equal.
export function exactEqual(a: ExactValue, b: ExactValue): boolean {
  if (typeof a === 'string' && typeof b === 'string') return a === b
  return bytesEqual(toBytes(a), toBytes(b))
}

// Splits a key on ':' (byte 0x3A) into its segments, empty ones included:
// "a::b" gives "a", "", "b". A segment whose bytes are UTF-8 comes back as a
// string even when the whole key is not UTF-8, so segments compare by their
// bytes alone (see `segmentKey`).
export function splitSegments(value: ExactValue): ExactValue[] {
  if (typeof value === 'string') return value.split(':')
  const bytes = toBytes(value)
  const out: ExactValue[] = []
  let start = 0
  for (let i = 0; i <= bytes.length; i++) {
    if (i === bytes.length || bytes[i] === 0x3a) {
      out.push(fromBytes(bytes.subarray(start, i)))
      start = i + 1
    }
  }
  return out
}

// A map key that is equal for two segments exactly when their bytes are.
// Strings stand for themselves; a segment that is not UTF-8 gets a lone high
// surrogate in front of its base64, which no decoded UTF-8 text can contain.
// Expects the canonical form that `splitSegments` and `fromBytes` give.
export function segmentKey(segment: ExactValue): string {
  return typeof segment === 'string' ? segment : '\ud800' + segment.b64
}

// Characters written as escapes: C0 controls, DEL, C1 controls, the backslash,
// and the invisible marks that move or break text (bidirectional overrides,
// line and paragraph separators, the byte-order mark).
const NEEDS_ESCAPE = /[\x00-\x1f\x7f-\x9f\\\u200e\u200f\u2028-\u202e\u2066-\u2069\ufeff]/

// The text shown for a value. Examples: "a\nb" → "a\\nb"; the bytes
// 61 FF 62 → "a\\xFFb"; "C:\\tmp" → "C:\\\\tmp".
export function displayText(value: ExactValue): string {
  if (typeof value === 'string') {
    return NEEDS_ESCAPE.test(value) ? escapeText(value) : value
  }
  return displayBytes(toBytes(value))
}

function escapeText(text: string): string {
  let out = ''
  for (let i = 0; i < text.length; i++) out += escapeUnit(text.charCodeAt(i))
  return out
}

function escapeUnit(c: number): string {
  switch (c) {
    case 0x0a:
      return '\\n'
    case 0x0d:
      return '\\r'
    case 0x09:
      return '\\t'
    case 0x5c:
      return '\\\\'
  }
  if (c < 0x20 || c === 0x7f) return '\\x' + hex(c, 2)
  if ((c >= 0x80 && c <= 0x9f) || c === 0x200e || c === 0x200f || (c >= 0x2028 && c <= 0x202e) ||
    (c >= 0x2066 && c <= 0x2069) || c === 0xfeff) {
    return '\\u' + hex(c, 4)
  }
  return String.fromCharCode(c)
}

function hex(value: number, width: number): string {
  return value.toString(16).toUpperCase().padStart(width, '0')
}

// Decodes what is valid UTF-8 and writes every other byte as \xNN.
function displayBytes(bytes: Uint8Array): string {
  let out = ''
  let i = 0
  while (i < bytes.length) {
    const length = sequenceLength(bytes, i)
    if (length === 0) {
      out += '\\x' + hex(bytes[i], 2)
      i++
      continue
    }
    let c = length === 1 ? bytes[i] : bytes[i] & (0xff >> (length + 1))
    for (let k = 1; k < length; k++) c = (c << 6) | (bytes[i + k] & 0x3f)
    if (c >= 0x10000) {
      out += String.fromCodePoint(c)
    } else {
      out += escapeUnit(c)
    }
    i += length
  }
  return out
}

// Length of the well-formed UTF-8 sequence at i, or 0 when the byte there
// doesn't start one (overlong forms, surrogates and values past U+10FFFF
// are not well formed).
function sequenceLength(bytes: Uint8Array, i: number): number {
  const b = bytes[i]
  if (b < 0x80) return 1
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

function decodeStrict(bytes: Uint8Array): string | undefined {
  strictDecoder ??= new TextDecoder('utf-8', { fatal: true, ignoreBOM: true })
  try {
    return strictDecoder.decode(bytes)
  } catch {
    return undefined
  }
}

export function toBase64(bytes: Uint8Array): string {
  let binary = ''
  // In slices: String.fromCharCode takes its arguments on the stack.
  for (let k = 0; k < bytes.length; k += 8192) {
    binary += String.fromCharCode(...bytes.subarray(k, k + 8192))
  }
  return btoa(binary)
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text)
  const out = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i)
  return out
}
