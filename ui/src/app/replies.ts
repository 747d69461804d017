// Readers of the replies the "/exact" route gives (see exact.ts): each takes
// the reply's `data` as it came and answers undefined when it has another
// shape, so a caller changes nothing on a reply it cannot read.
import { parseExact, type ExactValue } from './exact'

export interface ScanReply {
  cursor: string // where the next scan goes on; "0" after the last batch
  values: unknown[] // the batch, read further by what it holds
}

// The reply of SCAN, HSCAN, SSCAN or ZSCAN: ["<next cursor>", [value, ...]],
// the cursor written in decimal digits.
export function readScanReply(data: unknown): ScanReply | undefined {
  if (!Array.isArray(data) || data.length !== 2) return undefined
  const [cursor, values]: unknown[] = data
  if (typeof cursor !== 'string' || !/^\d+$/.test(cursor) || !Array.isArray(values)) return undefined
  return { cursor, values }
}

// An array of byte strings (a batch of keys or members, LRANGE's reply), or
// undefined when one of them is something else: taken whole or not at all.
export function readExactValues(data: unknown): ExactValue[] | undefined {
  if (!Array.isArray(data)) return undefined
  const out = new Array<ExactValue>(data.length)
  for (let i = 0; i < data.length; i++) {
    const value = parseExact(data[i])
    if (value === undefined) return undefined
    out[i] = value
  }
  return out
}

// An integer reply as a number: integers come as numbers, or as decimal
// text beyond 2^53.
export function replyNumber(data: unknown): number | undefined {
  if (typeof data === 'number') return data
  if (typeof data === 'string' && /^-?\d+$/.test(data)) return Number(data)
  return undefined
}
