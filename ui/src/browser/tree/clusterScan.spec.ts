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
      return 'OK'
    },
  })
  return { calls, sent, learned: () => learned }
}

describe('scanning a cluster across its masters', () => {
  it('walks each master with its own cursor, one after another, and ends with "0"', async () => {
    const c = fakeCluster()
    const cursors: string[] = []
    const keys: unknown[] = []
    let cursor = '0'
    do {
      const reply = (await c.calls(['scan', cursor, 'MATCH', 'user:*', 'COUNT', '5000'])) as [string, unknown[]]
      cursor = reply[0]
      cursors.push(cursor)
      keys.push(...reply[1])
    } while (cursor !== '0')
    expect(cursors).toEqual(['0-7', '1-0', '1-7', '2-0', '2-7', '0'])
    expect(keys).toEqual(['7000:a', '7000:b', '7001:a', '7001:b', '7002:a', '7002:b'])
    // Each master is asked alone, with the list's pattern and count.
    expect(c.sent[0]).toBe('7000 scan 0 MATCH user:* COUNT 5000')
    expect(c.sent[3]).toBe('7001 scan 7 MATCH user:* COUNT 5000')
    // The masters are learned when a walk starts, not per batch.
    expect(c.learned()).toBe(1)
    await c.calls(['scan', '0', 'MATCH', '*', 'COUNT', '5000'])
    expect(c.learned()).toBe(2)
  })

  it.each([
    ['0', { master: 0, cursor: '0' }],
    ['2-123', { master: 2, cursor: '123' }],
    ['1-0', { master: 1, cursor: '0' }],
    ['17', undefined],
    ['a-1', undefined],
  ])('reads the cursor %s', (text, read) => {
    expect(readCursor(text)).toEqual(read)
  })

  it.each([
    [0, '55', 3, '0-55'],
    [0, '0', 3, '1-0'],
    [2, '0', 3, '0'],
    [0, '0', 1, '0'],
  ])('after master %i answers %s of %i, goes on at %s', (master, next, count, cursor) => {
    expect(nextCursor(master, next, count)).toBe(cursor)
  })

  it('ends a walk whose cursor names a master the cluster no longer has', async () => {
    const c = fakeCluster(2)
    await c.calls(['scan', '0', 'MATCH', '*', 'COUNT', '5000'])
    expect(await c.calls(['scan', '5-9', 'MATCH', '*', 'COUNT', '5000'])).toEqual(['0', []])
  })

  it('counts the keys of all masters for DBSIZE, and sends other commands to the cluster', async () => {
    const c = fakeCluster()
    expect(await c.calls(['dbsize'])).toBe(10 + 11 + 12)
    expect(await c.calls(['del', 'user:1'])).toBe('OK')
    expect(c.sent.slice(-1)).toEqual(['cluster del user:1'])
  })
})
