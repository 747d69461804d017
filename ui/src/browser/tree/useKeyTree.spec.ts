import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { displayText, exactEqual, toBase64, type ExactValue } from '@/app/exact'
import { redisForFile } from '@/testing/redisForFile'
import { createLocalPort } from './treeClient'
import { SEARCH_DELAY_MS, useKeyTree, type KeyTree, type KeyTreeOptions } from './useKeyTree'

const redis = redisForFile({ flush: true })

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
  vi.useRealTimers()
  for (const scope of scopes.splice(0)) scope.stop()
})

// One turn of the event loop: every promise callback queued so far has run.
const nextTurn = () => new Promise((resolve) => setImmediate(resolve))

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
    expect(shown(tree).sort()).toEqual(['', '+k\udcff', '+kÿ', 'line\nbreak'].sort())

    tree.tree.value.toggle(idOf(tree, 'k\udcff'))
    await tree.open(idOf(tree, '1'))
    expect(opened).toHaveLength(1)
    expect(opened[0][0]).toBe('string')
    expect(exactEqual(opened[0][1], odd)).toBe(true)

    await tree.remove(tree.pick(idOf(tree, '')))
    await tree.remove(tree.pick(idOf(tree, 'line\nbreak')))
    expect(await redis.exact(['exists', ''])).toBe(0)
    expect(await redis.exact(['exists', 'line\nbreak'])).toBe(0)
    expect(await redis.exact(['dbsize'])).toBe(2)
    // The rebuilt tree opens the folder that was open before.
    expect(shown(tree).sort()).toEqual([' 1', '+kÿ', '-k\udcff'])
    // Each deletion is followed by one scan from the start (the list was complete).
    expect(sent.filter((args) => args[0] === 'scan')).toHaveLength(3)
  })

  it('Stop ends Load all, and a scan that hangs, by the cancel id its requests went out with', async () => {
    const ids: (string | undefined)[] = []
    const cancelled: string[] = []
    let hang = false
    const { tree } = mount({
      exact: async (args, options) => {
        if (args[0] === 'dbsize') return 99
        ids.push(options?.cancelId)
        return hang ? new Promise(() => {}) : ['5', ['a', 'b']]
      },
      cancel: (id) => cancelled.push(id),
    })
    await tree.started
    hang = true
    const loading = tree.loadAll()
    await vi.waitFor(() => expect(ids).toHaveLength(2))
    expect(tree.loadAllState.running).toBe(true)
    tree.stop()
    await loading
    expect(tree.loadAllState.running).toBe(false)
    expect(tree.view.value.loading).toBe(false)
    expect(cancelled).toEqual([ids[1]])

    const more = tree.loadMore()
    tree.stop()
    await more
    expect(cancelled).toHaveLength(2)
    expect(cancelled[1]).toBe(ids[2])
    expect(ids.every((id) => typeof id === 'string')).toBe(true)
    expect(tree.view.value).toMatchObject({ loading: false, loaded: 2, cursor: '5' })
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
    tree.tree.value.toggle(idOf(tree, 'user'))
    expect(tree.tree.value.rowCount).toBe(12_001)
  })

  it('scans the search pattern once, SEARCH_DELAY_MS after typing stops, and clears back at once', async () => {
    await set('user:1', 'user:2', 'order', 'u')
    const { tree, commands } = mount()
    await tree.started
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const scans = () => commands().filter((c) => c.startsWith('scan'))
    tree.search.value = 'u'
    tree.search.value = 'us'
    tree.search.value = 'user:*'
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 1)
    expect(scans()).toEqual(['scan 0 MATCH * COUNT 5000'])
    await vi.advanceTimersByTimeAsync(1)
    await vi.waitFor(() => expect(tree.view.value.loaded).toBe(2))
    expect(scans()).toEqual(['scan 0 MATCH * COUNT 5000', 'scan 0 MATCH user:* COUNT 5000'])
    expect(shown(tree)).toEqual(['+user'])

    const before = commands().length
    tree.search.value = ''
    expect(shown(tree).sort()).toEqual(['+user', 'order', 'u'])
    await vi.runAllTimersAsync()
    expect(commands()).toHaveLength(before)
  })

  it('drops a filtered scan whose search text changed while it ran', async () => {
    await set('user:1', 'order')
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    let stale: Promise<unknown> | undefined
    const { tree } = mount({
      exact: (args) => {
        if (args[3] !== 'o*') return redis.exact(args)
        stale = gate.then(() => redis.exact(args))
        return stale
      },
    })
    await tree.started
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    tree.search.value = 'o*'
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS)
    expect(tree.view.value.loading).toBe(true)
    tree.search.value = 'user:*'
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS)
    await vi.waitFor(() => expect(shown(tree)).toEqual(['+user']))
    release()
    // The stale reply is in; whatever the tree would do with it has run.
    await stale
    await vi.runAllTimersAsync()
    await nextTurn()
    expect(shown(tree)).toEqual(['+user'])
    expect(tree.view.value).toMatchObject({ loaded: 1, loading: false })
  })

  it('deletes the keys of a folder in tree order, then scans once', async () => {
    await set('a:1', 'a:x:2', 'b')
    const { tree, commands } = mount()
    await tree.started
    // Tree order follows the order SCAN gave the keys in.
    tree.tree.value.toggle(idOf(tree, 'a'))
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
    tree.tree.value.toggle(idOf(tree, 'a'))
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
