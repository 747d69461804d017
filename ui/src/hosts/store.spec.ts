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

// The core's protected form of `clear` as the fake guard seals it: a fixed
// nonce and tag around the clear text (ASCII only), in the core's layout.
const NONCE = 'N'.repeat(24)
const TAG = 'T'.repeat(16)
function sealed(clear: string, source = 'f'): string {
  return `kv1:${source}:${btoa(NONCE + TAG + clear)}`
}

// Stands in for the core: a reversible sealing, plus a log of what was asked.
function fakeGuard() {
  const calls: string[] = []
  const guard: PasswordGuard = {
    async protect(clear) {
      calls.push(`protect ${clear}`)
      return sealed(clear)
    },
    async unprotect(stored) {
      calls.push(`unprotect ${stored}`)
      const bytes = atob(stored.slice('kv1:f:'.length))
      if (!bytes.startsWith(NONCE + TAG)) throw 'cannot read the saved password: it was changed'
      return bytes.slice(NONCE.length + TAG.length)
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
  raw.version(0.1).stores({ hosts: '++id' })
  return { store, raw: raw.table('hosts'), indexedDB }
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
    expect(row.node[0].password).toBe(sealed('s3cret'))
    expect(JSON.stringify(row)).not.toContain('s3cret')

    // The list keeps the stored form; get and reveal give the clear one.
    const [listed] = await store.listHosts()
    expect(listed.node[0].password).toBe(sealed('s3cret'))
    expect((await mustGet(store, id)).node[0].password).toBe('s3cret')
    expect((await store.revealHost(listed)).node[0].password).toBe('s3cret')
    // The stored record is never changed by reading it.
    expect((await raw.get(id)).node[0].password).toBe(sealed('s3cret'))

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
    expect((await raw.get(1)).node[0].password).toBe(sealed('plain'))
    expect((await mustGet(store, 1)).node[0].password).toBe('plain')
  })

  it.each(['kv1:abc', 'kv1:f:', sealed('inner')])(
    'protects the typed password %j, however it looks, and reads it back',
    async (typed) => {
      const { store, raw } = freshStore()
      const id = await store.putHost(draft('a', 'h', typed))
      expect((await raw.get(id)).node[0].password).toBe(sealed(typed))
      expect((await mustGet(store, id)).node[0].password).toBe(typed)
    },
  )

  // Canonical base64 of 41 bytes ends in one data character whose two low
  // bits are unused; setting one gives text that decodes to the same bytes.
  function loosePadding(): string {
    const text = btoa(NONCE + TAG + 'a')
    const digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
    const last = text.length - 2
    return `kv1:f:${text.slice(0, last)}${digits[digits.indexOf(text[last]) | 1]}=`
  }

  it.each([
    ['a prefix alone', 'kv1:abc'],
    ['no sealed part', 'kv1:f:'],
    ['an unknown key source', sealed('pw', 'x')],
    ['an upper-case key source', sealed('pw', 'F')],
    ['no padding', sealed('a').replace(/=+$/, '')],
    ['unused bits set', loosePadding()],
    ['text around the form', `${sealed('pw')}\n`],
    ['too few bytes for nonce and tag', `kv1:f:${btoa(NONCE + 'T'.repeat(15))}`],
    ['characters outside base64', `kv1:f:${btoa(NONCE + TAG).slice(0, -4)}-_ab`],
  ])('reads a stored password with %s as a legacy clear one', async (_why, password) => {
    const { guard, calls } = fakeGuard()
    const { store, raw } = freshStore(guard)
    await raw.add({ name: 'old', node: [{ host: 'h', password }], cluster: false })
    expect((await mustGet(store, 1)).node[0].password).toBe(password)
    expect(calls).toEqual([])
  })

  it.each(['f', 'k'])('opens a protected form sealed with key source %s through the core', async (source) => {
    const { guard, calls } = fakeGuard()
    const { store, raw } = freshStore(guard)
    await raw.add({ name: 'a', node: [{ host: 'h', password: sealed('kv1:abc', source) }], cluster: false })
    expect((await mustGet(store, 1)).node[0].password).toBe('kv1:abc')
    expect(calls).toEqual([`unprotect ${sealed('kv1:abc', source)}`])
  })

  it('keeps its database at IndexedDB version 1', async () => {
    const { store, indexedDB } = freshStore()
    await store.putHost(draft('a'))
    const version = await new Promise((resolve, reject) => {
      const request = indexedDB.open('org.keyvale.app', 1)
      request.onsuccess = () => {
        resolve(request.result.version)
        request.result.close()
      }
      request.onerror = () => reject(request.error)
    })
    expect(version).toBe(1)
  })

  it('writes nothing when protection fails, and fails a get whose password cannot be read', async () => {
    const failing: PasswordGuard = {
      protect: () => Promise.reject('cannot protect the password: no key'),
      unprotect: () => Promise.reject('cannot read the saved password: no key'),
    }
    const { store, raw } = freshStore(failing)
    await expect(store.putHost(draft('a', 'h', 'pw'))).rejects.toBe('cannot protect the password: no key')
    expect(await raw.count()).toBe(0)

    await raw.add({ name: 'b', node: [{ host: 'h', password: sealed('pw') }] })
    expect(await store.listHosts()).toHaveLength(1)
    await expect(store.getHost(1)).rejects.toBe('cannot read the saved password: no key')
    // A stored form the form could not read is stored as it is, without the core.
    await store.putHost({
      id: 1,
      name: 'b2',
      node: [{ host: 'h', port: '', db: '', username: '', password: sealed('pw') }],
      cluster: false,
      keptPasswords: [true],
    })
    expect(await raw.get(1)).toMatchObject({ name: 'b2', node: [{ password: sealed('pw') }] })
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

  it('reports through the live list a database that cannot be opened', async () => {
    // As WebKit answers for a damaged database file.
    class UnopenableIndexedDB extends IDBFactory {
      override open(): IDBOpenDBRequest {
        throw new DOMException('Unable to open database file on disk', 'UnknownError')
      }
    }
    const store = createHostStore({ guard: fakeGuard().guard, indexedDB: new UnopenableIndexedDB(), IDBKeyRange })
    let sub: { unsubscribe(): void } | undefined
    const failure = await new Promise<unknown>((resolve) => {
      sub = store.liveHosts().subscribe({ next: () => resolve('a list'), error: resolve })
      setTimeout(() => resolve('nothing'), 1000)
    })
    sub?.unsubscribe()
    expect(failure).toBeInstanceOf(Error)
    expect(String(failure)).toContain('Unable to open database file on disk')
  })
})
