import { gunzipSync, gzipSync as nodeGzip, brotliCompressSync, deflateRawSync, deflateSync as nodeZlib, constants } from 'node:zlib'
import { encode } from '@msgpack/msgpack'
import { deflateSync } from 'fflate'
import { beforeAll, describe, expect, it } from 'vitest'
import { crc32, loadCodec } from './codecs'
import { detectFormat, FormatError, openAs, openBest, parseFormatId, saveAs, type Format } from './format'
import { prettyJson } from './json'
import { formatScope, rememberedFormat, rememberFormat } from './memory'

const utf8 = (text: string) => new TextEncoder().encode(text)
const u8 = (b: Buffer | Uint8Array) => new Uint8Array(b)
const f = (id: string): Format => parseFormatId(id) as Format

const JSON_TEXT = '{"id":12345678901234567890,"name":"é\\u00e9","list":[1,-0,2.50e3],"empty":{},"none":[]}'
const gzipped = u8(nodeGzip(utf8(JSON_TEXT)))
// One zstd frame holding one raw block of "abc".
const zstdAbc = Uint8Array.from([0x28, 0xb5, 0x2f, 0xfd, 0x20, 3, 0x19, 0, 0, 0x61, 0x62, 0x63])

describe('detection', () => {
  it.each<[string, Uint8Array, string]>([
    ['JSON that parses to an object', utf8(JSON_TEXT), 'json'],
    ['a JSON array with spaces first', utf8('  [1, 2]'), 'json'],
    ['a lone number stays text', utf8('123'), 'text'],
    ['broken JSON is text', utf8('{"a":'), 'text'],
    ['plain text', utf8('line1\nline2'), 'text'],
    ['gzip holding JSON', gzipped, 'gzip/json'],
    ['zlib holding text', u8(nodeZlib(utf8('hello hello hello'))), 'zlib/text'],
    ['zstd holding text', zstdAbc, 'zstd/text'],
    ['MessagePack map', encode({ a: 1, b: [true, null] }), 'msgpack'],
    ['text with one stray byte', Uint8Array.from([...utf8('some readable text here'), 0xff]), 'text'],
    ['binary', Uint8Array.from([0, 1, 2, 0xff, 0xfe, 3, 4, 5]), 'hex'],
    ['a gzip header on broken data', Uint8Array.from([0x1f, 0x8b, 8, 0, ...new Array(20).fill(7)]), 'hex'],
  ])('%s → %s', (_, bytes, id) => {
    expect(detectFormat(bytes)).toEqual(f(id))
  })
})

describe('JSON layout', () => {
  it('lays out tokens and copies every string and number as written', () => {
    expect(prettyJson(JSON_TEXT)).toBe(
      '{\n  "id": 12345678901234567890,\n  "name": "é\\u00e9",\n  "list": [\n    1,\n    -0,\n    2.50e3\n  ],\n  "empty": {},\n  "none": []\n}',
    )
    expect(prettyJson('{"a\\"b":"c\\\\","d":[ ]}')).toBe('{\n  "a\\"b": "c\\\\",\n  "d": []\n}')
  })

  it('keeps a document that is already laid out as it is stored', () => {
    const laidOut = '{\n    "a": 1,\n    "b": [1, 2]\n}'
    expect(openAs(utf8(laidOut), f('json')).text).toBe(laidOut)
    expect(openAs(utf8('{"a": 1, "b": [1, 2]}\n'), f('json')).text).toBe('{\n  "a": 1,\n  "b": [\n    1,\n    2\n  ]\n}')
  })
})

