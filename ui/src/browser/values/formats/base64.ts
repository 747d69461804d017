// Bytes as base64 (the standard alphabet, padded), in lines of 76, and
// back, strictly: one text for each byte string.
import { toBase64 } from '@/app/exact'

const LINE = 76

export function toBase64Lines(bytes: Uint8Array): string {
  const text = toBase64(bytes)
  if (text.length <= LINE) return text
  const lines: string[] = []
  for (let at = 0; at < text.length; at += LINE) lines.push(text.slice(at, at + LINE))
  return lines.join('\n')
}

export function fromBase64Text(text: string): Uint8Array {
  const compact = text.replace(/\s+/g, '')
  if (compact.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(compact)) throw new Error('not base64')
  const binary = atob(compact)
  const out = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i)
  // Bits past the last byte must be zero, or two texts would mean one value.
  if (toBase64(out) !== compact) throw new Error('not base64')
  return out
}
