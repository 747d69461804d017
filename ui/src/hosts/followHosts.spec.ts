import 'fake-indexeddb/auto'
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb'
import { describe, expect, it } from 'vitest'
import { followHosts } from './followHosts'
import { createHostStore, newHostDraft, type HostStore, type PasswordGuard } from './store'

const guard: PasswordGuard = { protect: async (clear) => clear, unprotect: async (stored) => stored }

// A store on its own empty IndexedDB, counting the reads that reach it.
function countedStore(name: string) {
  const store = createHostStore({ guard, name, indexedDB: new IDBFactory(), IDBKeyRange })
  let reads = 0
  let failNext = false
  const counted: HostStore = {
    ...store,
    getHost(id) {
      reads++
      if (failNext) {
        failNext = false
        return Promise.reject(new Error('the database went away'))
      }
      return store.getHost(id)
    },
  }
  return { store: counted, reads: () => reads, failOnce: () => (failNext = true) }
}

function draft(name: string) {
  const d = newHostDraft()
  d.name = name
  return d
}

describe('followHosts', () => {
  it('reads a host once, and afresh after each change to the store', async () => {
    const { store, reads } = countedStore('follow-1')
    const id = await store.putHost(draft('first'))
    const other = await store.putHost(draft('other'))
    const lookup = followHosts(store)
    const names = await Promise.all([lookup(id), lookup(id), lookup(id)])
    expect(names.map((h) => h?.name)).toEqual(['first', 'first', 'first'])
    expect((await lookup(id))?.name).toBe('first')
    expect(reads()).toBe(1)

    const edited = (await store.getHost(id))!
    edited.name = 'second'
    await store.putHost(edited)
    expect((await lookup(id))?.name).toBe('second')
    await store.deleteHost(other)
    expect(await lookup(other)).toBeUndefined()
    await store.deleteHost(id)
    expect(await lookup(id)).toBeUndefined()
  })

  it('does not keep a read that failed', async () => {
    const { store, reads, failOnce } = countedStore('follow-2')
    const id = await store.putHost(draft('only'))
    const lookup = followHosts(store)
    failOnce()
    await expect(lookup(id)).rejects.toThrow('went away')
    expect((await lookup(id))?.name).toBe('only')
    expect((await lookup(id))?.name).toBe('only')
    expect(reads()).toBe(2)
  })

  it('hears changes made by another connection to the same database', async () => {
    const indexedDB = new IDBFactory()
    const mine = createHostStore({ guard, name: 'follow-3', indexedDB, IDBKeyRange })
    // Another page's store: its own Dexie instance on the same database.
    const theirs = createHostStore({ guard, name: 'follow-3', indexedDB, IDBKeyRange })
    const id = await theirs.putHost(draft('before'))
    const lookup = followHosts(mine)
    expect((await lookup(id))?.name).toBe('before')
    await theirs.putHost({ ...(await theirs.getHost(id))!, name: 'after' })
    expect((await lookup(id))?.name).toBe('after')
  })
})
