// Rows of the hash, set, sorted-set and list views, built from the exact
// replies of HSCAN, SSCAN, ZSCAN and LRANGE.
//
// Elements are paired by their place in the reply's arrays, never by text
// lines: an empty field, a value holding a line break or a member that is
// not UTF-8 is one array item like any other, so every row names exactly one
// element. Each row keeps the ExactValue it received; Delete, Edit and Look
// send those values back unchanged. The text shown for them comes from
// `displayText` and is never sent.
import { parseExact, type ExactValue } from '@/app/exact'
import { readExactValues } from '@/app/replies'

// A row's key for the table: base-36 digits of a random number.
export function rowId(): string {
  return Math.random().toString(36).slice(2)
}

export interface HashRow {
  no: number // place within the batch, from 1
  key: ExactValue // the field
  value: ExactValue
  id: string
}

export interface SetRow {
  no: number
  value: ExactValue // the member
  id: string
}

export interface ZSetRow {
  no: number
  member: ExactValue
  score: string // as the server wrote it
  id: string
}

export interface ListRow {
  no: number // place on the page, from 0
  position: number // index in the list, from 0, when the page was read
  value: ExactValue
  id: string
}

// Field, value, field, value, ...; a last item without a partner is dropped.
// Undefined when an item is not a byte string: a batch is taken whole or not
// at all, so no pair can slip.
export function hashRows(batch: readonly unknown[]): HashRow[] | undefined {
  const items = readExactValues(batch)
  if (items === undefined) return undefined
  const rows: HashRow[] = []
  for (let i = 0; i + 1 < items.length; i += 2) {
    rows.push({ no: rows.length + 1, key: items[i], value: items[i + 1], id: rowId() })
  }
  return rows
}

export function setRows(batch: readonly unknown[]): SetRow[] | undefined {
  return readExactValues(batch)?.map((value, i) => ({ no: i + 1, value, id: rowId() }))
}

// Member, score, member, score, ... in the reply's order (not sorted).
// A score arrives as text, or as a double in the newer protocol.
export function zsetRows(items: readonly unknown[]): ZSetRow[] | undefined {
  const rows: ZSetRow[] = []
  for (let i = 0; i + 1 < items.length; i += 2) {
    const member = parseExact(items[i])
    const score = scoreText(items[i + 1])
    if (member === undefined || score === undefined) return undefined
    rows.push({ no: rows.length + 1, member, score, id: rowId() })
  }
  return rows
}

function scoreText(value: unknown): string | undefined {
  if (typeof value === 'string') return value
  if (typeof value === 'number') return String(value)
  if (typeof value === 'object' && value !== null && 'double' in value) {
    const text: unknown = (value as { double: unknown }).double
    return typeof text === 'string' ? text : undefined
  }
  return undefined
}

// ---- list pages ----

// Index of the first element of a page (pages count from 1).
export function pageStart(page: number, pageSize: number): number {
  return (page - 1) * pageSize
}

// LRANGE's inclusive stop for a page.
export function pageStop(page: number, pageSize: number): number {
  return page * pageSize - 1
}

export function pageCount(itemCount: number, pageSize: number): number {
  return Math.ceil(itemCount / pageSize)
}

export function listRows(items: readonly ExactValue[], page: number, pageSize: number): ListRow[] {
  const start = pageStart(page, pageSize)
  return items.map((value, no) => ({ no, position: start + no, value, id: rowId() }))
}
