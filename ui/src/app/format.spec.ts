import { describe, expect, it } from 'vitest'
import { formatSize } from './format'

describe('formatSize', () => {
  it.each([
    ['', '0 B'],
    ['abc', '0 B'],
    ['-5', '0 B'],
    ['0', '0 B'],
    [0, '0 B'],
    [1, '1 Bytes'],
    ['1023', '1023 Bytes'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1 MB'],
    ['2048 bytes', '2 KB'],
    [1024 ** 3, '1 GB'],
    [1024 ** 4 * 3, '3 TB'],
    [1024 ** 5, '1024 TB'],
  ])('%j gives %s', (value, text) => {
    expect(formatSize(value)).toBe(text)
  })
})
