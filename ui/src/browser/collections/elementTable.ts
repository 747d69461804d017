// The element table shared by the hash, set and sorted-set views: one scan
// batch of elements at a time, filtered by a MATCH pattern, with Search,
// Reset, Load More, Delete on an element and Insert.
//
// The table never holds more than one batch: Load More shows the next batch
// in place of the one on screen. Replies can arrive out of order when the
// user clicks quickly; only the latest scan's reply is shown.
import { reactive, shallowRef, type ShallowRef } from 'vue'
import type { ExactRequest, ExactValue } from '@/app/exact'
import type { Notices } from '@/app/notices'
import { readScanReply } from '@/app/replies'
import type { CheckKeyIsExist } from '../keys/useCheckKeyIsExist'
import type { ElementField, ElementValues } from './elementFields'
import { hashElements, setElements, zsetElements, type HashElement, type SetElement, type ZSetElement } from './elements'

export interface CollectionDeps {
  key: ExactValue | undefined
  exact: ExactRequest
  // Run after a deletion with both flags on: it opens the missing-key view
  // when the key has gone, and fails when it still exists.
  checkKeyIsExist: CheckKeyIsExist
  notices: () => Notices
}

export const COUNT_OPTIONS = ['50', '100', '300', '500', '1000'] as const

// What differs between the three tables: the scan and how its batch reads,
// the command that deletes an element and the value it names the element
// by, and the Insert dialog's fields with the command they end in.
export interface ElementKind<E> {
  scan: 'hscan' | 'sscan' | 'zscan'
  read: (batch: readonly unknown[]) => E[] | undefined
  remove: 'hdel' | 'srem' | 'zrem'
  named: (element: E) => ExactValue
  insert: {
    fields: readonly ElementField[]
    command: 'hmset' | 'sadd' | 'zadd'
    values: (typed: ElementValues) => ExactValue[]
  }
}

// Typed values are text and go out as text; the score goes out as typed, and
// the server refuses one that is not a number.
export const HASH: ElementKind<HashElement> = {
  scan: 'hscan',
  read: hashElements,
  remove: 'hdel',
  named: (element) => element.key,
  insert: {
    fields: [
      { name: 'field', label: 'keyForm.label.0', input: 'text', required: 'keyForm.msg.0' },
      { name: 'value', label: 'keyForm.label.1', input: 'text', required: 'keyForm.msg.1' },
    ],
    command: 'hmset',
    values: (typed) => [typed.field, typed.value],
  },
}

export const SET: ElementKind<SetElement> = {
  scan: 'sscan',
  read: setElements,
  remove: 'srem',
  named: (element) => element.value,
  insert: {
    fields: [{ name: 'member', label: 'keyForm.label.1', input: 'text', required: 'keyForm.msg.1' }],
    command: 'sadd',
    values: (typed) => [typed.member],
  },
}

export const ZSET: ElementKind<ZSetElement> = {
  scan: 'zscan',
  read: zsetElements,
  remove: 'zrem',
  named: (element) => element.member,
  insert: {
    fields: [
      { name: 'score', label: 'keyForm.label.5', input: 'text', required: 'keyForm.msg.3' },
      { name: 'member', label: 'keyForm.label.6', input: 'text', required: 'keyForm.msg.4' },
    ],
    command: 'zadd',
    values: (typed) => [typed.score, typed.member],
  },
}

export interface ElementTableState {
  cursor: string // where the next scan starts; "0" after the last batch
  pattern: string
  count: string
}

export interface ElementTable<E> {
  state: ElementTableState
  elements: ShallowRef<E[]>
  scan(): Promise<void>
  search(): Promise<void>
  reset(): Promise<void>
  loadMore(): Promise<void>
  remove(element: E): Promise<void>
  // Sends (command, key, ...values); true once it succeeded, its notice is
  // shown and the table is being scanned again (the caller closes its dialog).
  add(command: string, values: ExactValue[]): Promise<boolean>
  // Replaces a member by a script that answers 0 when the member is gone;
  // true once done (the table is scanned again either way).
  replace(args: (key: ExactValue) => ExactValue[], gone: string): Promise<boolean>
}

export function createElementTable<E>(kind: ElementKind<E>, deps: CollectionDeps): ElementTable<E> {
  const state = reactive<ElementTableState>({ cursor: '0', pattern: '*', count: COUNT_OPTIONS[0] })
  const elements = shallowRef<E[]>([])
  let latest = 0

  async function scan(): Promise<void> {
    const key = deps.key
    if (key === undefined) return
    const mine = ++latest
    const data = await deps.exact([kind.scan, key, state.cursor, 'match', state.pattern, 'count', state.count])
    if (mine !== latest || data === undefined) return
    const batch = readScanReply(data)
    const next = batch && kind.read(batch.values)
    if (!batch || !next) return
    state.cursor = batch.cursor
    elements.value = next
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
  async function remove(element: E): Promise<void> {
    const key = deps.key
    if (key === undefined) return
    if ((await deps.exact([kind.remove, key, kind.named(element)])) === undefined) return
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

  async function replace(args: (key: ExactValue) => ExactValue[], gone: string): Promise<boolean> {
    const key = deps.key
    if (key === undefined) return false
    const done = await deps.exact(args(key))
    if (done === undefined) return false
    const notices = deps.notices()
    notices.destroyAll()
    if (done === 1) notices.success('ok')
    else notices.warning(gone)
    void scan()
    return true
  }

  return { state, elements, scan, search, reset, loadMore: scan, remove, add, replace }
}
