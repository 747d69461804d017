import { describe, expect, it } from 'vitest'
import { readExactValues, readScanReply, replyNumber } from './replies'

describe('exact replies', () => {
  it('reads a scan batch only in its own shape, the cursor in decimal digits', () => {
    expect(readScanReply(['17', ['a', { b64: '/w==' }, 3]])).toEqual({ cursor: '17', values: ['a', { b64: '/w==' }, 3] })
    for (const reply of [undefined, null, '0', ['0'], [0, []], ['0', 'x'], ['0', [], 'extra'], ['x', []], ['-1', []]]) {
      expect(readScanReply(reply), JSON.stringify(reply)).toBeUndefined()
    }
  })

  it('takes an array of byte strings whole or not at all', () => {
    expect(readExactValues(['', 'a\nb', { b64: '/w==' }])).toEqual(['', 'a\nb', { b64: '/w==' }])
    for (const data of [['a', null], ['a', 7], [{ b64: '%%%%' }], 'a', null]) {
      expect(readExactValues(data), JSON.stringify(data)).toBeUndefined()
    }
  })

  it.each([
    [42, 42],
    [-2, -2],
    ['18014398509481984', 18014398509481984],
    ['12a', undefined],
    ['', undefined],
    [null, undefined],
  ])('reads the integer reply %j as %j', (data, n) => {
    expect(replyNumber(data)).toBe(n)
  })
})
