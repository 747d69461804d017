import { describe, expect, it } from 'vitest'
import { decodeRouteKey, encodeRouteKey } from './routeKey'

function roundTrip(key: string): string | undefined {
  const segment = encodeRouteKey(key)
  // Whatever the key, the form must stay one path segment.
  expect(segment).not.toMatch(/[/?#%\s]/)
  expect(segment).not.toBe('')
  return decodeRouteKey(segment)
}

describe('route key codec', () => {
  it('carries every single byte value and all of them at once', () => {
    const all: string[] = []
    for (let b = 0; b < 256; b++) {
      const key = String.fromCharCode(b)
      all.push(key)
      expect(roundTrip(key)).toBe(key)
    }
    expect(roundTrip(all.join(''))).toBe(all.join(''))
  })

  it('writes the plain base64 form whenever it fits in a segment', () => {
    expect(encodeRouteKey('user:1')).toBe('dXNlcjox')
    expect(encodeRouteKey('a')).toBe('YQ==')
    expect(encodeRouteKey('caf\u00e9')).toBe(btoa('caf\u00e9'))
  })

  it('reads routes written as btoa of the key', () => {
    for (const key of ['user:1', 'a b', '\u00ff\u0000x', 'x+y=z']) {
      expect(decodeRouteKey(btoa(key))).toBe(key)
    }
  })

  it.each([
    ['base64 holding "/"', '???', '~Pz8_'],
    ['base64 holding "/" in a longer key', 'ab?\u00ff', undefined],
    ['a character above U+00FF', '\u952e', '~6ZSu'],
    ['mixed scripts', 'user:\u5f20\u4e09:profile', undefined],
    ['an astral character', 'emoji:\u{1F600}', undefined],
    ['a lone high surrogate', 'bad\ud800', undefined],
    ['a lone low surrogate first', '\udc00x', undefined],
    ['the empty key', '', '~'],
  ])('carries a key with %s exactly', (_name, key, segment) => {
    if (segment !== undefined) expect(encodeRouteKey(key)).toBe(segment)
    expect(encodeRouteKey(key).startsWith('~') || !btoa(key).includes('/')).toBe(true)
    expect(roundTrip(key)).toBe(key)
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
    ['~gA', 'a stray continuation byte'],
    ['~4g', 'a truncated sequence'],
    ['~A', 'an impossible length'],
  ])('refuses %j (%s)', (segment) => {
    expect(decodeRouteKey(segment)).toBeUndefined()
  })
})
