import { describe, expect, it } from 'vitest'
import { exactEqual, toBase64, type ExactValue } from './exact'
import { decodeRouteKey, encodeRouteKey } from './routeKey'

function roundTrip(key: ExactValue): ExactValue | undefined {
  const segment = encodeRouteKey(key)
  // Whatever the key, the form must stay one path segment.
  expect(segment).not.toMatch(/[/?#%\s]/)
  expect(segment).not.toBe('')
  return decodeRouteKey(segment)
}

const raw = (...bytes: number[]): ExactValue => ({ b64: toBase64(Uint8Array.from(bytes)) })

describe('route key codec', () => {
  it('carries every single byte value and all of them at once', () => {
    const all: number[] = []
    for (let b = 0; b < 256; b++) {
      all.push(b)
      const back = roundTrip(raw(b))
      expect(back !== undefined && exactEqual(back, raw(b))).toBe(true)
    }
    const back = roundTrip(raw(...all))
    expect(back).toEqual(raw(...all))
  })

  it('writes the plain base64 form for ASCII keys whenever it fits in a segment', () => {
    expect(encodeRouteKey('user:1')).toBe('dXNlcjox')
    expect(encodeRouteKey('a')).toBe('YQ==')
    // Non-ASCII text travels as its UTF-8 bytes.
    expect(encodeRouteKey('caf\u00e9')).toBe('~Y2Fmw6k')
  })

  it('reads routes written as btoa of the key', () => {
    for (const key of ['user:1', 'a b', '\u00ff\u0000x', 'x+y=z', 'caf\u00e9']) {
      expect(decodeRouteKey(btoa(key))).toBe(key)
    }
  })

  it.each<[string, ExactValue, string | undefined]>([
    ['base64 holding "/"', '???', '~Pz8_'],
    ['a character above U+00FF', '\u952e', '~6ZSu'],
    ['mixed scripts', 'user:\u5f20\u4e09:profile', undefined],
    ['an astral character', 'emoji:\u{1F600}', undefined],
    ['a line break', 'a\nb', undefined],
    ['bytes that are not UTF-8', raw(0xff, 0x00), '~_wA'],
    ['the empty key', '', '~'],
  ])('carries a key with %s exactly', (_name, key, segment) => {
    if (segment !== undefined) expect(encodeRouteKey(key)).toBe(segment)
    expect(roundTrip(key)).toEqual(key)
  })

  it('round-trips long keys', () => {
    const key = '\u4e2d/'.repeat(20000)
    expect(roundTrip(key)).toBe(key)
  })

  it.each([
    ['', 'empty segment'],
    ['not base64!', 'characters outside base64'],
    ['YQ===', 'too much padding'],
    ['~@@', 'characters outside base64url'],
    ['~A', 'an impossible length'],
  ])('refuses %j (%s)', (segment) => {
    expect(decodeRouteKey(segment)).toBeUndefined()
  })
})
