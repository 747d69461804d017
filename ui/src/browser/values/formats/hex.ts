// Bytes as hex, sixteen a line, and back. Offsets and the printable column
// are drawn beside the lines (the editor's gutter and line ends), not kept
// in the text, so an edit of the text is an edit of the bytes alone.
export const BYTES_PER_LINE = 16

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'))

export function toHexLines(bytes: Uint8Array): string {
  const lines: string[] = []
  for (let at = 0; at < bytes.length; at += BYTES_PER_LINE) {
    const end = Math.min(at + BYTES_PER_LINE, bytes.length)
    const line: string[] = []
    for (let i = at; i < end; i++) line.push(HEX[bytes[i]])
    lines.push(line.join(' '))
  }
  return lines.join('\n')
}

// Hex digit pairs with any white space between them. Raises an Error
// naming the first character that is not a hex digit, or an odd count.
export function fromHex(text: string): Uint8Array {
  const digits = text.replace(/\s+/g, '')
  const bad = digits.search(/[^0-9a-fA-F]/)
  if (bad >= 0) throw new Error(`"${digits[bad]}" is not a hex digit`)
  if (digits.length % 2 !== 0) throw new Error('an odd number of hex digits')
  const out = new Uint8Array(digits.length / 2)
  for (let i = 0; i < out.length; i++) out[i] = Number.parseInt(digits.slice(2 * i, 2 * i + 2), 16)
  return out
}

// The printable column of one line of hex: ASCII as it is, anything else
// a point.
export function printable(line: string): string {
  let out = ''
  for (const pair of line.trim().split(/\s+/)) {
    if (!/^[0-9a-fA-F]{2}$/.test(pair)) continue
    const b = Number.parseInt(pair, 16)
    out += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.'
  }
  return out
}

export function offsetText(line: number): string {
  return ((line - 1) * BYTES_PER_LINE).toString(16).padStart(8, '0')
}
