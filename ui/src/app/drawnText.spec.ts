import { describe, expect, it } from 'vitest'
import { shownByteLength, shownString, shownToBytes } from './display'
import { drawnShown, drawnValue, DRAW_LIMIT } from './drawnText'
import { toBase64, toBytes } from './exact'

const bytes = (...b: number[]) => ({ b64: toBase64(Uint8Array.from(b)) })
const raw = (b: Uint8Array) => ({ b64: toBase64(b) })

describe('what is drawn of a long name or value', () => {
  it.each([
    ['short text', 'user:1'],
    ['text of exactly the limit', 'a'.repeat(DRAW_LIMIT)],
    ['bytes that are not UTF-8', bytes(0x61, 0xff, 0x62)],
    ['an empty name', ''],
  ])('draws %s whole, as its shown string', (_name, value) => {
    expect(drawnValue(value)).toEqual({ text: shownString(value), bytes: null })
  })

  it.each([
    ['long text', 'é'.repeat(5_000_000)],
    ['long text with line breaks', 'a\n'.repeat(300)],
    ['long bytes that are not UTF-8', raw(new Uint8Array(300_000).fill(0xff))],
    ['long bytes, mostly text', raw(Uint8Array.from([...new TextEncoder().encode('键'.repeat(1000)), 0xff]))],
    // A sequence split where the head is cut must not turn into escapes.
    ['3-byte characters across the head', raw(new TextEncoder().encode('x' + '键'.repeat(3000)))],
    ['pairs and bytes mixed', raw(Uint8Array.from(Array.from({ length: 4000 }, (_, i) => [0xf0, 0x9f, 0x98, 0x80, 0xfe][i % 5])))],
  ])('cuts %s to the first units of its shown string, with its length in bytes', (_name, value) => {
    const drawn = drawnValue(value)
    expect(drawn.bytes).toBe(toBytes(value).length)
    expect(drawn.text.length).toBeLessThanOrEqual(DRAW_LIMIT)
    expect(drawn.text.length).toBeGreaterThanOrEqual(DRAW_LIMIT - 1)
    expect(shownString(value).startsWith(drawn.text)).toBe(true)
  })

  it('never splits a surrogate pair, and counts an escape as its one byte', () => {
    const text = 'a' + '😀'.repeat(DRAW_LIMIT)
    expect(drawnShown(text)).toEqual({ text: 'a' + '😀'.repeat((DRAW_LIMIT - 2) / 2), bytes: 1 + 4 * DRAW_LIMIT })
    const escapes = '\udcfe'.repeat(2000)
    expect(drawnShown(escapes)).toEqual({ text: '\udcfe'.repeat(DRAW_LIMIT), bytes: 2000 })
  })

  it.each(['', 'abc', 'é', '键', '😀', 'a\ud800b', 'x\udcffy', '😀\udcff', '\udc00\udd00', 'x'.repeat(1000) + '𝄞'])(
    'counts the bytes a shown string stands for: %j',
    (text) => {
      expect(shownByteLength(text)).toBe(shownToBytes(text).length)
    },
  )
})
