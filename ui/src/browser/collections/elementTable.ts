// The element table shared by the hash, set and sorted-set views: one scan
// batch at a time, filtered by a MATCH pattern, with Search, Reset, Load
// More, Delete on a row and Insert.
//
// The table never holds more than one batch: Load More shows the next batch
// in place of the one on screen. Replies can arrive out of order when the
// user clicks quickly; only the latest scan's reply is shown.
import { reactive, shallowRef, type ShallowRef } from 'vue'
import type { ExactRequest, ExactValue } from '@/app/exact'
import type { Notices } from '@/app/notices'
import { readScanReply } from '@/app/replies'
import type { CheckKeyIsExist } from '../keys/keyExists'
import { hashRows, setRows, zsetRows, type HashRow, type SetRow, type ZSetRow } from './collectionRows'

export interface CollectionDeps {
  key: ExactValue | undefined
  exact: ExactRequest
  // Run after a deletion with both flags on: it opens the missing-key view
  // when the key has gone, and fails when it still exists.
  checkKeyIsExist: CheckKeyIsExist
  notices: () => Notices
}

export const COUNT_OPTIONS = ['50', '100', '300', '500', '1000'] as const

export interface ElementKind<Row> {
  scan: 'hscan' | 'sscan' | 'zscan'
  rows: (items: readonly unknown[]) => Row[] | undefined
  // The command that deletes a row's element, and the element it names.
  remove: 'hdel' | 'srem' | 'zrem'
  element: (row: Row) => ExactValue
}

export const HASH: ElementKind<HashRow> = { scan: 'hscan', rows: hashRows, remove: 'hdel', element: (row) => row.key }
export const SET: ElementKind<SetRow> = { scan: 'sscan', rows: setRows, remove: 'srem', element: (row) => row.value }
export const ZSET: ElementKind<ZSetRow> = { scan: 'zscan', rows: zsetRows, remove: 'zrem', element: (row) => row.member }

export interface ElementTableState {
  cursor: string // where the next scan starts; "0" after the last batch
  pattern: string
  count: string
}

export interface ElementTable<Row> {
  state: ElementTableState
  rows: ShallowRef<Row[]>
  scan(): Promise<void>
  search(): Promise<void>
  reset(): Promise<void>
  loadMore(): Promise<void>
  remove(row: Row): Promise<void>
  // Sends (command, key, ...values); true once it succeeded, its notice is
  // shown and the table is being scanned again (the caller closes its dialog).
  add(command: string, values: ExactValue[]): Promise<boolean>
}

export function createElementTable<Row>(kind: ElementKind<Row>, deps: CollectionDeps): ElementTable<Row> {
  const state = reactive<ElementTableState>({ cursor: '0', pattern: '*', count: COUNT_OPTIONS[0] })
  const rows = shallowRef<Row[]>([])
  let latest = 0

  async function scan(): Promise<void> {
    const key = deps.key
    if (key === undefined) return
    const mine = ++latest
    const data = await deps.exact([kind.scan, key, state.cursor, 'match', state.pattern, 'count', state.count])
    if (mine !== latest || data === undefined) return
    const batch = readScanReply(data)
    const next = batch && kind.rows(batch.values)
    if (!batch || !next) return
    state.cursor = batch.cursor
    rows.value = next
  }

  async function search(): Promise<void> {
    state.cursor = '0'
    await scan()
  }

  async function reset(): Promise<void> {
    state.cursor = '0'
    state.pattern = '*'
    await scan()
  }

  // From the current cursor: after the last batch (cursor "0") this shows
  // the first batch again.
  async function remove(row: Row): Promise<void> {
    const key = deps.key
    if (key === undefined) return
    if ((await deps.exact([kind.remove, key, kind.element(row)])) === undefined) return
    // The check only matters when the key has gone; it fails when it exists.
    await deps.checkKeyIsExist(key, true, true).catch(() => undefined)
    await scan()
  }

  async function add(command: string, values: ExactValue[]): Promise<boolean> {
    const key = deps.key
    if (key === undefined) return false
    if ((await deps.exact([command, key, ...values])) === undefined) return false
    const notices = deps.notices()
    notices.destroyAll()
    notices.success('ok')
    void scan()
    return true
  }

  return { state, rows, scan, search, reset, loadMore: scan, remove, add }
}
