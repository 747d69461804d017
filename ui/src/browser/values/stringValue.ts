// A string value as the string view shows it: cut when large, offered for
// editing only up to a size, and named when downloaded.
import { plainText, shownByteLength } from '@/app/display'
import { drawnValue } from '@/app/drawnText'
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

// The value's length in bytes, without making its bytes.
export function byteLength(value: ExactValue): number {
  if (typeof value !== 'string') {
    const padding = value.b64.endsWith('==') ? 2 : value.b64.endsWith('=') ? 1 : 0
    return (value.b64.length / 4) * 3 - padding
  }
  return shownByteLength(value)
}

// Whether the view shows its value cut: by the memory usage the key header
// read, and in any case by the bytes the page holds, so a server that
// under-reports its memory can't have megabytes put into the text field.
export function isCut(size: number | undefined, value: ExactValue): boolean {
  if (isTruncated(size)) return true
  // Each character is at least one byte: a long text needs no counting.
  return (typeof value === 'string' && value.length > TRUNCATE_AT) || byteLength(value) > TRUNCATE_AT
}

// What a truncated view shows of a value: its first TRUNCATE_AT characters
// (bytes, for a value that is not text). The view writes "..." after them,
// even when nothing was cut (the memory usage counts more than the bytes).
// Only what is shown is converted.
export function cutValue(value: ExactValue): ExactValue {
  if (typeof value === 'string') {
    if (value.length <= TRUNCATE_AT) return value
    // Never half of a character written as two units.
    const high = value.charCodeAt(TRUNCATE_AT - 1)
    return value.slice(0, high >= 0xd800 && high <= 0xdbff ? TRUNCATE_AT - 1 : TRUNCATE_AT)
  }
  if (byteLength(value) <= TRUNCATE_AT) return value
  const head = toBytes({ b64: value.b64.slice(0, Math.ceil(TRUNCATE_AT / 3) * 4) })
  return fromBytes(head.subarray(0, TRUNCATE_AT))
}

export const TRUNCATED_TRAILER = '...'

// Linux file names take 255 bytes; the extension takes 4 of them.
export const NAME_BYTES = 255 - 4

// File name for a downloaded value: the key's text with the characters that
// file systems refuse replaced, cut to NAME_BYTES bytes of UTF-8 on a
// character boundary.
export function downloadName(key: ExactValue, value: ExactValue): string {
  // Bytes that are not text are written as their escapes, as the page
  // draws them; only the first characters of a long name are converted.
  const text = plainText(drawnValue(key, NAME_BYTES).text, true)
  const base = cutToBytes(text.replace(/[\\/:*?"<>|\x00-\x1f]/g, '_').replace(/^\.+/, ''), NAME_BYTES) || 'value'
  return base + (typeof value === 'string' ? '.txt' : '.bin')
}

function cutToBytes(text: string, max: number): string {
  let bytes = 0
  let end = 0
  for (const ch of text) {
    bytes += shownByteLength(ch)
    if (bytes > max) break
    end += ch.length
  }
  return text.slice(0, end)
}
