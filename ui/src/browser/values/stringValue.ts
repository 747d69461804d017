// A string value as the string view shows it: cut when large, offered for
// editing only up to a size, and named when downloaded.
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

// The text shown for a value: UTF-8 text as it is, other bytes written as
// \xNN; a truncated view shows the first characters and "..." after them,
// even when nothing was cut (the memory usage counts more than the bytes).
export function shownText(value: ExactValue, truncated: boolean): string {
  const text = typeof value === 'string' ? value : displayText(value)
  return truncated ? text.slice(0, TRUNCATE_AT) + '...' : text
}

// File name for a downloaded value: the key's text with the characters that
// file systems refuse replaced.
export function downloadName(key: ExactValue, value: ExactValue): string {
  const base = displayText(key).replace(/[\\/:*?"<>|\x00-\x1f]/g, '_').replace(/^\.+/, '').slice(0, 120) || 'value'
  return base + (typeof value === 'string' ? '.txt' : '.bin')
}
