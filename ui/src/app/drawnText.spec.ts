import { describe, expect, it } from 'vitest'
import { drawnString, drawnValue, utf8Length, DRAW_LIMIT } from './drawnText'
import { displayText, toBase64, toBytes } from './exact'

const bytes = (...b: number[]) => ({ b64: toBase64(Uint8Array.from(b)) })

describe('what is drawn of a long name or value', () => {
  it.each([
    ['short text', 'user:1'],
    ['text of exactly the limit', 'a'.repeat(DRAW_LIMIT)],
    ['bytes that are not UTF-8', bytes(0x61, 0xff, 0x62)],
    ['an empty name', ''],
  ])('draws %s whole', (_name, value) => {
    expect(drawnValue(value)).toEqual({ text: displayText(value), bytes: null })
  })

  it.each([
    ['long text', 'é'.repeat(5_000_000)],
    ['long text with line breaks', 'a\n'.repeat(300)],
    ['long bytes that are not UTF-8', { b64: toBase64(new Uint8Array(300_000).fill(0xff)) }],
    ['long bytes, mostly text', { b64: toBase64(Uint8Array.from([...new TextEncoder().encode('键'.repeat(1000)), 0xff])) }],
  ])('cuts %s to the first characters of its display text, with its length in bytes', (_name, value) => {
    const drawn = drawnValue(value)
    expect(drawn.bytes).toBe(toBytes(value).length)
    expect(drawn.text.length).toBeLessThanOrEqual(DRAW_LIMIT)
    expect(drawn.text.length).toBeGreaterThan(DRAW_LIMIT - 4)
    expect(displayText(value).startsWith(drawn.text)).toBe(true)
  })

  it('never splits a surrogate pair', () => {
    const text = 'a' + '😀'.repeat(DRAW_LIMIT)
    const drawn = drawnString(text)
    expect(drawn.text).toBe('a' + '😀'.repeat((DRAW_LIMIT - 2) / 2))
    expect(drawn.bytes).toBe(1 + 4 * DRAW_LIMIT)
  })

  it.each(['', 'abc', 'é', '键', '😀', 'a\ud800b', 'x'.repeat(1000) + '𝄞'])('counts the UTF-8 bytes of %j', (text) => {
    expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length)
  })
})
