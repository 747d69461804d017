import { describe, expect, it } from 'vitest'
import { isTruncated, shownText, TRUNCATE_AT } from './stringValue'

describe('truncation', () => {
  it.each([
    [undefined, false],
    [0, false],
    [TRUNCATE_AT, false],
    [TRUNCATE_AT + 1, true],
  ])('memory usage %s truncates: %s', (size, truncated) => {
    expect(isTruncated(size)).toBe(truncated)
  })

  it('cuts at the limit and adds the points whenever truncated, even to a short value', () => {
    expect(shownText('abc', true)).toBe('abc...')
    expect(shownText('abc', false)).toBe('abc')
    expect(shownText('x'.repeat(TRUNCATE_AT + 10), true)).toBe('x'.repeat(TRUNCATE_AT) + '...')
    expect(shownText({ b64: 'Yf9i' }, false)).toBe('a\\xFFb')
  })
})
