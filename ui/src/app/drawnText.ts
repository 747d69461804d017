// What is drawn of a name or value that may be huge.
//
// A key name, field, member or INFO value can be many megabytes. Drawing
// all of it (a text node of 10 MB, a tooltip holding it) freezes the page's
// layout for seconds and costs gigabytes, yet nobody reads past the first
// screenful. So a text drawn in a tree row, a table cell or a status card
// is cut at DRAW_LIMIT characters, and the full length is drawn beside it.
// Only the drawing is cut: the page keeps, and sends back, the exact value.
//
// The cut never converts more than it draws: a value's display text is made
// from its first characters or bytes only, so cutting a 50 MB value costs
// about as much as drawing a short one (plus counting its UTF-8 bytes).
import { displayText, toBytes, type ExactValue } from './exact'

export const DRAW_LIMIT = 512

// Drawn right after a cut text, inside the box that clips it: a clipped
// box shows its own ellipsis in its place, so the mark is never doubled.
export const CUT_MARK = '…'

export interface Drawn {
  text: string // what is drawn: the whole text, or its first DRAW_LIMIT characters
  bytes: number | null // when cut, the whole value's length in bytes; null when whole
}

// A text as it is drawn (already the display text of what it stands for).
export function drawnString(text: string, limit = DRAW_LIMIT): Drawn {
  if (text.length <= limit) return { text, bytes: null }
  return { text: headOf(text, limit), bytes: utf8Length(text) }
}

// The display text of an exact value (see `displayText`), cut when long.
export function drawnValue(value: ExactValue, limit = DRAW_LIMIT): Drawn {
  if (typeof value === 'string') {
    if (value.length <= limit) return cutEscaped(displayText(value), limit, value)
    // Escapes only lengthen the text, so the first `limit` characters are enough.
    return { text: headOf(displayText(headOf(value, limit)), limit), bytes: utf8Length(value) }
  }
  const total = base64Length(value.b64)
  // Each drawn character comes from at most three bytes, and a sequence at
  // the cut may be split: a few bytes more than three times the limit are
  // enough.
  const wanted = 3 * limit + 8
  if (total <= wanted) return cutEscaped(displayText(value), limit, value)
  const head = value.b64.slice(0, Math.ceil(wanted / 3) * 4)
  return { text: headOf(displayText({ b64: head }), limit), bytes: total }
}

// Escapes can lengthen a short value past the limit.
function cutEscaped(text: string, limit: number, value: ExactValue): Drawn {
  if (text.length <= limit) return { text, bytes: null }
  return { text: headOf(text, limit), bytes: typeof value === 'string' ? utf8Length(value) : toBytes(value).length }
}

// The first `limit` UTF-16 units of a text, one fewer when the cut would
// split a surrogate pair.
function headOf(text: string, limit: number): string {
  if (text.length <= limit) return text
  const last = text.charCodeAt(limit - 1)
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit)
}

// Bytes of a text's UTF-8 form, without making it. A lone surrogate counts
// as the three bytes of the replacement character it would become.
export function utf8Length(text: string): number {
  let bytes = 0
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c < 0x80) bytes += 1
    else if (c < 0x800) bytes += 2
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1)
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4
        i++
      } else bytes += 3
    } else bytes += 3
  }
  return bytes
}

function base64Length(b64: string): number {
  const padding = b64.endsWith('==') ? 2 : b64.endsWith('=') ? 1 : 0
  return (b64.length / 4) * 3 - padding
}
