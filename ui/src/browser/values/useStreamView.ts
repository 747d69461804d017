// The stream view's state: entries newest first, a page at a time (Load
// more reads the page before the oldest entry shown), the consumer groups,
// and Add, Delete and Trim. Every change reads again as many entries as
// were shown, so the table stays where the user was.
import { ref, shallowRef } from 'vue'
import type { ExactRequest, ExactValue } from '@/app/exact'
import type { Notices } from '@/app/notices'
import { replyNumber } from '@/app/replies'
import { before, readConsumers, readEntries, readGroups, type StreamConsumer, type StreamEntry, type StreamGroup } from './stream'

export const PAGE_SIZE = 50

export interface StreamViewDeps {
  key: ExactValue | undefined
  exact: ExactRequest
  notices: () => Notices
  text: (key: string, values?: Record<string, unknown>) => string
}

export function useStreamView(deps: StreamViewDeps) {
  const entries = shallowRef<StreamEntry[]>([])
  const length = ref(0)
  // The last page read was full: older entries may follow.
  const more = ref(false)
  const groups = shallowRef<StreamGroup[]>([])
  let latest = 0

  async function readLength(): Promise<void> {
    if (deps.key === undefined) return
    const n = replyNumber(await deps.exact(['xlen', deps.key]))
    if (n !== undefined) length.value = n
  }

  // The newest `count` entries, in place of those shown.
  async function load(count = Math.max(PAGE_SIZE, entries.value.length)): Promise<void> {
    if (deps.key === undefined) return
    const mine = ++latest
    const [read] = await Promise.all([deps.exact(['xrevrange', deps.key, '+', '-', 'COUNT', String(count)]), readLength()])
    const next = readEntries(read)
    if (mine !== latest || next === undefined) return
    entries.value = next
    more.value = next.length === count
  }

  async function loadMore(): Promise<void> {
    const oldest = entries.value.at(-1)
    if (deps.key === undefined || oldest === undefined) return
    const mine = ++latest
    const next = readEntries(await deps.exact(['xrevrange', deps.key, before(oldest.id), '-', 'COUNT', String(PAGE_SIZE)]))
    if (mine !== latest || next === undefined) return
    entries.value = [...entries.value, ...next]
    more.value = next.length === PAGE_SIZE
  }

  async function loadGroups(): Promise<void> {
    if (deps.key === undefined) return
    const read = readGroups(await deps.exact(['xinfo', 'groups', deps.key]))
    if (read !== undefined) groups.value = read
  }

  async function consumers(group: ExactValue): Promise<StreamConsumer[]> {
    if (deps.key === undefined) return []
    return readConsumers(await deps.exact(['xinfo', 'consumers', deps.key, group])) ?? []
  }

  function succeeded(text: string): void {
    const notices = deps.notices()
    notices.destroyAll()
    notices.success(text)
  }

  // XADD with the ID as typed ("*" lets the server make one). True once
  // added; the entries and groups are read again.
  async function add(id: string, fields: readonly [ExactValue, ExactValue][]): Promise<boolean> {
    if (deps.key === undefined || fields.length === 0) return false
    const added = await deps.exact(['xadd', deps.key, id, ...fields.flat()])
    if (typeof added !== 'string') return false
    succeeded('ok')
    await Promise.all([load(entries.value.length + 1), loadGroups()])
    return true
  }

  async function remove(entry: StreamEntry): Promise<void> {
    if (deps.key === undefined) return
    if ((await deps.exact(['xdel', deps.key, entry.id])) === undefined) return
    await Promise.all([load(), loadGroups()])
  }

  // Keeps the newest `maxLen` entries (exactly, not approximately).
  async function trim(maxLen: number): Promise<boolean> {
    if (deps.key === undefined) return false
    const removed = replyNumber(await deps.exact(['xtrim', deps.key, 'MAXLEN', String(maxLen)]))
    if (removed === undefined) return false
    succeeded(deps.text('trimmed', { count: removed }))
    await Promise.all([load(), loadGroups()])
    return true
  }

  return { entries, length, more, groups, load, loadMore, loadGroups, consumers, add, remove, trim }
}
