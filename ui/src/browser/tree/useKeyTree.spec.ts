import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { displayText, exactEqual, toBase64, type ExactValue } from '@/app/exact'
import { createLocalPort } from './treeClient'
import { startRedis, type TestRedis } from '../testing/testRedis'
import { useKeyTree, type KeyTree, type KeyTreeOptions } from './useKeyTree'

let redis: TestRedis

beforeAll(async () => {
  redis = await startRedis()
}, 20_000)

afterAll(async () => {
  await redis?.stop()
})

beforeEach(async () => {
  await redis.exact(['flushall'])
})

const raw = (...bytes: number[]): ExactValue => ({ b64: toBase64(Uint8Array.from(bytes)) })

async function set(...keys: ExactValue[]) {
  for (const key of keys) await redis.exact(['set', key, 'v'])
}

// The key tree against the real server, recording every command it sends;
// `fail` makes chosen commands fail as a failed request would.
function mount(overrides: Partial<KeyTreeOptions> = {}, fail: (args: readonly ExactValue[]) => boolean = () => false) {
  const sent: (readonly ExactValue[])[] = []
  const opened: [string, ExactValue][] = []
  const scope = effectScope()
  const tree = scope.run(() =>
    useKeyTree({
      exact: async (args) => {
        sent.push(args)
        return fail(args) ? undefined : redis.exact(args)
      },
      openKey: (type, key) => opened.push([type, key]),
      confirmLoadAll: () => true,
      createPort: createLocalPort,
      ...overrides,
    }),
  ) as KeyTree
  scopes.push(scope)
  const commands = () => sent.map((args) => args.map((arg) => displayText(arg)).join(' '))
  return { tree, sent, opened, commands }
}

const scopes: ReturnType<typeof effectScope>[] = []
afterEach(() => {
  for (const scope of scopes.splice(0)) scope.stop()
})

// The rows in view as text: indentation, +/- for closed/open folders.
function shown(tree: KeyTree) {
  const view = tree.tree.value
  return view.rows(0, view.rowCount).map((row) => ' '.repeat(row.depth) + (row.folder ? (row.expanded ? '-' : '+') : '') + row.label)
}

function idOf(tree: KeyTree, label: string): number {
  const view = tree.tree.value
  const row = view.rows(0, view.rowCount).find((r) => r.label === label)
  if (row === undefined) throw new Error(`no row ${label}`)
  return row.id
}

