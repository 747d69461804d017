// One key list of the key tree (all keys, or the keys matching the search
// text) and its scanner: SCAN batch by batch from the list's cursor, each
// batch built into the list's tree by the tree worker and mirrored here.
//
// Keys are held as the exact values the "/exact" route gave (see
// app/exact.ts) and sent back unchanged, so a key whose name is not UTF-8,
// holds a line break or is empty is opened and deleted as itself. Key nodes
// point into `keys`, which keeps the arrival order.
//
// The tree lives outside Vue's reactivity (KeyTreeModel); the reactive part
// is small: cursor, loading flag, number of keys and a version number that
// moves whenever the rows may have changed.
import { markRaw, reactive } from 'vue'
import type { ExactRequest, ExactValue } from '@/app/exact'
import { readExactValues, readScanReply } from '@/app/replies'
import type { TreeClient } from './treeClient'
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
}

export class KeyList {
  readonly state: KeyListState
  readonly model = markRaw(new KeyTreeModel())
  keys: ExactValue[] = []
  epoch = 0 // moves when the tree is emptied, so old node ids mean nothing
  generation = 0 // moves when running scans of this list stop counting
  pending: Promise<boolean> | null = null
  // Set while Load all runs on this list: the list stays loading from its
  // first batch to its last, so the spinner doesn't flicker (and restart)
  // between batches.
  holdLoading = false

  constructor(
    readonly id: KeyListId,
    private readonly deps: KeyListDeps,
  ) {
    this.state = reactive({ id, cursor: '0', loading: false, loaded: 0, version: 0 })
  }

  scanArgs(cursor: string): ExactValue[] {
    return ['scan', cursor, 'MATCH', this.deps.pattern(), 'COUNT', SCAN_COUNT]
  }

  // Stops what runs for the list: scans in flight are not taken, Load all
  // ends.
  abandon(): void {
    this.generation++
    this.pending = null
    this.state.loading = false
  }

  empty(): void {
    this.model.clear()
    this.keys = []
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
    const step: Promise<boolean> = this.take(generation, cursor, ahead, onCursor)
      .catch(() => false)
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
    return ref < 0 ? undefined : this.keys[ref]
  }

  // Every key beneath a folder, depth first in tree order; a key node's own.
  keysBeneath(node: number): ExactValue[] {
    return this.model.keysBeneath(node).map((ref) => this.keys[ref])
  }

  private async take(
    generation: number,
    cursor: string,
    ahead: AheadBatch | null | undefined,
    onCursor: ((cursor: string) => void) | undefined,
  ): Promise<boolean> {
    const sent = ahead != null && ahead.cursor === cursor ? ahead.reply : this.deps.call(this.scanArgs(cursor))
    const reply = readScanReply(await sent)
    const keys = reply && readExactValues(reply.values)
    if (reply === undefined || keys === undefined || generation !== this.generation) return false
    onCursor?.(reply.cursor)
    const delta = await this.deps.client.send(this.id, cursor === '0', keys)
    if (generation !== this.generation) return false
    if (delta.reset) {
      this.keys = keys
      this.epoch++
    } else {
      for (const key of keys) this.keys.push(key)
    }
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
