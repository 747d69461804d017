// The elements of a hash, set, sorted set or list as their views show them,
// one table row each, read from the exact replies of HSCAN, SSCAN, ZSCAN
// and LRANGE.
//
// Fields and values, members and scores are paired by their place in the
// reply's arrays, never by text lines: an empty field, a value holding a
// line break or a member that is not UTF-8 is one array entry like any
// other, so every row stands for exactly one element. Each element keeps the
// ExactValue it received; Delete, Edit and Look send those values back
// unchanged. What is drawn of them is their shown string (display.ts), and
// is never sent.
import { parseExact, type ExactValue } from '@/app/exact'
import { readExactValues } from '@/app/replies'

// A row's key for the table: base-36 digits of a random number.
export function rowId(): string {
  return Math.random().toString(36).slice(2)
}

export interface HashElement {
  no: number // place within the batch, from 1
  key: ExactValue // the field
  value: ExactValue
  id: string
}

export interface SetElement {
  no: number
  value: ExactValue // the member
  id: string
}

export interface ZSetElement {
  no: number
  member: ExactValue
  score: string // as the server wrote it
  id: string
}

export interface ListElement {
  no: number // place on the page, from 0
  position: number // index in the list, from 0, when the page was read
  value: ExactValue
  id: string
}

// Field, value, field, value, ...; a last entry without a partner is
// dropped. Undefined when an entry is not a byte string: a batch is taken
// whole or not at all, so no pair can slip.
export function hashElements(batch: readonly unknown[]): HashElement[] | undefined {
  const values = readExactValues(batch)
  if (values === undefined) return undefined
  const out: HashElement[] = []
  for (let i = 0; i + 1 < values.length; i += 2) {
    out.push({ no: out.length + 1, key: values[i], value: values[i + 1], id: rowId() })
  }
  return out
}

export function setElements(batch: readonly unknown[]): SetElement[] | undefined {
  return readExactValues(batch)?.map((value, i) => ({ no: i + 1, value, id: rowId() }))
}

// Member, score, member, score, ... in the reply's order (not sorted).
// A score arrives as text, or as a double in the newer protocol.
export function zsetElements(batch: readonly unknown[]): ZSetElement[] | undefined {
  const out: ZSetElement[] = []
  for (let i = 0; i + 1 < batch.length; i += 2) {
    const member = parseExact(batch[i])
    const score = scoreText(batch[i + 1])
    if (member === undefined || score === undefined) return undefined
    out.push({ no: out.length + 1, member, score, id: rowId() })
  }
  return out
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

export function pageCount(length: number, pageSize: number): number {
  return Math.ceil(length / pageSize)
}

export function listElements(values: readonly ExactValue[], page: number, pageSize: number): ListElement[] {
  const start = pageStart(page, pageSize)
  return values.map((value, no) => ({ no, position: start + no, value, id: rowId() }))
}
