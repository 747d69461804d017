// The key tree's state and actions: two key lists (all keys, and the keys
// matching the search text), each scanned batch by batch (keyList.ts); Load
// all (loadAll.ts); the search text's delay; opening and deleting keys and
// folders.
import { computed, getCurrentScope, onScopeDispose, ref, watch, type ComputedRef, type Ref } from 'vue'
import type { ExactRequest, ExactValue } from '@/app/exact'
import { KeyList, type KeyListId, type KeyListState } from './keyList'
import { createLoadAll, type LoadAllQuestion, type LoadAllState } from './loadAll'
import { TreeClient, createWorkerPort, type TreePort } from './treeClient'
import type { VisibleTree } from './treeModel'

export interface KeyTreeOptions {
  exact: ExactRequest
  // A key was clicked and the server named its type.
  openKey: (type: string, key: ExactValue) => void
  // Asked before Load all loads a large database, or one of unknown size,
  // and again when it runs far past the size announced.
  confirmLoadAll: (question: LoadAllQuestion) => boolean | Promise<boolean>
  // Stops the running requests sent under a cancel id.
  cancel?: (cancelId: string) => void
  // Something to tell the user: a scan reply that could not be read, or
  // Load all ended by a scan going round in a circle.
  warn?: (what: KeyTreeWarning) => void
  createPort?: () => TreePort
}

export type KeyTreeWarning = 'unreadable' | 'cycled'

export const SEARCH_DELAY_MS = 100

// A node picked for later (the context menu): still the same node only if
// its tree wasn't rebuilt meanwhile.
export interface NodeRef {
  list: KeyListId
  node: number
  epoch: number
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
  // Ends Load all, or the scan of the list in view, at once.
  stop(): void
  open(id: number): Promise<void>
  pick(id: number): NodeRef
  remove(target: NodeRef): Promise<void>
  keyOf(id: number): ExactValue | undefined
  // Any one key beneath a folder (the first in tree order): its name
  // starts with the folder's path.
  firstKeyBeneath(id: number): ExactValue | undefined
  dispose(): void
}

export function useKeyTree(options: KeyTreeOptions): KeyTree {
  const client = new TreeClient((options.createPort ?? createWorkerPort)())
  const search = ref('')
  let searchTimer: ReturnType<typeof setTimeout> | undefined
  let disposed = false

  // Nothing goes out once the tree has gone, and a request that throws
  // counts as failed.
  const call: ExactRequest = async (args, sent) => {
    if (disposed) return undefined
    try {
      return await options.exact(args, sent)
    } catch {
      return undefined
    }
  }

  const warn = (what: KeyTreeWarning) => {
    if (!disposed) options.warn?.(what)
  }
  const listDeps = { call, client, cancel: options.cancel, unreadable: () => warn('unreadable') }
  const lists: Record<KeyListId, KeyList> = {
    all: new KeyList('all', { ...listDeps, pattern: () => '*' }),
    match: new KeyList('match', { ...listDeps, pattern: () => search.value }),
  }
  const inView = () => (search.value !== '' ? lists.match : lists.all)
  const loadAll = createLoadAll({
    call,
    confirm: options.confirmLoadAll,
    closed: () => disposed,
    cycled: () => warn('cycled'),
  })

  function stop(): void {
    const list = inView()
    if (loadAll.state.running && loadAll.state.list === list.id) loadAll.stop()
    else list.stop()
  }

  // Empties the tree in view and scans it again from the first batch.
  async function refresh(): Promise<void> {
    const list = inView()
    list.abandon()
    list.empty()
    await list.scan()
  }

  // A click on a key: ask its type, then hand both on. Folders send nothing.
  async function open(id: number): Promise<void> {
    const key = inView().keyOf(id)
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
    for (const key of list.keysBeneath(target.node)) {
      if ((await call(['del', key])) === undefined) return
    }
    if (list.pending !== null) await list.pending
    await list.scan()
  }

  function dispose(): void {
    if (disposed) return
    disposed = true
    clearTimeout(searchTimer)
    loadAll.stop()
    lists.all.abandon()
    lists.match.abandon()
    client.close()
  }

  // A burst of typing leads to one scan, SEARCH_DELAY_MS after the last
  // change; clearing the text shows the full tree as it stood, at once.
  watch(search, (text) => {
    clearTimeout(searchTimer)
    searchTimer = undefined
    lists.match.abandon()
    lists.match.state.cursor = '0'
    if (text === '') return
    searchTimer = setTimeout(() => {
      searchTimer = undefined
      void lists.match.scan()
    }, SEARCH_DELAY_MS)
  })

  if (getCurrentScope() !== undefined) onScopeDispose(dispose)

  const view = computed(() => inView().state)
  return {
    search,
    view,
    tree: computed(() => inView().model),
    version: computed(() => view.value.version),
    loadAllState: loadAll.state,
    started: lists.all.scan().then(() => undefined),
    loadMore: async () => {
      await inView().scan()
    },
    refresh,
    loadAll: () => loadAll.run(inView()),
    stop,
    open,
    pick,
    remove,
    keyOf: (id) => inView().keyOf(id),
    firstKeyBeneath(id) {
      const list = inView()
      let node = id
      while (list.model.isFolder(node)) {
        const kids = list.model.childrenOf(node)
        if (kids.length === 0) return undefined
        node = kids[0]
      }
      return list.keyOf(node)
    },
    dispose,
  }
}
