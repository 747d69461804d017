// MessagePack shown as JSON, and JSON written back as MessagePack.
//
// What JSON can't hold exactly is still shown: 64-bit integers as their
// digits, binary as {"$bin": base64}, extension types as {"$ext": type,
// "data": base64}, timestamps as their ISO text. Such a value is read only:
// a value may be edited only when its JSON, encoded again, gives exactly
// the original bytes, so an unchanged field is never rewritten in another
// form (a float 1.0 as an integer 1, a 64-bit integer rounded).
import { decode, encode, ExtData } from '@msgpack/msgpack'
import { toBase64 } from '@/app/exact'
import { bytesEqual } from '@/app/exact'

// Decodes a value whose whole input is one MessagePack map or array.
export function decodeMsgpack(bytes: Uint8Array): unknown {
  const first = bytes[0]
  const container = (first >= 0x80 && first <= 0x9f) || (first >= 0xdc && first <= 0xdf)
  if (bytes.length === 0 || !container) throw new Error('not a MessagePack map or array')
  return decode(bytes, { useBigInt64: true })
}

export function msgpackJson(value: unknown): string {
  const out: string[] = []
  write(value, 0, out)
  return out.join('')
}

// Whether JSON of the decoded value encodes back to exactly these bytes.
export function msgpackEditable(bytes: Uint8Array, json: string): boolean {
  try {
    return bytesEqual(encodeMsgpackJson(json), bytes)
  } catch {
    return false
  }
}

export function encodeMsgpackJson(json: string): Uint8Array {
  return encode(JSON.parse(json))
}

function write(value: unknown, depth: number, out: string[]): void {
  const pad = '\n' + '  '.repeat(depth + 1)
  const end = '\n' + '  '.repeat(depth)
  if (value === null || value === undefined) out.push('null')
  else if (typeof value === 'bigint') out.push(value.toString())
  else if (typeof value === 'number') out.push(Number.isFinite(value) ? String(value) : JSON.stringify(String(value)))
  else if (typeof value === 'string' || typeof value === 'boolean') out.push(JSON.stringify(value))
  else if (value instanceof Uint8Array) out.push(`{"$bin": ${JSON.stringify(toBase64(value))}}`)
  else if (value instanceof Date) out.push(JSON.stringify(value.toISOString()))
  else if (value instanceof ExtData) {
    const data = value.data instanceof Uint8Array ? value.data : new Uint8Array(0)
    out.push(`{"$ext": ${value.type}, "data": ${JSON.stringify(toBase64(data))}}`)
  } else if (Array.isArray(value)) {
    if (value.length === 0) return void out.push('[]')
    out.push('[')
    value.forEach((item, i) => {
      out.push(i === 0 ? pad : ',' + pad)
      write(item, depth + 1, out)
    })
    out.push(end, ']')
  } else if (value instanceof Map) {
    write(Object.fromEntries(value), depth, out)
  } else if (typeof value === 'object') {
    const entries = Object.entries(value)
    if (entries.length === 0) return void out.push('{}')
    out.push('{')
    entries.forEach(([k, item], i) => {
      out.push(i === 0 ? pad : ',' + pad, JSON.stringify(k), ': ')
      write(item, depth + 1, out)
    })
    out.push(end, '}')
  } else out.push('null')
}
