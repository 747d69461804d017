// How a Redis key travels in a route path segment.
//
// The plain form is standard base64 of the key's text taken one byte per
// character (btoa). It is what routes have always carried and what is still
// written whenever it works. It cannot carry every key:
//   - a key with a character above U+00FF has no one-byte-per-character form;
//   - base64 may contain "/", which would split the path segment;
//   - the empty key (a valid Redis key) would give an empty segment.
// Those keys are written in the extended form: "~" followed by unpadded
// base64url of the key's UTF-16 text encoded as WTF-8 (UTF-8 that also
// encodes a lone surrogate as its own three bytes, so any JavaScript string,
// even a malformed one, comes back unit for unit). "~" never occurs in
// standard base64, so the two forms cannot be confused, and neither form
// contains "/".
//
// Examples: "user:1" → "dXNlcjox"; "键" → "~6ZSu"; "???" (base64 "Pz8/") → "~Pz8_".

const EXTENDED = '~'

export function encodeRouteKey(key: string): string {
  if (key !== '' && isLatin1(key)) {
    const plain = btoa(key)
    if (!plain.includes('/')) return plain
  }
  return EXTENDED + toBase64Url(encodeWtf8(key))
}

// The key a path segment carries, or undefined when the segment is neither
// form (a hand-edited address, for instance).
export function decodeRouteKey(segment: string): string | undefined {
  if (segment.startsWith(EXTENDED)) {
    const bytes = fromBase64Url(segment.slice(EXTENDED.length))
    return bytes === undefined ? undefined : decodeWtf8(bytes)
  }
  if (segment === '' || !/^[A-Za-z0-9+/]+={0,2}$/.test(segment)) return undefined
  try {
    return atob(segment)
  } catch {
    return undefined
  }
}

function isLatin1(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) > 0xff) return false
  }
  return true
}

function encodeWtf8(text: string): number[] {
  const out: number[] = []
  for (let i = 0; i < text.length; i++) {
    let c = text.charCodeAt(i)
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const low = text.charCodeAt(i + 1)
      if (low >= 0xdc00 && low <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00)
        i++
      }
    }
    if (c < 0x80) {
      out.push(c)
    } else if (c < 0x800) {
      out.push(0xc0 | (c >> 6), 0x80 | (c & 0x3f))
    } else if (c < 0x10000) {
      out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f))
    } else {
      out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 0x3f), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f))
    }
  }
  return out
}

function decodeWtf8(bytes: number[]): string | undefined {
  const units: number[] = []
  let i = 0
  while (i < bytes.length) {
    const b = bytes[i]
    let length: number
    let c: number
    if (b < 0x80) {
      length = 1
      c = b
    } else if (b >= 0xc0 && b < 0xe0) {
      length = 2
      c = b & 0x1f
    } else if (b >= 0xe0 && b < 0xf0) {
      length = 3
      c = b & 0x0f
    } else if (b >= 0xf0 && b < 0xf5) {
      length = 4
      c = b & 0x07
    } else {
      return undefined
    }
    if (i + length > bytes.length) return undefined
    for (let k = 1; k < length; k++) {
      const next = bytes[i + k]
      if ((next & 0xc0) !== 0x80) return undefined
      c = (c << 6) | (next & 0x3f)
    }
    if (c > 0x10ffff) return undefined
    if (c >= 0x10000) {
      c -= 0x10000
      units.push(0xd800 + (c >> 10), 0xdc00 + (c & 0x3ff))
    } else {
      units.push(c)
    }
    i += length
  }
  let text = ''
  // In slices: String.fromCharCode takes its arguments on the stack.
  for (let k = 0; k < units.length; k += 8192) {
    text += String.fromCharCode(...units.slice(k, k + 8192))
  }
  return text
}

function toBase64Url(bytes: number[]): string {
  let binary = ''
  for (const b of bytes) binary += String.fromCharCode(b)
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

function fromBase64Url(text: string): number[] | undefined {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return undefined
  try {
    const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'))
    return Array.from(binary, (ch) => ch.charCodeAt(0))
  } catch {
    return undefined
  }
}
