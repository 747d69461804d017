// The element table and the list pages against a real redis-server: what
// reaches the server when elements are empty, multi-line or not UTF-8.
import { describe, expect, it } from 'vitest'
import { toBase64, type ExactValue } from '@/app/exact'
import type { Notices } from '@/app/notices'
import { redisForFile } from '@/testing/redisForFile'
import { createElementTable, HASH, SET, ZSET, type CollectionDeps } from './elementTable'
import { createListPages } from './listPages'
import { replaceMemberArgs, SET_REPLACE_SCRIPT, ZSET_REPLACE_SCRIPT } from './memberEdits'

const redis = redisForFile({ flush: true })

const raw = (...bytes: number[]): ExactValue => ({ b64: toBase64(Uint8Array.from(bytes)) })

function deps(key: ExactValue) {
  const shown: string[] = []
  const checks: ExactValue[] = []
  const sent: (readonly ExactValue[])[] = []
  const notices: Notices = {
    success: (text) => shown.push(`success ${text}`),
    warning: (text) => shown.push(`warning ${text}`),
    error: (text) => shown.push(`error ${text}`),
    destroyAll: () => {},
  }
  const d: CollectionDeps & { text: (k: string) => string } = {
    key,
    exact: (args) => {
      sent.push(args)
      return redis.exact(args)
    },
    checkKeyIsExist: async (k) => {
      checks.push(k)
      if ((await redis.exact(['exists', k])) === 0) return false
      throw new Error('exists')
    },
    notices: () => notices,
    text: (k) => k,
  }
  return { deps: d, shown, checks, sent }
}

describe('element table', () => {
  it('keeps hash rows aligned with fields that are empty or hold line breaks, and deletes exactly one', async () => {
    await redis.exact(['hset', 'h', 'a', '1', '', 'empty field', 'x\ny', '', raw(0xff), 'bin'])
    const { deps: d, checks } = deps('h')
    const table = createElementTable(HASH, d)
    await table.scan()
    const pairs = () => table.elements.value.map((r) => [r.key, r.value])
    expect(pairs()).toHaveLength(4)
    expect(pairs()).toEqual(
      expect.arrayContaining([
        ['a', '1'],
        ['', 'empty field'],
        ['x\ny', ''],
        [raw(0xff), 'bin'],
      ]),
    )
    expect(table.state.cursor).toBe('0')

    for (const field of ['x\ny', '', raw(0xff)]) {
      const row = table.elements.value.find((r) => JSON.stringify(r.key) === JSON.stringify(field))
      expect(row).toBeDefined()
      if (row) await table.remove(row)
    }
    expect(await redis.exact(['hgetall', 'h'])).toEqual(['a', '1'])
    expect(pairs()).toEqual([['a', '1']])
    expect(checks).toEqual(['h', 'h', 'h'])
  })

  it('scans with the pattern and count as chosen; Reset goes back to * and keeps the count', async () => {
    await redis.exact(['sadd', 's', 'user:1', 'user:2', 'other', ''])
    const { deps: d, sent } = deps('s')
    const table = createElementTable(SET, d)
    table.state.pattern = 'user*'
    table.state.count = '300'
    await table.search()
    expect(table.elements.value.map((r) => r.value).sort()).toEqual(['user:1', 'user:2'])
    await table.reset()
    expect(sent.at(-1)).toEqual(['sscan', 's', '0', 'match', '*', 'count', '300'])
    expect(table.elements.value.map((r) => r.value).sort()).toEqual(['', 'other', 'user:1', 'user:2'])
    expect(table.elements.value.map((r) => r.no)).toEqual([1, 2, 3, 4])
  })

  it('shows one batch at a time and Load More replaces it with the next', async () => {
    // Enough members that the set is no longer kept compact and scans in batches.
    const members = Array.from({ length: 600 }, (_, i) => `m${i}`)
    await redis.exact(['sadd', 'big', ...members])
    const { deps: d } = deps('big')
    const table = createElementTable(SET, d)
    await table.scan()
    const seen = new Set<string>()
    let batches = 0
    do {
      if (batches > 0) await table.loadMore()
      batches++
      expect(table.elements.value[0]?.no ?? 1).toBe(1)
      for (const row of table.elements.value) seen.add(String(row.value))
    } while (table.state.cursor !== '0' && batches < 1000)
    expect(batches).toBeGreaterThan(1)
    expect(seen.size).toBe(600)
  })

  it('inserts and updates sorted-set scores; a score that is not a number is refused', async () => {
    await redis.exact(['zadd', 'z', '1', 'm'])
    const { deps: d, shown } = deps('z')
    const table = createElementTable(ZSET, d)
    expect(await table.add('zadd', ['2.5', ''])).toBe(true)
    expect(await table.add('zadd', ['7', 'm'])).toBe(true)
    expect(shown).toEqual(['success ok', 'success ok'])
    await table.scan()
    expect(table.elements.value.map((r) => [r.member, r.score])).toEqual([
      ['', '2.5'],
      ['m', '7'],
    ])
    expect(await table.add('zadd', ['abc', 'n'])).toBe(false)
    expect(await redis.exact(['zcard', 'z'])).toBe(2)
  })
})

