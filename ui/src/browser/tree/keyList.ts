// One key list of the key tree (all keys, or the keys matching the search
// text) and its scanner: SCAN batch by batch from the list's cursor, each
// batch built into the list's tree by the tree worker and mirrored here.
//
// Keys are held as the exact values the "/exact" route gave (see
// app/exact.ts) and sent back unchanged, so a key whose name is not UTF-8,
// holds a line break or is empty is opened and deleted as itself. Key nodes
// point into `keys`, which keeps the arrival order.
//
// SCAN may hand out a key more than once (a table being resized, or a
// server whose cursor goes round): each key is listed, counted and drawn
// once, at its first arrival.
//
// The scans of a list run under one cancel id until the list abandons them
// (Stop, Refresh, a new search text, the tree going away): the requests
// still waiting are then stopped in the core too, so a server that stopped
// answering holds no connection.
//
// The tree lives outside Vue's reactivity (KeyTreeModel); the reactive part
// is small: cursor, loading flag, number of keys and a version number that
// moves whenever the rows may have changed.
import { markRaw, reactive } from 'vue'
import { segmentKey, type ExactRequest, type ExactValue } from '@/app/exact'
import { readExactValues, readScanReply } from '@/app/replies'
import { nextCancelId } from '@/app/request'
import type { TreeClient } from './treeClient'
import { KeyStore, NO_NAMES, type KnownNames } from './keyStore'
import { KeyTreeModel } from './treeModel'

export const SCAN_COUNT = '5000'

export type KeyListId = 'all' | 'match'

export interface KeyListState {
  readonly id: KeyListId
  cursor: string // "0": complete (or not started); else where the next scan goes on
  loading: boolean
  loaded: number // keys received so far
  version: number
}

// A batch whose request was sent before its turn.
export interface AheadBatch {
  cursor: string
  reply: Promise<unknown>
}

export interface KeyListDeps {
  // Sends one command; never rejects.
  call: ExactRequest
  // The tree worker's end on the page, shared by the lists.
  client: Pick<TreeClient, 'send'>
  // The MATCH pattern of the list's next scan.
  pattern: () => string
  // Stops the running requests sent under a cancel id.
  cancel?: (cancelId: string) => void
  // The server answered a scan with something that is not a scan reply.
  unreadable?: () => void
}

export class KeyList {
  readonly state: KeyListState
  readonly model = markRaw(new KeyTreeModel())
  keys = new KeyStore()
  epoch = 0 // moves when the tree is emptied, so old node ids mean nothing
  generation = 0 // moves when running scans of this list stop counting
  // Moves when the list stops waiting for the replies of its scans.
  private waits = 0
  // Settles the scan being waited for when the list stops waiting.
  private halt = halted()
  pending: Promise<boolean> | null = null
  // Set while Load all runs on this list: the list stays loading from its
  // first batch to its last, so the spinner doesn't flicker (and restart)
  // between batches.
  holdLoading = false
  // Keys the scans brought since the list started over, repeats included.
  received = 0
  // Every key listed, by its bytes (`segmentKey` of the whole key).
  private cancelId: string
  private running = 0 // requests sent under `cancelId` and not yet settled

  constructor(
    readonly id: KeyListId,
    private readonly deps: KeyListDeps,
  ) {
    this.state = reactive({ id, cursor: '0', loading: false, loaded: 0, version: 0 })
    this.cancelId = nextCancelId(`keys-${id}`)
  }

  scanArgs(cursor: string): ExactValue[] {
    return ['scan', cursor, 'MATCH', this.deps.pattern(), 'COUNT', SCAN_COUNT]
  }

  // Sends the scan of the batch at `cursor`, stoppable by `abandon`.
  request(cursor: string): Promise<unknown> {
    const cancelId = this.cancelId
    this.running++
    return this.deps.call(this.scanArgs(cursor), { cancelId }).finally(() => {
      if (this.cancelId === cancelId) this.running--
    })
  }

  // Stops waiting, at once: the scan waiting for its reply ends without a
  // batch (the core stops its request, so a server that stopped answering
  // holds no connection), the spinner stops, and the list can scan again
  // from its cursor. A batch already with the tree worker is still taken:
  // the worker's tree and the page's stay the same.
  stop(): void {
    if (this.running > 0) {
      this.deps.cancel?.(this.cancelId)
      this.cancelId = nextCancelId(`keys-${this.id}`)
      this.running = 0
    }
    this.waits++
    this.halt.settle()
    this.halt = halted()
    this.pending = null
    this.state.loading = false
  }

