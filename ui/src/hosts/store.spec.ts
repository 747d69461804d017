import 'fake-indexeddb/auto'
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb'
import Dexie from 'dexie'
import { describe, expect, it } from 'vitest'
import {
  createHostStore,
  newHostDraft,
  type HostDraft,
  type HostRecord,
  type HostStore,
  type PasswordGuard,
  type StoredHost,
} from './store'

// Stands in for the core: a reversible marking, plus a log of what was asked.
function fakeGuard() {
  const calls: string[] = []
  const guard: PasswordGuard = {
    async protect(clear) {
      calls.push(`protect ${clear}`)
      return `kv1:f:${[...clear].reverse().join('')}`
    },
    async unprotect(stored) {
      calls.push(`unprotect ${stored}`)
      if (!stored.startsWith('kv1:f:')) throw 'cannot read the saved password: it was changed'
      return [...stored.slice(6)].reverse().join('')
    },
  }
  return { guard, calls }
}

// Each test gets its own empty IndexedDB.
function freshStore(guard: PasswordGuard = fakeGuard().guard) {
  const indexedDB = new IDBFactory()
  const store = createHostStore({ guard, indexedDB, IDBKeyRange })
  // The same database, read as it lies on disk.
  const raw = new Dexie('org.keyvale.app', { indexedDB, IDBKeyRange })
  raw.version(1).stores({ hosts: '++id' })
  return { store, raw: raw.table('hosts') }
}

async function mustGet(store: HostStore, id: number): Promise<HostRecord> {
  const host = await store.getHost(id)
  if (!host) throw new Error(`no host ${id}`)
  return host
}

function draft(name: string, host = '127.0.0.1', password = ''): HostDraft {
  const d = newHostDraft()
  d.name = name
  d.node[0].host = host
  d.node[0].password = password
  return d
}

describe('hosts store', () => {
  it('gives ids 1, 2, 3 and then 4 after deleting 3, listing in id order', async () => {
    const { store } = freshStore()
    expect(await store.putHost(draft('a'))).toBe(1)
    expect(await store.putHost(draft('b'))).toBe(2)
    expect(await store.putHost(draft('c'))).toBe(3)
    await store.deleteHost(3)
    expect(await store.putHost(draft('d'))).toBe(4)
    expect((await store.listHosts()).map((h) => [h.id, h.name])).toEqual([
      [1, 'a'],
      [2, 'b'],
      [4, 'd'],
    ])
    // Deleting what is not there does nothing.
    await store.deleteHost(99)
    expect(await store.listHosts()).toHaveLength(3)
  })

  it('replaces a record saved with its id, keeping the id', async () => {
    const { store } = freshStore()
    const id = await store.putHost(draft('old'))
    const edited = (await mustGet(store, id))
    edited.name = 'new'
    edited.node[0].port = '6380'
    expect(await store.putHost(edited)).toBe(id)
    const hosts = await store.listHosts()
    expect(hosts).toHaveLength(1)
    expect(hosts[0]).toMatchObject({ id, name: 'new', node: [{ port: '6380' }] })
    expect(await store.getHost(id + 1)).toBeUndefined()
  })

  it('reads records that lack node fields as empty text', async () => {
    const { store, raw } = freshStore()
    await raw.add({ name: 'bare', node: [{ host: 'h' }], cluster: false })
    await raw.add({ name: 'no node' })
    await raw.add({ name: 'numbers', node: [{ host: 'h', port: 6379, db: 2 }] })
    const empty = { port: '', db: '', username: '', password: '' }
    expect(await store.listHosts()).toEqual([
      { id: 1, name: 'bare', node: [{ host: 'h', ...empty }], cluster: false },
      { id: 2, name: 'no node', node: [{ host: '', ...empty }], cluster: false },
      { id: 3, name: 'numbers', node: [{ host: 'h', ...empty, port: '6379', db: '2' }], cluster: false },
    ])
    expect(await store.getHost(1)).toEqual({ id: 1, name: 'bare', node: [{ host: 'h', ...empty }], cluster: false })
  })

  it('keeps passwords protected at rest and clear only in what it hands out', async () => {
    const { guard, calls } = fakeGuard()
    const { store, raw } = freshStore(guard)
    const id = await store.putHost(draft('a', 'h', 's3cret'))

    const row = await raw.get(id)
    expect(row.node[0].password).toBe('kv1:f:terc3s')
    expect(JSON.stringify(row)).not.toContain('s3cret')

    // The list keeps the stored form; get and reveal give the clear one.
    const [listed] = await store.listHosts()
    expect(listed.node[0].password).toBe('kv1:f:terc3s')
    expect((await mustGet(store, id)).node[0].password).toBe('s3cret')
    expect((await store.revealHost(listed)).node[0].password).toBe('s3cret')
    // The stored record is never changed by reading it.
    expect((await raw.get(id)).node[0].password).toBe('kv1:f:terc3s')

    // An empty password needs no protection and no core call.
    calls.length = 0
    const none = await store.putHost(draft('b', 'h', ''))
    expect((await mustGet(store, none)).node[0].password).toBe('')
    expect(calls).toEqual([])
  })

  it('reads a legacy clear password as clear and protects it at its next save', async () => {
    const { store, raw } = freshStore()
    await raw.add({ name: 'old', node: [{ host: 'h', port: '', db: '', username: '', password: 'plain' }], cluster: false })

    const host = (await mustGet(store, 1))
    expect(host.node[0].password).toBe('plain')
    await store.putHost(host)
    expect((await raw.get(1)).node[0].password).toBe('kv1:f:nialp')
    expect((await mustGet(store, 1)).node[0].password).toBe('plain')
  })

  it('writes nothing when protection fails, and fails a get whose password cannot be read', async () => {
    const failing: PasswordGuard = {
      protect: () => Promise.reject('cannot protect the password: no key'),
      unprotect: () => Promise.reject('cannot read the saved password: no key'),
    }
    const { store, raw } = freshStore(failing)
    await expect(store.putHost(draft('a', 'h', 'pw'))).rejects.toBe('cannot protect the password: no key')
    expect(await raw.count()).toBe(0)

    await raw.add({ name: 'b', node: [{ host: 'h', password: 'kv1:f:xx' }] })
    expect(await store.listHosts()).toHaveLength(1)
    await expect(store.getHost(1)).rejects.toBe('cannot read the saved password: no key')
    // A password that is already protected is stored as it is, without the core.
    await store.putHost({ id: 1, name: 'b2', node: [{ host: 'h', port: '', db: '', username: '', password: 'kv1:f:xx' }], cluster: false })
    expect(await raw.get(1)).toMatchObject({ name: 'b2', node: [{ password: 'kv1:f:xx' }] })
  })

  it('delivers the live list at once and after every change', async () => {
    const { store } = freshStore()
    const seen: string[][] = []
    const sub = store.liveHosts().subscribe((hosts: StoredHost[]) => seen.push(hosts.map((h) => h.name)))
    const waitFor = async (n: number) => {
      for (let i = 0; i < 100 && seen.length < n; i++) await new Promise((r) => setTimeout(r, 10))
    }
    await waitFor(1)
    await store.putHost(draft('a'))
    await waitFor(2)
    await store.putHost(draft('b'))
    await waitFor(3)
    await store.deleteHost(1)
    await waitFor(4)
    sub.unsubscribe()
    expect(seen).toEqual([[], ['a'], ['a', 'b'], ['b']])
  })
})
