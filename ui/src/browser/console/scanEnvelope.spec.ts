import { describe, expect, it } from 'vitest'
import { seeded } from '@/testing/seeded.mjs'
import { printedText, printReply, type NumberedLines } from './printReply'
import { scanFlatArray } from './scanEnvelope'

// The envelope's text as the core writes it: compact JSON.
const envelope = (data: unknown) => JSON.stringify({ code: 0, data, msg: null })

function numbered(text: string): NumberedLines | undefined {
  const s = scanFlatArray(text)
  return s && { numbered: true, source: text, starts: s.starts, ends: s.ends, kinds: s.kinds, lineCount: s.count, width: String(s.count).length }
}

describe('scanning a flat reply in its envelope', () => {
  it.each([
    ['strings', ['a', '', 'hello world']],
    ['strings that JSON escapes', ['q"u\\o', 'line\nbreak', '\x00\x1f\x7f', 'tab\t']],
    ['text beyond ASCII', ['中文', 'é', '😀']],
    ['bytes that are not UTF-8', [{ b64: '/w==' }, 'x']],
    ['integers, big ones and nil', [1, -42, 0, { integer: '9007199254740993' }, null]],
    ['errors, statuses and empty aggregates', [{ error: 'ERR boom' }, { simple: 'OK' }, [], { map: [] }, { set: [] }]],
    ['RESP3 leaves', [true, false, { double: '1.5' }, { big: '123' }]],
    ['more than 1024 elements', Array.from({ length: 5000 }, (_, i) => (i % 3 ? `v${i}` : i))],
  ])('%s print as redis-cli does', (_, data) => {
    const p = numbered(envelope(data))
    expect(p).toBeDefined()
    if (p) expect(printedText(p)).toBe(printReply(data).text)
  })

  it.each([
    ['a nested array', ['a', ['b']]],
    ['a map with entries', [{ map: ['k', 'v'] }]],
    ['a status on two lines', [{ simple: 'a\nb' }]],
    ['a verbatim string on two lines', [{ verbatim: 'a\nb' }]],
    ['an empty array', []],
    ['a string', 'text'],
    ['a map', { map: ['a', 1] }],
  ])('leaves %s to the general printer', (_, data) => {
    expect(scanFlatArray(envelope(data))).toBeUndefined()
  })

  it.each([
    ['a failure', '{"code":5,"data":null,"msg":"Error(x)"}'],
    ['a cut text', envelope(['a', 'b']).slice(0, -3)],
    ['blanks', '{"code":0,"data":[ "a" ],"msg":null}'],
    ['an unclosed string', '{"code":0,"data":["a],"msg":null}'],
  ])('refuses %s', (_, text) => {
    expect(scanFlatArray(text)).toBeUndefined()
  })

  it('agrees with the general printer on random flat replies', () => {
    const random = seeded(21)
    const pick = (s: string) => s[Math.floor(random() * s.length)]
    for (let round = 0; round < 200; round++) {
      const data = Array.from({ length: 1 + Math.floor(random() * 20) }, () => {
        const r = random()
        if (r < 0.1) return Math.floor(random() * 1e6) - 5e5
        if (r < 0.15) return null
        return Array.from({ length: Math.floor(random() * 8) }, () => pick('ab "\\\n\t\x01é中😀,[]{}')).join('')
      })
      expect(printedText(numbered(envelope(data)) as NumberedLines)).toBe(printReply(data).text)
    }
  })
})
