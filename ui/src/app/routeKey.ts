// How a Redis key travels in a route path segment: as its exact bytes.
//
// A key that is plain ASCII is written as standard base64 of its text (btoa),
// the form routes have always carried, whenever that base64 holds no "/"
// (which would split the path segment). Every other key (one with non-ASCII
// text, bytes that are not UTF-8, or the empty key, which would give an empty
// segment) is written as "~" followed by unpadded base64url of its bytes. "~"
// never occurs in standard base64, so the two forms cannot be confused, and
// neither contains "/".
//
// Reading keeps routes written earlier readable: a plain segment is the key's
// text taken one byte per character, as btoa wrote it.
//
// Examples: "user:1" → "dXNlcjox"; "键" → "~6ZSu"; "???" → "~Pz8_"; the
// bytes FF 00 → "~_wA".
import { fromBytes, toBytes, type ExactValue } from './exact'

const EXTENDED = '~'

export function encodeRouteKey(key: ExactValue): string {
  if (typeof key === 'string' && key !== '' && /^[\x00-\x7f]*$/.test(key)) {
    const plain = btoa(key)
    if (!plain.includes('/')) return plain
  }
  return EXTENDED + toBase64Url(toBytes(key))
}

// The key a path segment carries, or undefined when the segment is neither
// form (a hand-edited address, for instance).
export function decodeRouteKey(segment: string): ExactValue | undefined {
  if (segment.startsWith(EXTENDED)) {
    const bytes = fromBase64Url(segment.slice(EXTENDED.length))
    return bytes === undefined ? undefined : fromBytes(bytes)
  }
  if (segment === '' || !/^[A-Za-z0-9+/]+={0,2}$/.test(segment)) return undefined
  try {
    return atob(segment)
  } catch {
    return undefined
  }
}

function toBase64Url(bytes: Uint8Array): string {
  let binary = ''
  // In slices: String.fromCharCode takes its arguments on the stack.
  for (let k = 0; k < bytes.length; k += 8192) binary += String.fromCharCode(...bytes.subarray(k, k + 8192))
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

function fromBase64Url(text: string): Uint8Array | undefined {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return undefined
  try {
    const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'))
    return Uint8Array.from(binary, (ch) => ch.charCodeAt(0))
  } catch {
    return undefined
  }
}
