import { describe, expect, it } from 'vitest'
import { ConsoleHistory, isSensitive, storageHistory, type HistoryStore } from './history'

function memoryStorage() {
  const items = new Map<string, string>()
  return {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
  }
}

describe('console history', () => {
  it('is kept per host across a new page, newest last, without repeats in a row', () => {
    const storage = memoryStorage()
    const first = new ConsoleHistory(storageHistory(storage, 3))
    for (const line of ['set a 1', 'get a', 'get a', '  ', 'dbsize']) first.add(line)
    expect(first.entries).toEqual(['set a 1', 'get a', 'dbsize'])

    const again = new ConsoleHistory(storageHistory(storage, 3))
    expect(again.entries).toEqual(['set a 1', 'get a', 'dbsize'])
    expect(new ConsoleHistory(storageHistory(storage, 4)).entries).toEqual([])
  })

  it('walks up and down and gives back the line being typed', () => {
    const h = new ConsoleHistory(storageHistory(memoryStorage(), 1))
    for (const line of ['one', 'two', 'three']) h.add(line)
    expect(h.older('draft')).toBe('three')
    expect(h.older('three')).toBe('two')
    expect(h.older('two')).toBe('one')
    expect(h.older('one')).toBeUndefined()
    expect(h.newer()).toBe('two')
    expect(h.newer()).toBe('three')
    expect(h.newer()).toBe('draft')
    expect(h.newer()).toBeUndefined()
  })

  it('searches newest first, then older matches, ignoring case', () => {
    const h = new ConsoleHistory(storageHistory(memoryStorage(), 1))
    for (const line of ['SET user:1 a', 'get x', 'set user:2 b', 'hgetall user:1']) h.add(line)
    const first = h.search('user')
    expect(first).toEqual({ line: 'hgetall user:1', index: 3 })
    expect(h.search('user', first?.index)).toEqual({ line: 'set user:2 b', index: 2 })
    expect(h.search('SET USER', 2)).toEqual({ line: 'SET user:1 a', index: 0 })
    expect(h.search('nothing')).toBeUndefined()
    expect(h.search('')).toBeUndefined()
  })

  it('is bounded by lines and bytes, oldest out first', () => {
    const saved: string[][] = []
    const store: HistoryStore = { load: () => [], save: (lines) => void saved.push([...lines]) }
    const h = new ConsoleHistory(store, { entries: 3, bytes: 40, lineBytes: 12 })
    for (const line of ['a1', 'a2', 'a3', 'a4']) h.add(line)
    expect(h.entries).toEqual(['a2', 'a3', 'a4'])
    h.add('x'.repeat(11))
    expect(saved.at(-1)).toEqual(['a3', 'a4', 'x'.repeat(11)])
    // Too long to keep: in this page's history only.
    h.add('y'.repeat(13))
    expect(h.entries.at(-1)).toBe('y'.repeat(13))
    expect(saved.at(-1)).toEqual(['a3', 'a4', 'x'.repeat(11)])
    h.add('b'.repeat(12))
    expect(JSON.stringify(saved.at(-1)).length).toBeLessThanOrEqual(40)
  })

  it('never stores a line that carries a secret', () => {
    const storage = memoryStorage()
    const h = new ConsoleHistory(storageHistory(storage, 1))
    h.add('AUTH hunter2')
    h.add('get a')
    expect(h.entries).toEqual(['AUTH hunter2', 'get a'])
    expect([...storage.items.values()].join()).not.toContain('hunter2')
    expect(new ConsoleHistory(storageHistory(storage, 1)).entries).toEqual(['get a'])
  })

  it.each([
    ['auth pw', true],
    ['AUTH user pw', true],
    ['hello 3 AUTH u p', true],
    ['hello 3', false],
    ['acl setuser bob on >pw', true],
    ['acl list', false],
    ['config set requirepass x', true],
    ['config set maxmemory 1 masterauth y', true],
    ['config set maxmemory 1', false],
    ['migrate h 1 k 0 5 AUTH pw', true],
    ['get auth', false],
  ])('%j sensitive: %s', (line, sensitive) => {
    expect(isSensitive(line)).toBe(sensitive)
  })

  it('reads damaged storage as no history', () => {
    const storage = memoryStorage()
    storage.setItem('keyvale.console.history.1', '{not json')
    expect(new ConsoleHistory(storageHistory(storage, 1)).entries).toEqual([])
    storage.setItem('keyvale.console.history.1', '["ok", 5, null]')
    expect(new ConsoleHistory(storageHistory(storage, 1)).entries).toEqual(['ok'])
  })
})
