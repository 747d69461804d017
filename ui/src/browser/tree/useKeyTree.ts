// The key tree's state and actions: two key lists (all keys, and the keys
// matching the search text), each scanned batch by batch with SCAN and
// built into a tree by the tree worker; loading everything; opening and
// deleting keys and folders.
//
// Keys are held as the exact values the "/exact" route gave (see bytes.ts)
// and sent back unchanged, so a key whose name is not UTF-8, holds a line
// break or is empty is opened and deleted as itself.
//
// Each list's tree lives outside Vue's reactivity (KeyTreeModel); the
// reactive part is small: cursor, loading flag, number of keys and a
// version number that moves whenever the rows may have changed.

import { computed, getCurrentScope, markRaw, onScopeDispose, reactive, ref, watch, type ComputedRef, type Ref } from 'vue'
import type { ExactRequest, ExactValue } from '@/app/exact'
import { readExactValues, readScanReply } from '@/app/replies'
import { TreeClient, createWorkerPort, type TreePort } from './treeClient'
import { KeyTreeModel, type VisibleTree } from './treeModel'

export interface KeyTreeOptions {
  exact: ExactRequest
  // A key was clicked and the server named its type.
  openKey: (type: string, key: ExactValue) => void
  // Asked before loading a database of more than LOAD_ALL_CONFIRM_ABOVE keys.
  confirmLoadAll: (dbSize: number) => boolean | Promise<boolean>
  createPort?: () => TreePort
}

export const SCAN_COUNT = '5000'
export const SEARCH_DELAY_MS = 100
export const LOAD_ALL_CONFIRM_ABOVE = 100_000

export type KeyListId = 'all' | 'match'

export interface KeyListState {
  readonly id: KeyListId
  cursor: string // "0": complete (or not started); else where the next scan goes on
  loading: boolean
  loaded: number // keys received so far
  version: number
}

export interface LoadAllState {
  running: boolean
  list: KeyListId
  total: number // the database's size when loading started
}

// A node picked for later (the context menu): still the same node only if
// its tree wasn't rebuilt meanwhile.
export interface NodeRef {
  list: KeyListId
  node: number
  epoch: number
}

// A batch whose request was sent before its turn.
interface AheadBatch {
  list: KeyListId
  cursor: string
  reply: Promise<unknown>
}

interface KeyList {
  readonly id: KeyListId
  readonly state: KeyListState
  readonly model: KeyTreeModel
  keys: ExactValue[] // arrival order; key nodes point into it
  epoch: number // moves when the tree is emptied, so old node ids mean nothing
  generation: number // moves when running scans of this list stop counting
  pending: Promise<boolean> | null
}

export interface KeyTree {
  search: Ref<string>
  view: ComputedRef<KeyListState> // the list in view
  tree: ComputedRef<VisibleTree>
  version: ComputedRef<number>
  loadAllState: LoadAllState
  started: Promise<void>
  loadMore(): Promise<void>
  refresh(): Promise<void>
  loadAll(): Promise<void>
  stopLoadAll(): void
  toggle(id: number): void
  open(id: number): Promise<void>
  pick(id: number): NodeRef
  remove(target: NodeRef): Promise<void>
  keyOf(id: number): ExactValue | undefined
  dispose(): void
}

