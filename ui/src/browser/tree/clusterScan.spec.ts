import { describe, expect, it } from 'vitest'
import type { ExactOptions, ExactValue } from '@/app/exact'
import type { NodeAddress } from '@/app/nodeConnection'
import { clusterKeyCalls, nextCursor, readCursor } from './clusterScan'

// Three masters, each with its own SCAN walk of two batches (cursors 0 → 7 → 0).
function fakeCluster(masterCount = 3) {
  const masters: NodeAddress[] = Array.from({ length: masterCount }, (_, i) => ({ host: '127.0.0.1', port: String(7000 + i) }))
  const sent: string[] = []
  let learned = 0
  const calls = clusterKeyCalls({
    masters: async () => {
      learned++
      return masters
    },
    exact: async (args: readonly ExactValue[], options: ExactOptions = {}) => {
      const where = options.node ? options.node.port : 'cluster'
      sent.push(`${where} ${args.join(' ')}`)
      if (args[0] === 'scan') {
        const port = options.node?.port ?? '?'
        return args[1] === '0' ? ['7', [`${port}:a`]] : ['0', [`${port}:b`]]
      }
      if (args[0] === 'dbsize') return Number(options.node?.port) - 6990
      if (args[0] === 'del') return args[1] === 'gone' ? 0 : args[1] === 'refused' ? undefined : 1
      return 'OK'
    },
  })
  return { calls, sent, learned: () => learned }
}

describe('scanning a cluster across its masters', () => {
  it.each([
    // A master that ends before the batch is full hands over at once…
    ['5000', ['21', '22', '23', '0'], [1, 2, 2, 1]],
    // …and one that fills it stops there, the next master coming next time.
    ['1', ['21', '1', '22', '2', '23', '0'], [1, 1, 1, 1, 1, 1]],
  ])('walks each master with its own cursor, one after another, and ends with "0" (COUNT %s)', async (count, cursors, sizes) => {
    const c = fakeCluster()
    const seen: string[] = []
    const batches: number[] = []
    const keys: unknown[] = []
    let cursor = '0'
    do {
      const reply = (await c.calls(['scan', cursor, 'MATCH', 'user:*', 'COUNT', count])) as [string, unknown[]]
      cursor = reply[0]
      seen.push(cursor)
      batches.push(reply[1].length)
      keys.push(...reply[1])
    } while (cursor !== '0')
    expect(seen).toEqual(cursors)
    expect(batches).toEqual(sizes)
    expect(keys).toEqual(['7000:a', '7000:b', '7001:a', '7001:b', '7002:a', '7002:b'])
    // Each master is asked alone, with the list's pattern and count.
    expect(c.sent[0]).toBe(`7000 scan 0 MATCH user:* COUNT ${count}`)
    expect(c.sent[1]).toBe(`7000 scan 7 MATCH user:* COUNT ${count}`)
    expect(c.sent[3]).toBe(`7001 scan 7 MATCH user:* COUNT ${count}`)
    // The masters are learned when a walk starts, not per batch.
    expect(c.learned()).toBe(1)
    await c.calls(['scan', '0', 'MATCH', '*', 'COUNT', count])
    expect(c.learned()).toBe(2)
  })

  it.each([
    ['0', 3, { master: 0, cursor: '0' }],
    ['2', 3, { master: 2, cursor: '0' }],
    ['371', 3, { master: 2, cursor: '123' }],
    // A server cursor near 2^64 stays exact.
    ['55340232221128654846', 3, { master: 1, cursor: '18446744073709551615' }],
    ['1-0', 3, undefined],
  ])('reads the cursor %s over %i masters', (text, count, read) => {
    expect(readCursor(text, count)).toEqual(read)
  })

  it.each([
    [0, '55', 3, '165'],
    [0, '0', 3, '1'],
    [1, '18446744073709551615', 3, '55340232221128654846'],
    [2, '0', 3, '0'],
    [0, '0', 1, '0'],
  ])('after master %i answers %s of %i, goes on at %s', (master, next, count, cursor) => {
    expect(nextCursor(master, next, count)).toBe(cursor)
  })

  it('counts the keys of all masters for DBSIZE, and sends other commands to the cluster', async () => {
    const c = fakeCluster()
    expect(await c.calls(['dbsize'])).toBe(10 + 11 + 12)
    expect(await c.calls(['del', 'user:1'])).toBe(1)
    expect(c.sent.slice(-1)).toEqual(['cluster del user:1'])
  })

  it('deletes the keys of one DEL one by one, since they lie in many slots', async () => {
    const c = fakeCluster()
    expect(await c.calls(['del', 'a', 'gone', 'b'])).toBe(2)
    expect(c.sent.sort()).toEqual(['cluster del a', 'cluster del b', 'cluster del gone'])
    expect(await c.calls(['del', 'a', 'refused', 'b'])).toBeUndefined()
  })
})
