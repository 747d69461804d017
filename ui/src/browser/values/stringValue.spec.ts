import { describe, expect, it } from 'vitest'
import { byteLength, cutValue, downloadName, isTruncated, TRUNCATE_AT } from './stringValue'

describe('truncation', () => {
  it.each([
    [undefined, false],
    [0, false],
    [TRUNCATE_AT, false],
    [TRUNCATE_AT + 1, true],
  ])('memory usage %s truncates: %s', (size, truncated) => {
    expect(isTruncated(size)).toBe(truncated)
  })

  it('cuts at the limit, never inside a character', () => {
    expect(cutValue('abc')).toBe('abc')
    expect(cutValue('x'.repeat(TRUNCATE_AT + 10))).toBe('x'.repeat(TRUNCATE_AT))
    expect(cutValue('x'.repeat(TRUNCATE_AT - 1) + '😀')).toBe('x'.repeat(TRUNCATE_AT - 1))
    expect(cutValue({ b64: 'Yf9i' })).toEqual({ b64: 'Yf9i' })
  })

  it('counts the bytes of text as UTF-8 does', () => {
    for (const text of ['', 'abc', 'é', '键', '😀', 'a😀é键\n']) expect(byteLength(text)).toBe(new TextEncoder().encode(text).length)
    expect(byteLength({ b64: 'Yf9i' })).toBe(3)
  })

  it('names a download by the key, bytes as their escapes', () => {
    expect(downloadName({ b64: 'YTr/Yg==' }, { b64: '/w==' })).toBe('a__xFFb.bin')
    expect(downloadName('C:\\tmp', 'text')).toBe('C__tmp.txt')
  })
})
