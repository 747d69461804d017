// A string value as the string view shows it: cut when large, offered for
// editing only up to a size, and named when downloaded.
import { drawnValue, utf8Length } from '@/app/drawnText'
import { displayText, type ExactValue } from '@/app/exact'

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
export function valueBytes(value: ExactValue): number {
  if (typeof value !== 'string') {
    const padding = value.b64.endsWith('==') ? 2 : value.b64.endsWith('=') ? 1 : 0
    return (value.b64.length / 4) * 3 - padding
  }
  // Each character is at least one byte: a long text needs no counting.
  return value.length > TRUNCATE_AT ? value.length : utf8Length(value)
}

// Whether the view shows its value cut: by the memory usage the key header
// read, and in any case by the bytes the page holds, so a server that
// under-reports its memory can't have megabytes put into the text field.
export function isCut(size: number | undefined, value: ExactValue): boolean {
  return isTruncated(size) || valueBytes(value) > TRUNCATE_AT
}

// The text shown for a value: UTF-8 text as it is, other bytes written as
// \xNN; a truncated view shows the first characters and "..." after them,
// even when nothing was cut (the memory usage counts more than the bytes).
// Only what is shown is converted.
export function shownText(value: ExactValue, truncated: boolean): string {
  if (!truncated) return typeof value === 'string' ? value : displayText(value)
  const text = typeof value === 'string' ? value.slice(0, TRUNCATE_AT) : drawnValue(value, TRUNCATE_AT).text
  return text + '...'
}

// Linux file names take 255 bytes; the extension takes 4 of them.
export const NAME_BYTES = 255 - 4

// File name for a downloaded value: the key's text with the characters that
// file systems refuse replaced, cut to NAME_BYTES bytes of UTF-8 on a
// character boundary.
export function downloadName(key: ExactValue, value: ExactValue): string {
  const text = drawnValue(key, NAME_BYTES).text
  const base = cutToBytes(text.replace(/[\\/:*?"<>|\x00-\x1f]/g, '_').replace(/^\.+/, ''), NAME_BYTES) || 'value'
  return base + (typeof value === 'string' ? '.txt' : '.bin')
}

function cutToBytes(text: string, max: number): string {
  let bytes = 0
  let end = 0
  for (const ch of text) {
    bytes += utf8Length(ch)
    if (bytes > max) break
    end += ch.length
  }
  return text.slice(0, end)
}
