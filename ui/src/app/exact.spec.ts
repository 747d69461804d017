import { describe, expect, it } from 'vitest'
import {
  displayText,
  exactEqual,
  fromBytes,
  parseExact,
  segmentKey,
  splitSegments,
  toBase64,
  toBytes,
  type ExactValue,
} from './exact'

const b64 = (...bytes: number[]): ExactValue => ({ b64: toBase64(Uint8Array.from(bytes)) })

describe('toBytes / fromBytes', () => {
  it.each<[string, ExactValue, number[]]>([
    ['ascii', 'ab', [0x61, 0x62]],
    ['empty', '', []],
    ['multibyte text', 'é键', [0xc3, 0xa9, 0xe9, 0x94, 0xae]],
    ['emoji', '😀', [0xf0, 0x9f, 0x98, 0x80]],
    ['byte-order mark kept', '\ufeffx', [0xef, 0xbb, 0xbf, 0x78]],
    ['raw bytes', b64(0xff, 0x00, 0x3a), [0xff, 0x00, 0x3a]],
  ])('%s', (_name, value, bytes) => {
    expect(Array.from(toBytes(value))).toEqual(bytes)
    // Round trip: canonical form is a string exactly when the bytes are UTF-8.
    expect(toBytes(fromBytes(Uint8Array.from(bytes)))).toEqual(Uint8Array.from(bytes))
  })

  it.each<[string, number[]]>([
    ['lone continuation byte', [0x80]],
    ['overlong slash', [0xc0, 0xaf]],
    ['encoded surrogate', [0xed, 0xa0, 0x80]],
    ['past U+10FFFF', [0xf4, 0x90, 0x80, 0x80]],
    ['truncated sequence', [0xe9, 0x94]],
  ])('keeps %s as b64', (_name, bytes) => {
    expect(typeof fromBytes(Uint8Array.from(bytes))).toBe('object')
  })
})

describe('parseExact', () => {
  it.each<[unknown, ExactValue | undefined]>([
    ['k', 'k'],
    [{ b64: '/w==' }, { b64: '/w==' }],
    [{ b64: '' }, { b64: '' }],
    [{ b64: '/w=' }, undefined],
    [{ b64: 'a-b_' }, undefined],
    [{ b64: 5 }, undefined],
    [null, undefined],
    [7, undefined],
    [['k'], undefined],
  ])('%j', (wire, expected) => {
    expect(parseExact(wire)).toEqual(expected)
  })
})

describe('exactEqual', () => {
  it('compares bytes whatever the form', () => {
    expect(exactEqual('é', { b64: toBase64(Uint8Array.from([0xc3, 0xa9])) })).toBe(true)
    expect(exactEqual('a', 'a')).toBe(true)
    expect(exactEqual('a', 'b')).toBe(false)
    expect(exactEqual(b64(0xff), b64(0xfe))).toBe(false)
    expect(exactEqual('', b64())).toBe(true)
  })
})

describe('displayText', () => {
  it.each<[string, ExactValue, string]>([
    ['plain text unchanged', 'user:1', 'user:1'],
    ['unicode unchanged', '键:😀', '键:😀'],
    ['line feed', 'a\nb', 'a\\nb'],
    ['carriage return and tab', '\r\t', '\\r\\t'],
    ['other C0 controls and DEL', '\x00\x1b\x7f', '\\x00\\x1B\\x7F'],
    ['backslash doubled', 'C:\\tmp', 'C:\\\\tmp'],
    ['C1 control and bidi override', '\u0085\u202e', '\\u0085\\u202E'],
    ['invalid bytes', b64(0x61, 0xff, 0x62), 'a\\xFFb'],
    ['valid text inside invalid bytes', b64(0xe9, 0x94, 0xae, 0xc0, 0x0a, 0xf0, 0x9f, 0x98, 0x80), '键\\xC0\\n😀'],
    ['truncated sequence byte by byte', b64(0xe9, 0x94), '\\xE9\\x94'],
    ['encoded C1 control vs raw byte', b64(0xc2, 0x85, 0x85), '\\u0085\\x85'],
  ])('%s', (_name, value, shown) => {
    expect(displayText(value)).toBe(shown)
  })

  it('never shows two different byte strings alike', () => {
    const values: ExactValue[] = ['\\xFF', b64(0xff), '\\n', '\n', '\\', '\\\\', '\x00', '\\x00']
    const shown = values.map(displayText)
    expect(new Set(shown).size).toBe(values.length)
  })
})

describe('splitSegments', () => {
  it.each<[string, ExactValue, ExactValue[]]>([
    ['no colon', 'key', ['key']],
    ['empty key', '', ['']],
    ['empty middle segment', 'a::b', ['a', '', 'b']],
    ['trailing colon', 'a:', ['a', '']],
    ['leading colon', ':a', ['', 'a']],
    ['UTF-8 segments of a raw key', b64(0x75, 0x3a, 0xff, 0x3a, 0x31), ['u', b64(0xff), '1']],
    ['raw key without colon', b64(0xff, 0xfe), [b64(0xff, 0xfe)]],
    ['colon-only raw split', b64(0x3a), ['', '']],
  ])('%s', (_name, key, segments) => {
    expect(splitSegments(key)).toEqual(segments)
  })

  it('gives the same map key for the same segment bytes in either form', () => {
    const [fromRaw] = splitSegments(b64(0x75, 0x73, 0x65, 0x72, 0x3a, 0xff))
    expect(segmentKey(fromRaw)).toBe(segmentKey(splitSegments('user:1')[0]))
    // A string can't forge the key of a non-UTF-8 segment.
    const raw = splitSegments(b64(0xff))[0]
    expect(segmentKey(raw)).not.toBe(segmentKey(typeof raw === 'string' ? raw : raw.b64))
  })
})
