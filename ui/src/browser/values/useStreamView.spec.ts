import { describe, expect, it } from 'vitest'
import type { ExactValue } from '@/app/exact'
import { redisForFile } from '@/testing/redisForFile'
import { isEntryId, readGroups } from './stream'
import { PAGE_SIZE, useStreamView } from './useStreamView'

const redis = redisForFile()

function open(key: ExactValue) {
  const shown: string[] = []
  const view = useStreamView({
    key,
    exact: (args) => redis.exact([...args]),
    notices: () => ({ success: (t) => shown.push(String(t)), warning: (t) => shown.push(String(t)), error: () => {}, destroyAll: () => {} }),
    text: (key, values) => `${key} ${JSON.stringify(values)}`,
  })
  return { view, shown }
}

describe('stream view', () => {
  it('pages newest first, and Add and Delete change exactly one entry', async () => {
    for (let i = 1; i <= PAGE_SIZE + 5; i++) await redis.exact(['xadd', 'st:page', `${i}-0`, 'n', String(i)])
    const { view } = open('st:page')
    await view.load()
    expect(view.entries.value[0]).toEqual({ id: `${PAGE_SIZE + 5}-0`, fields: [['n', String(PAGE_SIZE + 5)]] })
    expect([view.entries.value.length, view.more.value, view.length.value]).toEqual([PAGE_SIZE, true, PAGE_SIZE + 5])
    await view.loadMore()
    expect(view.entries.value.map((e) => e.id).slice(-2)).toEqual(['2-0', '1-0'])
    expect(view.more.value).toBe(false)

    expect(await view.add('*', [['f', { b64: '/w==' }], ['line', 'a\nb']])).toBe(true)
    expect(view.entries.value).toHaveLength(PAGE_SIZE + 6)
    expect(view.entries.value[0].fields).toEqual([['f', { b64: '/w==' }], ['line', 'a\nb']])
    await view.remove(view.entries.value[3])
    expect(await redis.exact(['xlen', 'st:page'])).toBe(PAGE_SIZE + 5)
    expect(view.entries.value.map((e) => e.id)).not.toContain(`${PAGE_SIZE + 3}-0`)
    // An ID at or below the last one is refused by the server.
    expect(await view.add('1-0', [['x', 'y']])).toBe(false)
  })

  it('reads groups with their pending counts and consumers, and trims', async () => {
    for (let i = 0; i < 5; i++) await redis.exact(['xadd', 'st:g', '*', 'i', String(i)])
    await redis.exact(['xgroup', 'create', 'st:g', 'workers', '0'])
    await redis.exact(['xgroup', 'create', 'st:g', 'late', '$'])
    await redis.exact(['xreadgroup', 'group', 'workers', 'w1', 'count', '2', 'streams', 'st:g', '>'])
    const { view, shown } = open('st:g')
    await view.loadGroups()
    // The server lists groups in no set order.
    expect(view.groups.value.map((g) => [g.name, g.consumers, g.pending]).sort()).toEqual([
      ['late', 0, 0],
      ['workers', 1, 2],
    ])
    expect((await view.consumers('workers')).map((c) => [c.name, c.pending])).toEqual([['w1', 2]])
    expect(await view.trim(2)).toBe(true)
    expect(await redis.exact(['xlen', 'st:g'])).toBe(2)
    expect(shown).toEqual(['trimmed {"count":3}'])
  })

  it('reads a group record in either protocol, and tells IDs from other text', () => {
    const record = ['name', 'g', 'consumers', 1, 'pending', 2, 'last-delivered-id', '5-0']
    expect(readGroups([record])).toEqual(readGroups([{ map: record }]))
    expect(['*', '5', '5-1', '5-*'].every(isEntryId)).toBe(true)
    expect(['', '5-', 'a-1', '-1'].some(isEntryId)).toBe(false)
  })
})