describe('round trips', () => {
  beforeAll(() => loadCodec('brotli'))
  const cases: [string, Uint8Array, string][] = [
    ['text', utf8('C:\\tmp\r\nline'), 'text'],
    ['bytes as text', Uint8Array.from([0x61, 0xff, 0x00, 0xc3]), 'text'],
    ['JSON', utf8(JSON_TEXT), 'json'],
    ['hex', Uint8Array.from({ length: 40 }, (_, i) => i * 7), 'hex'],
    ['base64', Uint8Array.from({ length: 100 }, (_, i) => 255 - i), 'base64'],
    ['gzip', gzipped, 'gzip/json'],
    ['zlib', u8(nodeZlib(utf8('abc'), { level: 9 })), 'zlib/text'],
    ['deflate', u8(deflateRawSync(utf8('abc'))), 'deflate/text'],
    ['brotli', u8(brotliCompressSync(utf8('{"b":1}'))), 'brotli/json'],
    ['MessagePack', encode({ a: 1, b: 'x' }), 'msgpack'],
  ]
  it.each(cases)('%s: an unchanged save writes nothing', (_, bytes, id) => {
    const opened = openAs(bytes, f(id))
    expect(saveAs(opened, opened.text, bytes)).toBe('unchanged')
  })

  it('writes edited text, hex and base64 as exactly their bytes', () => {
    const text = openAs(utf8('a'), f('text'))
    expect(saveAs(text, 'x\\y\n\udcff', utf8('a'))).toEqual(Uint8Array.from([0x78, 0x5c, 0x79, 0x0a, 0xff]))
    const hex = openAs(utf8('ab'), f('hex'))
    expect(hex.text).toBe('61 62')
    expect(saveAs(hex, '61 62\n 00FF', utf8('ab'))).toEqual(Uint8Array.from([0x61, 0x62, 0x00, 0xff]))
    const b64 = openAs(utf8('ab'), f('base64'))
    expect(saveAs(b64, 'AP8=', utf8('ab'))).toEqual(Uint8Array.from([0, 255]))
  })

  it('writes edited JSON as the text edited, and refuses JSON that does not parse', () => {
    const opened = openAs(utf8('{"a":1}'), f('json'))
    expect(opened.text).toBe('{\n  "a": 1\n}')
    expect(saveAs(opened, '{\n  "a": 2\n}', utf8('{"a":1}'))).toEqual(utf8('{\n  "a": 2\n}'))
    expect(() => saveAs(opened, '{"a":', utf8('{"a":1}'))).toThrow(FormatError)
  })

  it('recompresses gzip with the original header and its level, to exactly the expected bytes', () => {
    // Level 9 marks XFL 2; the file name and time stamp stay.
    const original = u8(nodeGzip(utf8('{"a":1}'), { level: 9 }))
    original.set([0x78, 0x56, 0x34, 0x12], 4) // a time stamp
    const opened = openAs(original, f('gzip/json'))
    const edited = '{\n  "a": 2\n}'
    const saved = saveAs(opened, edited, original)
    expect(saved).toBeInstanceOf(Uint8Array)
    const body = deflateSync(utf8(edited), { level: 9 })
    const trailer = new Uint8Array(8)
    new DataView(trailer.buffer).setUint32(0, crc32(utf8(edited)), true)
    new DataView(trailer.buffer).setUint32(4, utf8(edited).length, true)
    expect(saved).toEqual(Uint8Array.from([...original.subarray(0, 10), ...body, ...trailer]))
    expect(new TextDecoder().decode(gunzipSync(saved as Uint8Array))).toBe(edited)
  })

  it('keeps zlib at its level and edits MessagePack through JSON', () => {
    const original = u8(nodeZlib(utf8('abc'), { level: constants.Z_BEST_COMPRESSION }))
    const saved = saveAs(openAs(original, f('zlib/text')), 'abcd', original) as Uint8Array
    expect(saved[1] >> 6).toBe(original[1] >> 6)
    const packed = encode({ a: 1 })
    const opened = openAs(packed, f('msgpack'))
    expect(opened.text).toBe('{\n  "a": 1\n}')
    expect(saveAs(opened, '{"a": [1, 2]}', packed)).toEqual(encode({ a: [1, 2] }))
  })

  it('shows what JSON cannot hold and keeps it read only', () => {
    const float = encode({ x: 1.5, big: 2n ** 60n }, { useBigInt64: true })
    const opened = openAs(float, f('msgpack'))
    expect(opened.text).toContain('"big": 1152921504606846976')
    expect(opened.readOnly).toBe(true)
    expect(() => saveAs(opened, '{}', float)).toThrow(FormatError)
    // zstd and brotli read but have no compressor here.
    expect(openAs(zstdAbc, f('zstd/text'))).toMatchObject({ text: 'abc', readOnly: true })
    expect(openAs(u8(brotliCompressSync(utf8('x'))), f('brotli/text')).readOnly).toBe(true)
  })

  it('falls back to what the bytes suggest when the wanted format does not fit', () => {
    expect(openBest(utf8('plain'), f('json'))).toMatchObject({ fellBack: true, opened: { format: f('text') } })
    expect(openBest(gzipped, undefined)).toMatchObject({ fellBack: false, opened: { format: f('gzip/json') } })
  })
})

describe('remembered formats', () => {
  it('keeps one choice per host, database and key', () => {
    const data = new Map<string, string>()
    const store = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v) }
    const scope = formatScope(3, '1', { b64: '/w==' })
    expect(rememberedFormat(scope, store)).toBeUndefined()
    rememberFormat(scope, f('gzip/hex'), store)
    rememberFormat(formatScope(3, '2', { b64: '/w==' }), f('json'), store)
    expect(rememberedFormat(scope, store)).toEqual(f('gzip/hex'))
    expect(rememberedFormat(formatScope(3, '1', '\udcff'), store)).toBeUndefined()
    // A long name is kept short.
    expect(formatScope(3, '1', 'k'.repeat(100_000)).length).toBeLessThan(40)
  })
})
