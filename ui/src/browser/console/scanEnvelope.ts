// Finding the elements of a big flat reply in the envelope's text without
// parsing it. The core writes "/console" envelopes compactly and always the
// same way: {"code":0,"data":[e1,e2,…],"msg":null}, no blanks, strings with
// only ", \ and control characters escaped. For a reply that is an array of
// leaves (a million-element LRANGE), the console needs each element only
// when its line is shown; knowing where each one lies in the text is
// enough, and one pass over the characters finds that far faster than
// JSON.parse builds a million strings.
//
// Each element is given as its span in the text and how to read it
// (printReply.ts): RAW, a JSON string's contents with no escape in them,
// which are the element's text; ESCAPED, a JSON string's contents with
// escapes; VALUE, any other JSON value (a number, null, {"b64": …},
// {"simple": …}, []).
// Anything else (a nested array or map with elements, a leaf printed on
// several lines, text not shaped as above) answers undefined, and the reply
// is parsed and printed the general way.
import { ESCAPED, leafText, RAW, VALUE } from './printReply'

export interface ScannedElements {
  starts: Uint32Array
  ends: Uint32Array
  kinds: Uint8Array
  count: number
}

const HEAD = '{"code":0,"data":['
const TAIL = '],"msg":null}'
const QUOTE = 34
const BACKSLASH = 92
const COMMA = 44
// The values written without quotes: integers, nil and RESP3's booleans.
const SCALAR = /^(?:-?\d+|null|true|false)$/

// The index just past the string whose opening quote is at `at`, and
// whether it holds an escape; -1 when the text ends first.
function skipString(text: string, at: number, limit: number): { end: number; escaped: boolean } {
  let escaped = false
  let j = at + 1
  while (j < limit) {
    const c = text.charCodeAt(j)
    if (c === QUOTE) return { end: j + 1, escaped }
    if (c === BACKSLASH) {
      escaped = true
      j += 2
    } else j++
  }
  return { end: -1, escaped }
}

// The index just past the object or array that opens at `at`, or -1.
function skipNested(text: string, at: number, limit: number): number {
  let depth = 0
  let j = at
  while (j < limit) {
    const c = text.charCodeAt(j)
    if (c === QUOTE) {
      const s = skipString(text, j, limit)
      if (s.end < 0) return -1
      j = s.end
      continue
    }
    if (c === 123 || c === 91) depth++
    else if (c === 125 || c === 93) {
      depth--
      if (depth === 0) return j + 1
    }
    j++
  }
  return -1
}

export function scanFlatArray(text: string): ScannedElements | undefined {
  if (!text.startsWith(HEAD) || !text.endsWith(TAIL)) return undefined
  const limit = text.length - TAIL.length // the array's closing bracket
  let i = HEAD.length
  if (i >= limit) return undefined // an empty array: the general way prints it
  let starts: Uint32Array<ArrayBuffer> = new Uint32Array(1024)
  let ends: Uint32Array<ArrayBuffer> = new Uint32Array(1024)
  let kinds: Uint8Array<ArrayBuffer> = new Uint8Array(1024)
  let n = 0
  for (;;) {
    const c = text.charCodeAt(i)
    let start: number
    let end: number
    let kind: number
    if (c === QUOTE) {
      const s = skipString(text, i, limit)
      if (s.end < 0) return undefined
      start = i + 1
      end = s.end - 1
      kind = s.escaped ? ESCAPED : RAW
      i = s.end
    } else if (c === 123 || c === 91) {
      const after = skipNested(text, i, limit)
      if (after < 0) return undefined
      start = i
      end = after
      kind = VALUE
      i = after
      // A tagged leaf or an empty aggregate, on one line; a nested array or
      // map with elements takes lines of its own.
      let value: unknown
      try {
        value = JSON.parse(text.slice(start, end))
      } catch {
        return undefined
      }
      if (Array.isArray(value) ? value.length > 0 : nestedItems(value) > 0) return undefined
      if (leafText(value).indexOf('\n') >= 0) return undefined
    } else {
      start = i
      while (i < limit && text.charCodeAt(i) !== COMMA) i++
      end = i
      kind = VALUE
      if (!SCALAR.test(text.slice(start, end))) return undefined
    }
    if (n === starts.length) {
      starts = grow(starts)
      ends = grow(ends)
      kinds = growBytes(kinds)
    }
    starts[n] = start
    ends[n] = end
    kinds[n] = kind
    n++
    if (i === limit) break
    if (text.charCodeAt(i) !== COMMA) return undefined
    i++
  }
  return { starts: starts.slice(0, n), ends: ends.slice(0, n), kinds: kinds.slice(0, n), count: n }
}

function nestedItems(v: unknown): number {
  if (typeof v !== 'object' || v === null) return 0
  for (const tag of ['map', 'set', 'push'] as const) {
    const items: unknown = (v as Record<string, unknown>)[tag]
    if (Array.isArray(items)) return items.length
  }
  return 0
}

function grow(a: Uint32Array<ArrayBuffer>): Uint32Array<ArrayBuffer> {
  const b = new Uint32Array(a.length * 2)
  b.set(a)
  return b
}

function growBytes(a: Uint8Array<ArrayBuffer>): Uint8Array<ArrayBuffer> {
  const b = new Uint8Array(a.length * 2)
  b.set(a)
  return b
}
