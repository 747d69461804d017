// Load all: scans one key list to its end, batch after batch, until the
// list is complete, it starts over, or the user stops it. A database of more
// than LOAD_ALL_CONFIRM_ABOVE keys asks the user first.
//
// The next batch is asked for as soon as a reply names its cursor, so the
// server and the tree worker work at the same time. A batch asked for and
// then not taken (stopped, or the list started over) is simply dropped: the
// list's cursor still points at it.
import { reactive } from 'vue'
import type { ExactRequest } from '@/app/exact'
import { replyNumber } from '@/app/replies'
import type { AheadBatch, KeyList, KeyListId } from './keyList'

export const LOAD_ALL_CONFIRM_ABOVE = 100_000

export interface LoadAllState {
  running: boolean
  list: KeyListId
  total: number // the database's size when loading started
}

export interface LoadAllDeps {
  call: ExactRequest
  // Asked before loading a database of more than LOAD_ALL_CONFIRM_ABOVE keys.
  confirm: (dbSize: number) => boolean | Promise<boolean>
  // True once the key tree has gone: nothing more starts.
  closed: () => boolean
}

export interface LoadAll {
  readonly state: LoadAllState
  // One run at a time: asking while one runs does nothing.
  run(list: KeyList): Promise<void>
  // The run ends after the batch in hand.
  stop(): void
}

export function createLoadAll(deps: LoadAllDeps): LoadAll {
  const state = reactive<LoadAllState>({ running: false, list: 'all', total: 0 })
  let stopRequested = false

  async function run(list: KeyList): Promise<void> {
    if (state.running) return
    const total = replyNumber(await deps.call(['dbsize']))
    if (total === undefined || deps.closed()) return
    if (total > LOAD_ALL_CONFIRM_ABOVE && !(await deps.confirm(total))) return
    if (state.running || deps.closed()) return
    Object.assign(state, { running: true, list: list.id, total })
    stopRequested = false
    const generation = list.generation
    let ahead: AheadBatch | null = null
    const askNext = (cursor: string) => {
      ahead = null
      if (cursor !== '0' && !stopRequested && !deps.closed()) ahead = { cursor, reply: deps.call(list.scanArgs(cursor)) }
    }
    list.holdLoading = true
    try {
      while (!stopRequested && generation === list.generation) {
        if (!(await list.scan(ahead, askNext)) || list.state.cursor === '0') break
      }
    } finally {
      list.holdLoading = false
      state.running = false
      if (list.pending === null) list.state.loading = false
    }
  }

  return {
    state,
    run,
    stop: () => {
      stopRequested = true
    },
  }
}
