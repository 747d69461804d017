// Load all: scans one key list to its end, batch after batch, until the
// list is complete, it starts over, or the user stops it. A database of more
// than LOAD_ALL_CONFIRM_ABOVE keys asks the user first.
//
// The next batch is asked for as soon as a reply names its cursor, so the
// server and the tree worker work at the same time. A batch asked for and
// then not taken (stopped, or the list started over) is simply dropped: the
// list's cursor still points at it.
//
// What the server says is not taken on trust:
//   - a size that is not a plain count (0, negative, not an integer, beyond
//     what a page counts exactly) counts as unknown, and the user is asked;
//   - once the scan has brought more than twice the size announced (and
//     more than LOAD_ALL_CONFIRM_ABOVE), the run pauses and asks again, with
//     the figures; going on, it asks once more at twice that, and so on. A
//     keyspace growing under load, or a server that lies, can't run the
//     page out of memory unasked;
//   - a cursor that comes back within one run (a scan going round in a
//     circle) ends the run: it would never end by itself.
// Stop ends the run at once: the list stops waiting for the batch in flight
// and the core stops its request.
import { reactive } from 'vue'
import type { ExactRequest } from '@/app/exact'
import { replyNumber } from '@/app/replies'
import type { AheadBatch, KeyList, KeyListId } from './keyList'

export const LOAD_ALL_CONFIRM_ABOVE = 100_000

// What Load all asks the user before it goes on.
export type LoadAllQuestion =
  // The database holds more than LOAD_ALL_CONFIRM_ABOVE keys.
  | { kind: 'large'; total: number }
  // The database's size is not known.
  | { kind: 'unknown' }
  // The scan has brought `loaded` keys, far beyond the `total` announced
  // (null: none was).
  | { kind: 'beyond'; total: number | null; loaded: number }

export interface LoadAllState {
  running: boolean
  list: KeyListId
  total: number | null // the database's size when loading started; null: unknown
}

export interface LoadAllDeps {
  call: ExactRequest
  // Answers whether to go on.
  confirm: (question: LoadAllQuestion) => boolean | Promise<boolean>
  // True once the key tree has gone: nothing more starts.
  closed: () => boolean
  // The run ended because the scan came back to a cursor it had given.
  cycled?: () => void
}

export interface LoadAll {
  readonly state: LoadAllState
  // One run at a time: asking while one runs (or is being asked for) does
  // nothing.
  run(list: KeyList): Promise<void>
  // Ends the run at once; the batch in flight is not taken.
  stop(): void
}

// DBSIZE's answer as a count of keys, or undefined when it is no plain
// count: a count the page can hold exactly, and not 0 (Load all is offered
// only while keys remain to be scanned).
export function plainCount(data: unknown): number | undefined {
  const n = replyNumber(data)
  return n !== undefined && Number.isSafeInteger(n) && n > 0 ? n : undefined
}

interface Run {
  list: KeyList
  stopped: boolean
}

export function createLoadAll(deps: LoadAllDeps): LoadAll {
  const state = reactive<LoadAllState>({ running: false, list: 'all', total: null })
  let current: Run | null = null
  let starting = false

  function finish(run: Run): void {
    if (current !== run) return
    current = null
    run.list.holdLoading = false
    state.running = false
    if (run.list.pending === null) run.list.state.loading = false
  }

  function stop(): void {
    const run = current
    if (run === null) return
    run.stopped = true
    finish(run)
    run.list.stop()
  }

  // The size, and the user's yes when one is needed; undefined: don't start.
  async function start(): Promise<{ total: number | null } | undefined> {
    const data = await deps.call(['dbsize'])
    // undefined: the request failed and its notice is shown.
    if (data === undefined || deps.closed()) return undefined
    const total = plainCount(data) ?? null
    const question: LoadAllQuestion | null =
      total === null ? { kind: 'unknown' } : total > LOAD_ALL_CONFIRM_ABOVE ? { kind: 'large', total } : null
    if (question !== null && !(await deps.confirm(question))) return undefined
    return { total }
  }

  async function run(list: KeyList): Promise<void> {
    if (state.running || starting) return
    starting = true
    let size: { total: number | null } | undefined
    try {
      size = await start()
    } finally {
      starting = false
    }
    if (size === undefined || state.running || deps.closed()) return
    const { total } = size
    const me: Run = { list, stopped: false }
    current = me
    Object.assign(state, { running: true, list: list.id, total })
    const generation = list.generation
    let limit = Math.max(2 * (total ?? 0), LOAD_ALL_CONFIRM_ABOVE)
    const cursors = new Set<string>([list.state.cursor])
    let cycled = false
    let ahead: AheadBatch | null = null
    const askNext = (cursor: string) => {
      ahead = null
      if (cursor === '0' || me.stopped || deps.closed()) return
      if (cursors.has(cursor)) {
        cycled = true
        return
      }
      cursors.add(cursor)
      ahead = { cursor, reply: list.request(cursor) }
    }
    const going = () => !me.stopped && generation === list.generation && !deps.closed()
    list.holdLoading = true
    try {
      while (going()) {
        if (!(await list.scan(ahead, askNext)) || list.state.cursor === '0') break
        if (cycled) {
          deps.cycled?.()
          break
        }
        if (list.received > limit && going()) {
          const more = await deps.confirm({ kind: 'beyond', total, loaded: list.received })
          if (!more) {
            if (going()) stop()
            break
          }
          limit = 2 * list.received
        }
      }
    } finally {
      finish(me)
    }
  }

  return { state, run, stop }
}
