import { describe, expect, it } from 'vitest'
import { byteLength, cutValue, downloadName, isCut, isTruncated, NAME_BYTES, TRUNCATE_AT } from './stringValue'
import { toBase64, toBytes } from '@/app/exact'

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

describe('cut by the bytes the page holds too', () => {
  const big = 'v'.repeat(50 * 1024 * 1024)
  it.each([
    ['a server that says 10 bytes for a 50 MB value', 10, big, true],
    ['a 2 MB value of 3-byte characters under 1 MiB of characters', 10, '键'.repeat(700_000), true],
    ['bytes that are not UTF-8, beyond the limit', 10, { b64: 'A'.repeat(((TRUNCATE_AT + 3) / 3) * 4) }, true],
    ['a value of exactly the limit', TRUNCATE_AT, 'v'.repeat(TRUNCATE_AT), false],
    ['a short value the server says is large', TRUNCATE_AT + 1, 'abc', true],
  ])('%s: cut %s', (_name, size, value, cut) => {
    expect(isCut(size, value)).toBe(cut)
  })

  it('shows only the first characters or bytes, converting no more of a value than that', () => {
    expect(cutValue(big)).toHaveLength(TRUNCATE_AT)
    const bytes = { b64: toBase64(new Uint8Array(TRUNCATE_AT + 3000).fill(0xff)) }
    const cut = toBytes(cutValue(bytes))
    expect([cut.length, cut.every((b) => b === 0xff)]).toEqual([TRUNCATE_AT, true])
  })
})

describe('download name', () => {
  const bytes = (name: string) => new TextEncoder().encode(name).length
  it.each([
    ['a plain key', 'user:1', 'user_1.txt'],
    ['leading dots', '..secret', 'secret.txt'],
    ['an empty key', '', 'value.txt'],
  ])('%s', (_name, key, name) => {
    expect(downloadName(key, 'v')).toBe(name)
  })

  it.each([
    ['120 CJK characters', '键'.repeat(120)],
    ['emoji past the cut', 'a'.repeat(NAME_BYTES - 2) + '😀😀'],
    ['a 10 MB name', 'n'.repeat(10_000_000)],
  ])('stays within 255 bytes on a character boundary: %s', (_name, key) => {
    const name = downloadName(key, { b64: '/w==' })
    expect(bytes(name)).toBeLessThanOrEqual(255)
    expect(name.endsWith('.bin')).toBe(true)
    const base = name.slice(0, -4)
    expect(key.startsWith(base)).toBe(true)
    expect(base).not.toMatch(/[\ud800-\udbff]$/)
  })
})
