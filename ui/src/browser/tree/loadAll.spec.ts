import { describe, expect, it, vi } from 'vitest'
import { watch } from 'vue'
import type { ExactOptions, ExactValue } from '@/app/exact'
import { redisForFile } from '@/testing/redisForFile'
import { KeyList, type KeyListDeps } from './keyList'
import { createLoadAll, plainCount, type LoadAllQuestion } from './loadAll'
import { TreeClient, createLocalPort } from './treeClient'

// DEBUG POPULATE fills a database quickly.
const redis = redisForFile({ args: ['--enable-debug-command', 'local'], flush: true })

// Load all of the list of every key, against the real server; `client`
// stands between the list and the tree worker.
function setup(confirm: (size: number) => boolean, client: KeyListDeps['client'] = new TreeClient(createLocalPort())) {
  const asked = (question: LoadAllQuestion) => confirm(question.kind === 'large' ? question.total : -1)
  const sent: (readonly ExactValue[])[] = []
  const call = (args: readonly ExactValue[]) => {
    sent.push(args)
    return redis.exact(args)
  }
  const list = new KeyList('all', { call, client, pattern: () => '*' })
  const loadAll = createLoadAll({ call, confirm: asked, closed: () => false })
  const scans = () => sent.filter((args) => args[0] === 'scan')
  return { list, loadAll, scans }
}

// A server that the test scripts: `dbsize` is what DBSIZE answers, `scan`
// answers each SCAN from its cursor (a reply, or a promise that never
// settles: a server that stopped answering). Records the scans and the
// cancel ids they were sent with, and the ids stopped.
function scripted(dbsize: unknown, scan: (cursor: string) => unknown) {
  const scans: { cursor: string; cancelId?: string }[] = []
  const cancelled: string[] = []
  const questions: LoadAllQuestion[] = []
  let answers: boolean[] = []
  const warnings: string[] = []
  const call = async (args: readonly ExactValue[], options?: ExactOptions) => {
    if (args[0] === 'dbsize') return dbsize
    const cursor = String(args[1])
    scans.push({ cursor, cancelId: options?.cancelId })
    return scan(cursor)
  }
  const list = new KeyList('all', {
    call,
    client: new TreeClient(createLocalPort()),
    pattern: () => '*',
    cancel: (id) => cancelled.push(id),
  })
  const loadAll = createLoadAll({
    call,
    confirm: (question) => {
      questions.push(question)
      return answers.shift() ?? true
    },
    closed: () => false,
    cycled: () => warnings.push('cycled'),
  })
  return { list, loadAll, scans, cancelled, questions, warnings, answer: (...next: boolean[]) => (answers = next) }
}

// Batches of `size` new keys under cursors 1, 2, … up to `batches`, then "0".
const growing = (size: number, batches: number) => (cursor: string) => {
  const n = Number(cursor)
  const keys = Array.from({ length: size }, (_, k) => `k:${n}:${k}`)
  return [n + 1 >= batches ? '0' : String(n + 1), keys]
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

  it('Stop ends the run at once while the server keeps a batch, stops its request, and Load more goes on', async () => {
    const { list, loadAll, scans, cancelled } = scripted(50, (cursor) => (cursor === '0' ? ['5', ['a', 'b']] : new Promise(() => {})))
    await list.scan()
    const running = loadAll.run(list)
    await vi.waitFor(() => expect(scans).toHaveLength(2))
    expect(loadAll.state.running).toBe(true)
    expect(list.state.loading).toBe(true)

    loadAll.stop()
    expect(loadAll.state.running).toBe(false)
    expect(list.state.loading).toBe(false)
    expect(cancelled).toEqual([scans[1].cancelId])
    await running
    expect(list.state).toMatchObject({ cursor: '5', loaded: 2 })

    // Load more asks for the same batch again, under a cancel id of its own.
    void list.scan()
    expect(scans.map((s) => s.cursor)).toEqual(['0', '5', '5'])
    expect(scans[2].cancelId).not.toBe(scans[1].cancelId)
  })

  it('pauses when the scan brings more than twice the size announced, and asks again at twice that', async () => {
    // 50 keys announced; the scan would bring 400,000.
    const { list, loadAll, questions, answer } = scripted(50, growing(5000, 80))
    answer(true, false)
    await loadAll.run(list)
    expect(questions).toEqual([
      { kind: 'beyond', total: 50, loaded: 105_000 },
      { kind: 'beyond', total: 50, loaded: 215_000 },
    ])
    expect(loadAll.state.running).toBe(false)
    expect(list.state.cursor).not.toBe('0')
    expect(list.state.loaded).toBe(215_000)
  })

  it.each([
    ['0', 0],
    ['a negative size', -5],
    ['a size beyond exact numbers', 1e308],
    ['a 309-digit text', '1' + '0'.repeat(308)],
    ['a big number', { big: '1' + '0'.repeat(30) }],
    ['text', 'many'],
    ['nil', null],
  ])('takes %s for an unknown size: asks first, shows no total, and pauses past 100,000', async (_name, size) => {
    expect(plainCount(size)).toBeUndefined()
    const { list, loadAll, questions, answer } = scripted(size, growing(5000, 30))
    answer(false)
    await loadAll.run(list)
    expect(questions).toEqual([{ kind: 'unknown' }])
    expect(list.state.loaded).toBe(0)

    answer(true, false)
    await loadAll.run(list)
    expect(questions.slice(1)).toEqual([{ kind: 'unknown' }, { kind: 'beyond', total: null, loaded: 105_000 }])
  })

  it('asks nothing for a plain size up to 100,000, and takes DBSIZE as a number or as decimal text', () => {
    expect([plainCount(1), plainCount(100_000), plainCount('123'), plainCount(2 ** 53)]).toEqual([1, 100_000, 123, undefined])
  })

  it('ends when the cursor comes back, with each key listed once', async () => {
    const next: Record<string, string> = { '0': '7', '7': '9', '9': '7' }
    const { list, loadAll, warnings } = scripted(4, (cursor) => [next[cursor], ['x', 'y', cursor === '9' ? 'z' : 'x']])
    await loadAll.run(list)
    expect(warnings).toEqual(['cycled'])
    expect(loadAll.state.running).toBe(false)
    expect(list.keys.toArray()).toEqual(['x', 'y', 'z'])
    expect(list.state.loaded).toBe(3)
    expect(list.model.rowCount).toBe(3)
  })
})
