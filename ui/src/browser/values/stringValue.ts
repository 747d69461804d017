// A string value as the string view shows it: cut when large, offered for
// editing only up to a size, and named when downloaded.
import { plainText, shownString } from '@/app/display'
import { fromBytes, toBytes, type ExactValue } from '@/app/exact'

// Values taking more memory than this on the server are shown cut.
export const TRUNCATE_AT = 1024 * 1024
// Larger values are not offered for editing: the edit field would not cope.
export const EDIT_LIMIT = 16 * 1024 * 1024

// Whether the view shows its value cut, by the memory usage the key header
// read (undefined counts as 0).
export function isTruncated(size: number | undefined): boolean {
  return (size ?? 0) > TRUNCATE_AT
}

// What a truncated view shows of a value: its first TRUNCATE_AT characters
// (bytes, for a value that is not text). The view writes "..." after them,
// even when nothing was cut (the memory usage counts more than the bytes).
export function cutValue(value: ExactValue): ExactValue {
  if (typeof value === 'string') {
    if (value.length <= TRUNCATE_AT) return value
    // Never half of a character written as two units.
    const high = value.charCodeAt(TRUNCATE_AT - 1)
    return value.slice(0, high >= 0xd800 && high <= 0xdbff ? TRUNCATE_AT - 1 : TRUNCATE_AT)
  }
  const bytes = toBytes(value)
  return bytes.length > TRUNCATE_AT ? fromBytes(bytes.subarray(0, TRUNCATE_AT)) : value
}

export const TRUNCATED_TRAILER = '...'

// The number of bytes of a value, without encoding a text value.
export function byteLength(value: ExactValue): number {
  if (typeof value !== 'string') return toBytes(value).length
  let n = 0
  for (let i = 0; i < value.length; i++) {
    const c = value.charCodeAt(i)
    if (c < 0x80) n += 1
    else if (c < 0x800) n += 2
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < value.length) {
      n += 4 // a pair: one character of four bytes
      i++
    } else n += 3
  }
  return n
}

// File name for a downloaded value: the key's text with the characters that
// file systems refuse replaced.
export function downloadName(key: ExactValue, value: ExactValue): string {
  const base = plainText(shownString(key), true).replace(/[\\/:*?"<>|\x00-\x1f]/g, '_').replace(/^\.+/, '').slice(0, 120) || 'value'
  return base + (typeof value === 'string' ? '.txt' : '.bin')
}
