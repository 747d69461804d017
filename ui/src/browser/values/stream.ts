// A stream's entries and consumer groups as the stream view shows them,
// read from the exact replies of XREVRANGE, XINFO GROUPS and XINFO
// CONSUMERS. Field names and values keep their exact bytes; IDs are
// "<ms>-<seq>" text.
import { parseExact, type ExactValue } from '@/app/exact'
import { replyNumber } from '@/app/replies'

export interface StreamEntry {
  id: string
  fields: [ExactValue, ExactValue][]
}

// [[id, [field, value, ...]], ...]; undefined for any other shape.
export function readEntries(data: unknown): StreamEntry[] | undefined {
  if (!Array.isArray(data)) return undefined
  const out: StreamEntry[] = []
  for (const item of data) {
    if (!Array.isArray(item) || item.length !== 2 || typeof item[0] !== 'string' || !Array.isArray(item[1])) return undefined
    const flat: unknown[] = item[1]
    const fields: [ExactValue, ExactValue][] = []
    for (let i = 0; i + 1 < flat.length; i += 2) {
      const field = parseExact(flat[i])
      const value = parseExact(flat[i + 1])
      if (field === undefined || value === undefined) return undefined
      fields.push([field, value])
    }
    out.push({ id: item[0], fields })
  }
  return out
}

// The end of the next page of XREVRANGE: just before the oldest entry
// shown (an exclusive range).
export function before(id: string): string {
  return '(' + id
}

// One record of XINFO: a flat array of names and values (RESP2) or a map
// (RESP3).
function readRecord(item: unknown): Map<string, unknown> | undefined {
  const flat: unknown = typeof item === 'object' && item !== null && !Array.isArray(item) && 'map' in item ? (item as { map: unknown }).map : item
  if (!Array.isArray(flat)) return undefined
  const out = new Map<string, unknown>()
  for (let i = 0; i + 1 < flat.length; i += 2) {
    if (typeof flat[i] === 'string') out.set(flat[i] as string, flat[i + 1])
  }
  return out
}

export interface StreamGroup {
  name: ExactValue
  consumers: number
  pending: number
  lastDeliveredId: string
  // Newer servers: entries not yet delivered to the group; null when unknown.
  lag: number | null
}

export interface StreamConsumer {
  name: ExactValue
  pending: number
  idle: number // milliseconds
}

export function readGroups(data: unknown): StreamGroup[] | undefined {
  if (!Array.isArray(data)) return undefined
  const out: StreamGroup[] = []
  for (const item of data) {
    const record = readRecord(item)
    const name = parseExact(record?.get('name'))
    const last = record?.get('last-delivered-id')
    if (record === undefined || name === undefined || typeof last !== 'string') return undefined
    out.push({
      name,
      consumers: replyNumber(record.get('consumers')) ?? 0,
      pending: replyNumber(record.get('pending')) ?? 0,
      lastDeliveredId: last,
      lag: replyNumber(record.get('lag')) ?? null,
    })
  }
  return out
}

export function readConsumers(data: unknown): StreamConsumer[] | undefined {
  if (!Array.isArray(data)) return undefined
  const out: StreamConsumer[] = []
  for (const item of data) {
    const record = readRecord(item)
    const name = parseExact(record?.get('name'))
    if (record === undefined || name === undefined) return undefined
    out.push({ name, pending: replyNumber(record.get('pending')) ?? 0, idle: replyNumber(record.get('idle')) ?? 0 })
  }
  return out
}

// An ID the user typed for XADD: "*", "<ms>", "<ms>-<seq>" or "<ms>-*".
export function isEntryId(text: string): boolean {
  return /^(\*|\d+(-(\d+|\*))?)$/.test(text)
}
