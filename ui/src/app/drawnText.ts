// What is drawn of a name or value that may be huge.
//
// A key name, field, member or INFO value can be many megabytes. Drawing
// all of it (a text node of 10 MB, a tooltip holding it) freezes the page's
// layout for seconds and costs gigabytes, yet nobody reads past the first
// screenful. So a text drawn in a tree row, a table cell, the key header or
// a status card is cut at DRAW_LIMIT units of its shown string (display.ts),
// and the full length in bytes is drawn beside it. Only the drawing is cut:
// the page keeps, and sends back, the exact value.
//
// The cut never converts more than it draws: the shown string of a huge
// value is made from its first bytes only, so cutting a 50 MB value costs
// about as much as drawing a short one (plus counting its bytes). What is
// kept is still a shown string, so ExactText draws its marks as marks.
import { shownByteLength, shownBytes, shownString } from './display'
import { toBytes, type ExactValue } from './exact'

export const DRAW_LIMIT = 512

// Drawn right after a cut text, inside the box that clips it: a clipped
// box shows its own ellipsis in its place, so the mark is never doubled.
export const CUT_MARK = '…'

export interface Drawn {
  text: string // a shown string: the whole one, or its first DRAW_LIMIT units
  bytes: number | null // when cut, the whole value's length in bytes; null when whole
}

// A shown string as it is drawn.
export function drawnShown(text: string, limit = DRAW_LIMIT): Drawn {
  if (text.length <= limit) return { text, bytes: null }
  return { text: headOf(text, limit), bytes: shownByteLength(text) }
}

// The shown string of an exact value, cut when long.
export function drawnValue(value: ExactValue, limit = DRAW_LIMIT): Drawn {
  if (typeof value === 'string') return drawnShown(value, limit)
  const total = base64Length(value.b64)
  // Each unit of a shown string comes from at most three bytes (an escape
  // from one, a character from one to three, a pair from four). The bytes
  // before the last four decode as they do in the whole value, since no
  // sequence is longer, so `wanted` bytes give at least `limit` true units.
  const wanted = 3 * limit + 4
  if (total <= wanted) return drawnShown(shownString(value), limit)
  const head = shownBytes(toBytes({ b64: value.b64.slice(0, Math.ceil(wanted / 3) * 4) }))
  return { text: headOf(head, limit), bytes: total }
}

// The first `limit` UTF-16 units of a text, one fewer when the cut would
// split a surrogate pair.
function headOf(text: string, limit: number): string {
  if (text.length <= limit) return text
  const last = text.charCodeAt(limit - 1)
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit)
}

function base64Length(b64: string): number {
  const padding = b64.endsWith('==') ? 2 : b64.endsWith('=') ? 1 : 0
  return (b64.length / 4) * 3 - padding
}
