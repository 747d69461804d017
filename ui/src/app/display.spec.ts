import { describe, expect, it } from 'vitest'
import { displayParts, hasBytes, plainText, shownBytes, shownString, shownToBytes } from './display'
import { toBytes, type ExactValue } from './exact'

const bytes = (...b: number[]) => Uint8Array.from(b)

describe('shown strings', () => {
  it.each<[string, ExactValue, string]>([
    ['text as stored', 'plain', 'plain'],
    ['a line break', 'line1\nline2', 'line1\nline2'],
    ['a backslash, once', 'C:\\tmp', 'C:\\tmp'],
    ['a tab', 'a\tb', 'a\tb'],
    ['typed escapes stay typed', '\\xFF', '\\xFF'],
    ['a byte that is not text', { b64: 'Yf9i' }, 'a\udcffb'],
    ['a cut sequence and an overlong one', { b64: Buffer.from([0xc3, 0x41, 0xc0, 0xaf]).toString('base64') }, '\udcc3A\udcc0\udcaf'],
    ['text beside bytes', { b64: Buffer.from([0xe2, 0x82, 0xac, 0xff, 0xf0, 0x9f, 0x98, 0x80]).toString('base64') }, '€\udcff😀'],
  ])('%s', (_, value, shown) => {
    expect(shownString(value)).toBe(shown)
    expect(shownToBytes(shown)).toEqual(toBytes(value))
  })

  it('gives back every byte string exactly, and tells bytes from text', () => {
    const all = new Uint8Array(256).map((_, i) => i)
    expect(shownToBytes(shownBytes(all))).toEqual(all)
    // A supplementary character's low half is not a byte.
    expect(hasBytes('😀')).toBe(false)
    expect(hasBytes(shownBytes(bytes(0x80)))).toBe(true)
    // Edits around a byte keep it; joining two halves makes the character.
    expect(shownToBytes('x' + shownBytes(bytes(0xc3)) + shownBytes(bytes(0xa9)))).toEqual(bytes(0x78, 0xc3, 0xa9))
  })
})

describe('what is drawn', () => {
  const drawn = (text: string, oneLine: boolean) => displayParts(text, oneLine).map((p) => (p.kind === 'text' ? p.text : `[${p.text}]`)).join('')
  it.each<[string, string, boolean, string]>([
    ['lines in a multi-line place', 'a\nb', false, 'a\nb'],
    ['a marked break in one line', 'a\nb', true, 'a[↵]b'],
    ['CR LF as one break in one line', 'a\r\nb', true, 'a[↵]b'],
    ['a lone CR', 'a\rb', false, 'a[\\r]b'],
    ['a backslash and a tab as they are', 'C:\\tmp\tx', true, 'C:\\tmp\tx'],
    ['a byte', 'a\udcffb', true, 'a[\\xFF]b'],
    ['a NUL and DEL', '\u0000\u007f', false, '[\\x00][\\x7F]'],
    ['bidirectional controls and the BOM', 'a\u202eb\ufeff', true, 'a[\\u202E]b[\\uFEFF]'],
    ['a supplementary character', 'x😀', true, 'x😀'],
  ])('%s', (_, text, oneLine, expected) => {
    expect(drawn(text, oneLine)).toBe(expected)
  })

  it('writes plain escapes where nothing can be styled', () => {
    expect(plainText('a\udcff\nb', true)).toBe('a\\xFF↵b')
    expect(plainText('C:\\tmp')).toBe('C:\\tmp')
  })
})