export function useKeyTree(options: KeyTreeOptions): KeyTree {
  const client = new TreeClient((options.createPort ?? createWorkerPort)())
  const search = ref('')
  const lists: Record<KeyListId, KeyList> = { all: newList('all'), match: newList('match') }
  const inView = () => (search.value !== '' ? lists.match : lists.all)
  const loadAllState = reactive<LoadAllState>({ running: false, list: 'all', total: 0 })
  let stopRequested = false
  let searchTimer: ReturnType<typeof setTimeout> | undefined
  let disposed = false

  async function call(args: ExactValue[]): Promise<unknown> {
    if (disposed) return undefined
    try {
      return await options.exact(args)
    } catch {
      return undefined
    }
  }

  // Stops what runs for a list: scans in flight are not taken, Load all ends.
  function abandon(list: KeyList): void {
    list.generation++
    list.pending = null
    list.state.loading = false
  }

  function empty(list: KeyList): void {
    list.model.clear()
    list.keys = []
    list.epoch++
    list.state.cursor = '0'
    list.state.loaded = 0
    list.state.version++
  }

  function scanArgs(list: KeyList, cursor: string): ExactValue[] {
    return ['scan', cursor, 'MATCH', list.id === 'all' ? '*' : search.value, 'COUNT', SCAN_COUNT]
  }

  // One batch: from the list's cursor; a scan from "0" starts the list over.
  // One scan of a list at a time: asking again while one runs joins it.
  // Answers whether a batch was taken. `ahead` is this batch's request when
  // it was already sent; `onCursor` hears where the next batch starts as
  // soon as the reply is read, while the tree worker still takes this one.
  function scan(list: KeyList, ahead?: AheadBatch | null, onCursor?: (cursor: string) => void): Promise<boolean> {
    if (list.pending !== null) return list.pending
    const generation = list.generation
    const cursor = list.state.cursor
    list.state.loading = true
    const step: Promise<boolean> = (async () => {
      const asked = ahead != null && ahead.list === list.id && ahead.cursor === cursor
      const sent = asked ? ahead.reply : call(scanArgs(list, cursor))
      const reply = readScanReply(await sent)
      const keys = reply && readExactValues(reply.values)
      if (reply === undefined || keys === undefined || generation !== list.generation) return false
      onCursor?.(reply.cursor)
      const delta = await client.send(list.id, cursor === '0', keys)
      if (generation !== list.generation) return false
      if (delta.reset) {
        list.keys = keys
        list.epoch++
      } else {
        for (const key of keys) list.keys.push(key)
      }
      try {
        list.model.apply(delta)
      } catch {
        // The page's tree no longer follows the worker's: start the list over.
        abandon(list)
        empty(list)
        return false
      }
      list.state.cursor = reply.cursor
      list.state.loaded = list.keys.length
      list.state.version++
      return true
    })()
      .catch(() => false)
      .finally(() => {
        if (list.pending === step) {
          list.pending = null
          // Load all keeps its list loading from its first batch to its last,
          // so the spinner doesn't flicker (and restart) between batches.
          list.state.loading = loadAllState.running && loadAllState.list === list.id && list.generation === generation
        }
      })
    list.pending = step
    return step
  }

  async function loadMore(): Promise<void> {
    await scan(inView())
  }

  // Empties the tree in view and scans it again from the first batch.
  async function refresh(): Promise<void> {
    const list = inView()
    abandon(list)
    empty(list)
    await scan(list)
  }

  // Scans the list in view to its end, batch after batch, until stopped.
  async function loadAll(): Promise<void> {
    if (loadAllState.running) return
    const list = inView()
    const size = await call(['dbsize'])
    const total = typeof size === 'number' || typeof size === 'string' ? Number(size) : Number.NaN
    if (!Number.isFinite(total) || disposed) return
    if (total > LOAD_ALL_CONFIRM_ABOVE && !(await options.confirmLoadAll(total))) return
    if (loadAllState.running || disposed) return
    Object.assign(loadAllState, { running: true, list: list.id, total })
    stopRequested = false
    const generation = list.generation
    // The next batch is asked for as soon as a reply names its cursor, so
    // the server and the tree worker work at the same time. A batch asked
    // for and then not taken (stopped, or the list started over) is simply
    // dropped: the list's cursor still points at it.
    let ahead: AheadBatch | null = null
    const askNext = (cursor: string) => {
      ahead = null
      if (cursor !== '0' && !stopRequested && !disposed) {
        ahead = { list: list.id, cursor, reply: call(scanArgs(list, cursor)) }
      }
    }
    try {
      while (!stopRequested && generation === list.generation) {
        if (!(await scan(list, ahead, askNext)) || list.state.cursor === '0') break
      }
    } finally {
      loadAllState.running = false
      if (list.pending === null) list.state.loading = false
    }
  }

  function stopLoadAll(): void {
    stopRequested = true
  }

  function toggle(id: number): void {
    const list = inView()
    list.model.toggle(id)
    list.state.version++
  }

  function keyOf(id: number): ExactValue | undefined {
    const list = inView()
    const ref = list.model.keyRefOf(id)
    return ref < 0 ? undefined : list.keys[ref]
  }

  // A click on a key: ask its type, then hand both on. Folders send nothing.
  async function open(id: number): Promise<void> {
    const key = keyOf(id)
    if (key === undefined) return
    const type = await call(['type', key])
    if (typeof type === 'string' && !disposed) options.openKey(type, key)
  }

  function pick(id: number): NodeRef {
    const list = inView()
    return { list: list.id, node: id, epoch: list.epoch }
  }

  // Deletes a key, or every key the tree holds beneath a folder (depth first
  // in tree order, one at a time, stopping at the first failure), then scans
  // the list once more: from the start when it was complete, else the next
  // batch.
  async function remove(target: NodeRef): Promise<void> {
    const list = lists[target.list]
    if (list.epoch !== target.epoch || target.node <= 0 || target.node > list.model.size) return
    const keys = list.model.keysBeneath(target.node).map((ref) => list.keys[ref])
    for (const key of keys) {
      if ((await call(['del', key])) === undefined) return
    }
    if (list.pending !== null) await list.pending
    await scan(list)
  }

  function dispose(): void {
    if (disposed) return
    disposed = true
    clearTimeout(searchTimer)
    stopRequested = true
    abandon(lists.all)
    abandon(lists.match)
    client.close()
  }

  // A burst of typing leads to one scan, SEARCH_DELAY_MS after the last
  // change; clearing the text shows the full tree as it stood, at once.
  watch(search, (text) => {
    clearTimeout(searchTimer)
    searchTimer = undefined
    abandon(lists.match)
    lists.match.state.cursor = '0'
    if (text === '') return
    searchTimer = setTimeout(() => {
      searchTimer = undefined
      void scan(lists.match)
    }, SEARCH_DELAY_MS)
  })

  if (getCurrentScope() !== undefined) onScopeDispose(dispose)

  const view = computed(() => inView().state)
  return {
    search,
    view,
    tree: computed(() => inView().model),
    version: computed(() => view.value.version),
    loadAllState,
    started: scan(lists.all).then(() => undefined),
    loadMore,
    refresh,
    loadAll,
    stopLoadAll,
    toggle,
    open,
    pick,
    remove,
    keyOf,
    dispose,
  }
}

function newList(id: KeyListId): KeyList {
  return {
    id,
    state: reactive({ id, cursor: '0', loading: false, loaded: 0, version: 0 }),
    model: markRaw(new KeyTreeModel()),
    keys: [],
    epoch: 0,
    generation: 0,
    pending: null,
  }
}
