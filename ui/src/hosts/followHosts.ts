// The saved hosts as a page's requests read them. Reading a host from
// IndexedDB (and unprotecting its secrets through the core) for every request
// put a database round trip in front of each one: Load all sends one scan
// after another, and each waited for it. So each host is read once and kept
// until the store changes: every committed change, made in this page or in
// any other page of the program (Dexie broadcasts them to the pages of the
// origin), drops what is kept, so the next request reads the host afresh and
// an edit saved on the home page holds for the requests sent after it.
//
// A read that fails is not kept: the next request tries again.
import type { HostRecord, HostStore } from './store'

export type HostFollower = (id: number) => Promise<HostRecord | undefined>

export function followHosts(store: Pick<HostStore, 'getHost' | 'onChange'>): HostFollower {
  const kept = new Map<number, Promise<HostRecord | undefined>>()
  let following = false

  return (id) => {
    if (!following) {
      following = true
      store.onChange(() => kept.clear())
    }
    const held = kept.get(id)
    if (held !== undefined) return held
    const read = store.getHost(id)
    kept.set(id, read)
    read.catch(() => {
      if (kept.get(id) === read) kept.delete(id)
    })
    return read
  }
}