  // Stops what runs for the list, before it starts over or goes: no scan
  // running now is taken, Load all ends.
  abandon(): void {
    this.generation++
    this.stop()
  }

  empty(): void {
    this.model.clear()
    this.keys = new KeyStore()
    this.received = 0
    this.epoch++
    this.state.cursor = '0'
    this.state.loaded = 0
    this.state.version++
  }

  // One batch: from the list's cursor; a scan from "0" starts the list over.
  // One scan at a time: asking again while one runs joins it. Answers
  // whether a batch was taken. `ahead` is this batch's request when it was
  // already sent; `onCursor` hears where the next batch starts as soon as
  // the reply is read, while the tree worker still takes this one.
  scan(ahead?: AheadBatch | null, onCursor?: (cursor: string) => void): Promise<boolean> {
    if (this.pending !== null) return this.pending
    const generation = this.generation
    const cursor = this.state.cursor
    this.state.loading = true
    const taken = this.take(generation, this.waits, cursor, ahead, onCursor).catch(() => false)
    const step: Promise<boolean> = Promise.race([taken, this.halt.stopped])
      .finally(() => {
        if (this.pending === step) {
          this.pending = null
          this.state.loading = this.holdLoading && this.generation === generation
        }
      })
    this.pending = step
    return step
  }

  keyOf(node: number): ExactValue | undefined {
    const ref = this.model.keyRefOf(node)
    return ref < 0 ? undefined : this.keys.at(ref)
  }

  // Every key beneath a folder, depth first in tree order; a key node's own.
  keysBeneath(node: number): ExactValue[] {
    return this.model.keysBeneath(node).map((ref) => this.keys.at(ref) as ExactValue)
  }

  private async take(
    generation: number,
    waits: number,
    cursor: string,
    ahead: AheadBatch | null | undefined,
    onCursor: ((cursor: string) => void) | undefined,
  ): Promise<boolean> {
    const sent = ahead != null && ahead.cursor === cursor ? ahead.reply : this.request(cursor)
    const data = await sent
    if (generation !== this.generation || waits !== this.waits) return false
    // undefined: the request failed, and its notice has been shown.
    if (data === undefined) return false
    const reply = readScanReply(data)
    const batch = reply && readExactValues(reply.values)
    if (reply === undefined || batch === undefined) {
      this.deps.unreadable?.()
      return false
    }
    onCursor?.(reply.cursor)
    const reset = cursor === '0'
    const keys = firstArrivals(batch, reset ? NO_NAMES : this.keys)
    const delta = await this.deps.client.send(this.id, reset, keys.list)
    if (generation !== this.generation) return false
    if (delta.reset) {
      this.keys = new KeyStore()
      this.received = 0
      this.epoch++
    }
    this.keys.add(keys.list, keys.names)
    this.received += batch.length
    try {
      this.model.apply(delta)
    } catch {
      // The page's tree no longer follows the worker's: start the list over.
      this.abandon()
      this.empty()
      return false
    }
    this.state.cursor = reply.cursor
    this.state.loaded = this.keys.length
    this.state.version++
    return true
  }
}

// A promise that settles (as "no batch taken") when `settle` is called.
function halted(): { stopped: Promise<boolean>; settle: () => void } {
  let settle = () => {}
  const stopped = new Promise<boolean>((resolve) => {
    settle = () => resolve(false)
  })
  return { stopped, settle }
}

// The keys of a batch that are neither listed already nor repeated within
// the batch, with their names in `seen`'s terms (added to `seen` only once
// the batch is taken).
function firstArrivals(batch: ExactValue[], seen: KnownNames): { list: ExactValue[]; names: string[] } {
  const names: string[] = []
  const mine = new Set<string>()
  const list: ExactValue[] = []
  for (const key of batch) {
    const name = segmentKey(key)
    if (seen.has(name) || mine.has(name)) continue
    mine.add(name)
    names.push(name)
    list.push(key)
  }
  return { list, names }
}
