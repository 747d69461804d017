import { describe, expect, it } from 'vitest'
import { NameSet } from './nameSet'

describe('NameSet', () => {
  it('holds each name once and tells apart names that differ in one unit', () => {
    const set = new NameSet()
    const names = ['', 'a', 'user:1:name', 'user:1:namf', '\ud800/w==', '\ud800/w=', 'x'.repeat(10_000), 'x'.repeat(10_001)]
    for (const name of names) expect(set.has(name)).toBe(false)
    for (const name of [...names, ...names]) set.add(name)
    for (const name of names) expect(set.has(name)).toBe(true)
    expect(set.size).toBe(names.length)
    expect(set.has('user:1:nam')).toBe(false)
    for (let i = 0; i < 50_000; i++) set.add(`cache:${i}`)
    expect(set.size).toBe(names.length + 50_000)
    expect(set.has('cache:49999')).toBe(true)
    expect(set.has('cache:50000')).toBe(false)
  })
})