describe('useKeyTree', () => {
  it('shows, opens and deletes keys by their exact bytes', async () => {
    const odd = raw(0x6b, 0xff, 0x3a, 0x31) // "k\xFF:1"
    await set('', 'line\nbreak', odd, 'k\xff:2')
    const { tree, opened, sent } = mount()
    await tree.started
    expect(shown(tree).sort()).toEqual(['', '+k\\xFF', '+kÿ', 'line\\nbreak'].sort())

    tree.toggle(idOf(tree, 'k\\xFF'))
    await tree.open(idOf(tree, '1'))
    expect(opened).toHaveLength(1)
    expect(opened[0][0]).toBe('string')
    expect(exactEqual(opened[0][1], odd)).toBe(true)

    await tree.remove(tree.pick(idOf(tree, '')))
    await tree.remove(tree.pick(idOf(tree, 'line\\nbreak')))
    expect(await redis.exact(['exists', ''])).toBe(0)
    expect(await redis.exact(['exists', 'line\nbreak'])).toBe(0)
    expect(await redis.exact(['dbsize'])).toBe(2)
    // The rebuilt tree opens the folder that was open before.
    expect(shown(tree).sort()).toEqual([' 1', '+kÿ', '-k\\xFF'])
    // Each deletion is followed by one scan from the start (the list was complete).
    expect(sent.filter((args) => args[0] === 'scan')).toHaveLength(3)
  })

  it('shows Load more until the scan is complete, keeping every batch', async () => {
    for (let i = 0; i < 12_000; i += 1000) {
      const args: ExactValue[] = ['mset']
      for (let k = i; k < i + 1000; k++) args.push(`user:${k}:name`, 'v')
      await redis.exact(args)
    }
    const { tree } = mount()
    await tree.started
    expect(tree.view.value.cursor).not.toBe('0')
    const first = tree.view.value.loaded
    expect(first).toBeGreaterThan(0)
    let steps = 0
    while (tree.view.value.cursor !== '0' && steps++ < 20) await tree.loadMore()
    expect(tree.view.value.loaded).toBe(12_000)
    tree.toggle(idOf(tree, 'user'))
    expect(tree.tree.value.rowCount).toBe(12_001)
  })

  it('loads everything, asking first above 100,000 keys, and can be stopped', async () => {
    await redis.exact(['debug', 'populate', '100001', 'key'])
    const asked: number[] = []
    let answer = false
    const { tree, sent } = mount({
      confirmLoadAll: (size) => {
        asked.push(size)
        return answer
      },
    })
    await tree.started
    const scans = () => sent.filter((args) => args[0] === 'scan').length

    await tree.loadAll()
    expect(asked).toEqual([100_001])
    expect(scans()).toBe(1)

    answer = true
    const running = tree.loadAll()
    await vi.waitFor(() => expect(scans()).toBeGreaterThanOrEqual(3))
    expect(tree.loadAllState).toMatchObject({ running: true, total: 100_001, list: 'all' })
    tree.stopLoadAll()
    await running
    expect(tree.loadAllState.running).toBe(false)
    expect(tree.view.value.cursor).not.toBe('0')

    await tree.loadAll()
    expect(tree.view.value.cursor).toBe('0')
    expect(tree.view.value.loaded).toBe(100_001)
    expect(tree.tree.value.rowCount).toBe(1) // one folder "key"
  }, 30_000)

  it('scans the search pattern once after typing stops, and clears back at once', async () => {
    await set('user:1', 'user:2', 'order', 'u')
    const { tree, commands } = mount()
    await tree.started
    tree.search.value = 'u'
    tree.search.value = 'us'
    tree.search.value = 'user:*'
    await vi.waitFor(() => expect(tree.view.value.loaded).toBe(2))
    expect(commands().filter((c) => c.startsWith('scan'))).toEqual(['scan 0 MATCH * COUNT 5000', 'scan 0 MATCH user:* COUNT 5000'])
    expect(shown(tree)).toEqual(['+user'])

    const before = commands().length
    tree.search.value = ''
    expect(shown(tree).sort()).toEqual(['+user', 'order', 'u'])
    await new Promise((resolve) => setTimeout(resolve, 150))
    expect(commands()).toHaveLength(before)
  })

  it('drops a filtered scan whose search text changed while it ran', async () => {
    await set('user:1', 'order')
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    const { tree } = mount({
      exact: async (args) => {
        if (args[3] === 'o*') await gate
        return redis.exact(args)
      },
    })
    await tree.started
    tree.search.value = 'o*'
    await new Promise((resolve) => setTimeout(resolve, 150))
    expect(tree.view.value.loading).toBe(true)
    tree.search.value = 'user:*'
    await vi.waitFor(() => expect(shown(tree)).toEqual(['+user']))
    release()
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(shown(tree)).toEqual(['+user'])
    expect(tree.view.value).toMatchObject({ loaded: 1, loading: false })
  })

  it('deletes the keys of a folder in tree order, then scans once', async () => {
    await set('a:1', 'a:x:2', 'b')
    const { tree, commands } = mount()
    await tree.started
    // Tree order follows the order SCAN gave the keys in.
    tree.toggle(idOf(tree, 'a'))
    const xFirst = shown(tree).indexOf(' +x') < shown(tree).indexOf(' 1')
    const order = xFirst ? ['a:x:2', 'a:1'] : ['a:1', 'a:x:2']
    const start = commands().length
    await tree.remove(tree.pick(idOf(tree, 'a')))
    expect(commands().slice(start)).toEqual([...order.map((k) => `del ${k}`), 'scan 0 MATCH * COUNT 5000'])
    expect(shown(tree)).toEqual(['b'])
  })

  it('stops a folder deletion at the first failure, without a scan', async () => {
    await set('a:1', 'a:2', 'a:3')
    const { tree, commands } = mount({}, (args) => args[0] === 'del' && args[1] === 'a:2')
    await tree.started
    tree.toggle(idOf(tree, 'a'))
    const keys = tree.tree.value.rows(1, 3).map((row) => 'a:' + row.label)
    const start = commands().length
    await tree.remove(tree.pick(idOf(tree, 'a')))
    const failedAt = keys.indexOf('a:2')
    expect(commands().slice(start)).toEqual(keys.slice(0, failedAt + 1).map((k) => `del ${k}`))
    for (const [i, key] of keys.entries()) expect(await redis.exact(['exists', key])).toBe(i < failedAt ? 0 : 1)
  })

  it('keeps the tree and cursor when a scan fails, and stops the spinner', async () => {
    await set('k1', 'k2')
    let failing = false
    const { tree } = mount({}, (args) => failing && args[0] === 'scan')
    await tree.started
    failing = true
    await tree.refresh()
    expect(tree.view.value).toMatchObject({ loading: false, cursor: '0' })
    failing = false
    await tree.loadMore()
    expect(shown(tree).sort()).toEqual(['k1', 'k2'])
  })
})
