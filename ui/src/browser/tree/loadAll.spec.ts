import { describe, expect, it, vi } from 'vitest'
import { watch } from 'vue'
import type { ExactValue } from '@/app/exact'
import { redisForFile } from '@/testing/redisForFile'
import { KeyList, type KeyListDeps } from './keyList'
import { createLoadAll } from './loadAll'
import { TreeClient, createLocalPort } from './treeClient'

// DEBUG POPULATE fills a database quickly.
const redis = redisForFile({ args: ['--enable-debug-command', 'local'], flush: true })

// Load all of the list of every key, against the real server; `client`
// stands between the list and the tree worker.
function setup(confirm: (size: number) => boolean, client: KeyListDeps['client'] = new TreeClient(createLocalPort())) {
  const sent: (readonly ExactValue[])[] = []
  const call = (args: readonly ExactValue[]) => {
    sent.push(args)
    return redis.exact(args)
  }
  const list = new KeyList('all', { call, client, pattern: () => '*' })
  const loadAll = createLoadAll({ call, confirm, closed: () => false })
  const scans = () => sent.filter((args) => args[0] === 'scan')
  return { list, loadAll, scans }
}

describe('Load all', () => {
  it('loads everything, asking first above 100,000 keys, and can be stopped', async () => {
    await redis.exact(['debug', 'populate', '100001', 'key'])
    const asked: number[] = []
    let answer = false
    const { list, loadAll, scans } = setup((size) => {
      asked.push(size)
      return answer
    })
    await list.scan()

    await loadAll.run(list)
    expect(asked).toEqual([100_001])
    expect(scans()).toHaveLength(1)

    answer = true
    const running = loadAll.run(list)
    await vi.waitFor(() => expect(scans().length).toBeGreaterThanOrEqual(3))
    expect(loadAll.state).toMatchObject({ running: true, total: 100_001, list: 'all' })
    loadAll.stop()
    await running
    expect(loadAll.state.running).toBe(false)
    expect(list.state.cursor).not.toBe('0')

    await loadAll.run(list)
    expect(list.state.cursor).toBe('0')
    expect(list.state.loaded).toBe(100_001)
    expect(list.model.rowCount).toBe(1) // one folder "key"
  }, 30_000)

  it('asks for each next batch before the tree takes the last, and stays loading from the first batch to the last', async () => {
    const args: ExactValue[] = ['mset']
    for (let k = 0; k < 12_000; k++) args.push(`user:${k}`, 'v')
    await redis.exact(args)
    // How many scans had been sent each time the tree was handed a batch.
    const tree = new TreeClient(createLocalPort())
    const sentWhenTaken: number[] = []
    const client = {
      send: (...batch: Parameters<TreeClient['send']>) => {
        sentWhenTaken.push(scans().length)
        return tree.send(...batch)
      },
    }
    const { list, loadAll, scans } = setup(() => true, client)
    const loading: boolean[] = []
    const unwatch = watch(() => list.state.loading, (now) => loading.push(now), { flush: 'sync' })

    await loadAll.run(list)
    unwatch()
    expect(list.state).toMatchObject({ cursor: '0', loaded: 12_000 })
    const batches = scans().length
    expect(batches).toBeGreaterThan(2)
    expect(sentWhenTaken).toEqual(Array.from({ length: batches }, (_, k) => Math.min(k + 2, batches)))
    expect(loading).toEqual([true, false])
  })
})
