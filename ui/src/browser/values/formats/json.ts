// JSON laid out for reading, token by token: strings and numbers are copied
// as they stand (a 20-digit id, an escaped character, -0 stay exactly as
// written), only the white space between tokens changes. Two spaces a
// level; an empty object or array stays on one line.
//
// Expects text that JSON.parse accepts (the caller checks first); on other
// text it still ends, with some layout.
export function prettyJson(text: string): string {
  const n = text.length
  // The output as UTF-16 units in a growing buffer, decoded once at the end:
  // far cheaper than millions of small strings joined.
  let out = new Uint16Array(Math.max(64, Math.ceil(n * 1.5)))
  let at = 0
  const room = (more: number) => {
    if (at + more <= out.length) return
    const next = new Uint16Array(Math.max(out.length * 2, at + more))
    next.set(out.subarray(0, at))
    out = next
  }
  const newline = (depth: number) => {
    room(1 + 2 * depth)
    out[at++] = 0x0a
    for (let k = 0; k < 2 * depth; k++) out[at++] = 0x20
  }
  let depth = 0
  let i = 0
  while (i < n) {
    const c = text.charCodeAt(i)
    if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d) {
      i++ // white space between tokens goes
    } else if (c === 0x22) {
      // A string, copied whole, escapes and all.
      room(n - i)
      out[at++] = c
      i++
      while (i < n) {
        const d = text.charCodeAt(i++)
        out[at++] = d
        if (d === 0x5c && i < n) out[at++] = text.charCodeAt(i++)
        else if (d === 0x22) break
      }
    } else if (c === 0x7b || c === 0x5b) {
      const close = c === 0x7b ? 0x7d : 0x5d
      let j = i + 1
      while (j < n && isSpace(text.charCodeAt(j))) j++
      room(2)
      out[at++] = c
      if (text.charCodeAt(j) === close) {
        out[at++] = close // an empty object or array stays on one line
        i = j + 1
      } else {
        depth++
        newline(depth)
        i++
      }
    } else if (c === 0x7d || c === 0x5d) {
      depth = Math.max(0, depth - 1)
      newline(depth)
      room(1)
      out[at++] = c
      i++
    } else if (c === 0x2c) {
      room(1)
      out[at++] = c
      newline(depth)
      i++
    } else if (c === 0x3a) {
      room(2)
      out[at++] = 0x3a
      out[at++] = 0x20
      i++
    } else {
      // A number or a literal: up to the next delimiter.
      room(n - i)
      while (i < n && !isDelimiter(text.charCodeAt(i))) out[at++] = text.charCodeAt(i++)
    }
  }
  return decodeUnits(out.subarray(0, at))
}

let utf16: TextDecoder | undefined
function decodeUnits(units: Uint16Array): string {
  utf16 ??= new TextDecoder('utf-16le')
  return utf16.decode(units)
}

// Whether JSON text is already laid out for reading: more than one line,
// and lines of under 400 characters on average. Such a document is shown as
// it is stored; a compact one is laid out.
export function isLaidOut(text: string): boolean {
  // Line breaks after the last token don't count.
  let end = text.length
  while (end > 0 && isSpace(text.charCodeAt(end - 1))) end--
  let lines = 1
  for (let at = text.indexOf('\n'); at >= 0 && at < end; at = text.indexOf('\n', at + 1)) {
    lines++
    if (end / lines < 400) return true
  }
  return false
}

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d
}

function isDelimiter(c: number): boolean {
  return isSpace(c) || c === 0x2c || c === 0x3a || c === 0x5d || c === 0x7d || c === 0x5b || c === 0x7b || c === 0x22
}

// Whether the text starts as JSON worth laying out would: an object or an
// array (a lone number or string is shown as text). Whether it parses is
// asked apart.
export function looksLikeDocument(text: string): boolean {
  let i = 0
  while (i < text.length && isSpace(text.charCodeAt(i))) i++
  const c = text.charCodeAt(i)
  return c === 0x7b || c === 0x5b
}