describe('member edits', () => {
  it('replace one member of a set or a sorted set by its bytes, keeping the score, and change nothing for a member gone', async () => {
    await redis.exact(['sadd', 's', 'old', raw(0xff)])
    await redis.exact(['zadd', 'z', '2.5', 'old', '7', 'other'])
    const { deps: d, shown } = deps('s')
    const set = createElementTable(SET, d)
    expect(await set.replace((key) => replaceMemberArgs(SET_REPLACE_SCRIPT, key, raw(0xff), 'a\nb'), 'gone')).toBe(true)
    expect((await redis.exact(['smembers', 's'])) as ExactValue[]).toEqual(expect.arrayContaining(['old', 'a\nb']))
    expect(await redis.exact(['scard', 's'])).toBe(2)
    const zset = createElementTable(ZSET, { ...d, key: 'z' })
    await zset.replace((key) => replaceMemberArgs(ZSET_REPLACE_SCRIPT, key, 'old', raw(0xfe)), 'gone')
    expect(await redis.exact(['zscore', 'z', raw(0xfe)])).toBe('2.5')
    expect(await redis.exact(['zcard', 'z'])).toBe(2)
    await zset.replace((key) => replaceMemberArgs(ZSET_REPLACE_SCRIPT, key, 'old', 'again'), 'gone')
    expect(await redis.exact(['zcard', 'z'])).toBe(2)
    expect(shown).toEqual(['success ok', 'success ok', 'warning gone'])
  })
})

describe('list pages', () => {
  async function list(key: string, values: ExactValue[]) {
    await redis.exact(['rpush', key, ...values])
    const d = deps(key)
    const pages = createListPages(d.deps)
    await pages.load()
    return { pages, ...d }
  }
  const all = (key: string) => redis.exact(['lrange', key, '0', '-1'])

  it('deletes the element of the row, not the first equal one', async () => {
    const { pages, checks } = await list('l', ['a', 'b', 'a'])
    await pages.remove(pages.elements.value[2])
    expect(await all('l')).toEqual(['a', 'b'])
    expect(pages.elements.value.map((r) => r.value)).toEqual(['a', 'b'])
    expect(checks).toEqual(['l'])
  })

  it('changes nothing when the position no longer holds the row, and reads the page again', async () => {
    const { pages, shown, checks } = await list('l', ['a', 'b', 'c'])
    const rowC = pages.elements.value[2]
    const rowB = pages.elements.value[1]
    await redis.exact(['lpush', 'l', 'z'])
    await pages.remove(rowC)
    expect(await pages.edit(rowB, 'B')).toBe(true)
    expect(await all('l')).toEqual(['z', 'a', 'b', 'c'])
    expect(shown).toEqual(['warning listChanged', 'warning listChanged'])
    expect(checks).toEqual([])
    await pages.load()
    expect(pages.elements.value.map((r) => r.value)).toEqual(['z', 'a', 'b', 'c'])
  })

  it('pages a list of 25: edit on the row numbered 13 sets position 12', async () => {
    const values = Array.from({ length: 25 }, (_, i) => `v${i + 1}`)
    const { pages, sent } = await list('l', values)
    expect(pages.state).toMatchObject({ itemCount: 25, pageCount: 3 })
    await pages.setPage(3)
    expect(pages.elements.value.map((r) => r.position + 1)).toEqual([21, 22, 23, 24, 25])
    await pages.setPageSize(20)
    expect(pages.state).toMatchObject({ page: 1, pageCount: 2 })
    expect(pages.elements.value.map((r) => r.position + 1)).toEqual(Array.from({ length: 20 }, (_, i) => i + 1))
    await pages.setPageSize(10)
    await pages.setPage(2)
    const row13 = pages.elements.value[2]
    expect(row13.position + 1).toBe(13)
    expect(await pages.edit(row13, 'line 1\nline 2')).toBe(true)
    expect(sent.find((args) => args[0] === 'eval')?.slice(3, 7)).toEqual(['l', '12', 'v13', 'line 1\nline 2'])
    expect(await redis.exact(['lindex', 'l', '12'])).toBe('line 1\nline 2')
    expect(await redis.exact(['llen', 'l'])).toBe(25)
  })

  it('edits and deletes empty and non-UTF-8 elements by their bytes', async () => {
    const { pages } = await list('l', ['', raw(0xff, 0xfe), 'a\nb', ''])
    expect(pages.elements.value.map((r) => r.value)).toEqual(['', raw(0xff, 0xfe), 'a\nb', ''])
    expect(await pages.edit(pages.elements.value[1], raw(0xfe, 0xff))).toBe(true)
    expect(await all('l')).toEqual(['', raw(0xfe, 0xff), 'a\nb', ''])
    await pages.load()
    await pages.remove(pages.elements.value[1])
    await pages.remove(pages.elements.value[2])
    expect(await all('l')).toEqual(['', 'a\nb'])
  })

  it('inserts at the head or the tail', async () => {
    const { pages } = await list('l', ['m'])
    expect(await pages.insert('head', 'start')).toBe(true)
    expect(await pages.insert('tail', 'end')).toBe(true)
    expect(await all('l')).toEqual(['head', 'm', 'tail'])
  })
})
