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
      keptSecrets: [['password']],
    })
    expect(await raw.get(1)).toMatchObject({ name: 'b2', node: [{ password: sealed('pw') }] })
  })

  // A node with both parts on, each secret distinct so a clear one is easy to find.
  function tunnelled(): HostDraft {
    const d = draft('t', '10.0.0.5', 'redis-pw')
    d.node[0].tls = {
      ca: CA,
      cert: '-----BEGIN CERTIFICATE-----\nclient\n-----END CERTIFICATE-----\n',
      key: '-----BEGIN PRIVATE KEY-----\ntls-key-secret\n-----END PRIVATE KEY-----\n',
      passphrase: 'tls-pass-secret',
      servername: 'redis.internal',
      verify: false,
    }
    d.node[0].ssh = {
      host: 'bastion',
      port: '2222',
      username: 'root',
      password: 'ssh-pw-secret',
      key: '-----BEGIN OPENSSH PRIVATE KEY-----\nssh-key-secret\n-----END OPENSSH PRIVATE KEY-----\n',
      passphrase: 'ssh-pass-secret',
    }
    return d
  }
  const CA = '-----BEGIN CERTIFICATE-----\nauthority\n-----END CERTIFICATE-----\n'
  const CLEAR_SECRETS = ['redis-pw', 'tls-key-secret', 'tls-pass-secret', 'ssh-pw-secret', 'ssh-key-secret', 'ssh-pass-secret']

  it('keeps every secret of TLS and SSH protected at rest and clear only in what it hands out', async () => {
    const { guard, calls } = fakeGuard()
    const { store, raw } = freshStore(guard)
    const original = tunnelled()
    const id = await store.putHost(original)

    const row = await raw.get(id)
    for (const secret of CLEAR_SECRETS) expect(JSON.stringify(row)).not.toContain(secret)
    expect(row.node[0].tls).toEqual({
      ca: CA,
      cert: original.node[0].tls?.cert,
      key: sealed(original.node[0].tls?.key ?? ''),
      passphrase: sealed('tls-pass-secret'),
      servername: 'redis.internal',
      verify: false,
    })
    expect(row.node[0].ssh).toEqual({
      host: 'bastion',
      port: '2222',
      username: 'root',
      password: sealed('ssh-pw-secret'),
      key: sealed(original.node[0].ssh?.key ?? ''),
      passphrase: sealed('ssh-pass-secret'),
    })
    expect(calls.filter((c) => c.startsWith('protect'))).toHaveLength(6)

    // The list keeps the stored forms; get gives every secret back clear.
    const [listed] = await store.listHosts()
    expect(listed.node[0].ssh?.key).toBe(row.node[0].ssh.key)
    const { keptSecrets: _none, ...expected } = original
    expect(await mustGet(store, id)).toEqual({ id, ...expected })
    expect(await store.revealHost(listed)).toEqual({ id, ...expected })
  })

  it('keeps the seeds of a cluster and the own password of a Sentinel host, protected at rest like every secret', async () => {
    const { guard, calls } = fakeGuard()
    const { store, raw } = freshStore(guard)
    const cluster = draft('c', '10.0.0.1', 'pw')
    cluster.cluster = true
    cluster.node.push({ host: '10.0.0.2', port: '7001', db: '', username: '', password: '' })
    const managed = draft('s', '10.0.0.9')
    managed.node[0].port = '26379'
    managed.sentinel = { master: 'mymaster', username: 'watcher', password: 'sentinel-secret' }
    const ids = [await store.putHost(cluster), await store.putHost(managed)]

    const rows = await Promise.all(ids.map((id) => raw.get(id)))
    expect(rows[0].cluster).toBe(true)
    expect(rows[0].node.map((n: { host: string }) => n.host)).toEqual(['10.0.0.1', '10.0.0.2'])
    expect(rows[1].sentinel).toEqual({ master: 'mymaster', username: 'watcher', password: sealed('sentinel-secret') })
    expect(JSON.stringify(rows)).not.toContain('sentinel-secret')
    expect(calls).toContain('protect sentinel-secret')
    expect(await mustGet(store, ids[1])).toEqual({ id: ids[1], ...managed })

    // A legacy clear sentinel password reads as itself; a host without the
    // part is written back without it.
    await raw.put({ ...rows[1], sentinel: { master: 'm', password: 'clear' } })
    expect((await mustGet(store, ids[1])).sentinel).toEqual({ master: 'm', username: '', password: 'clear' })
    await store.putHost(await mustGet(store, ids[0]))
    expect('sentinel' in (await raw.get(ids[0]))).toBe(false)
  })

  it('writes a record without TLS or SSH back without them, and reads only an object as either', async () => {
    const { store, raw } = freshStore()
    await raw.add({ name: 'old', node: [{ host: 'h', port: '1' }], cluster: false })
    await store.putHost(await mustGet(store, 1))
    expect(Object.keys((await raw.get(1)).node[0])).toEqual(['host', 'port', 'db', 'username', 'password'])

    // A part turned off is gone from the record.
    const id = await store.putHost(tunnelled())
    const host = await mustGet(store, id)
    delete host.node[0].tls
    host.node[0].ssh = null
    await store.putHost(host)
    expect(Object.keys((await raw.get(id)).node[0])).toEqual(['host', 'port', 'db', 'username', 'password'])

    await raw.bulkAdd([
      { name: 'nulls', node: [{ host: 'h', tls: null, ssh: null }] },
      { name: 'not objects', node: [{ host: 'h', tls: true, ssh: 'bastion' }] },
      { name: 'bare parts', node: [{ host: 'h', tls: {}, ssh: { host: 'b', port: 22 } }] },
      { name: 'verify not false', node: [{ host: 'h', tls: { verify: 'false' } }] },
    ])
    const nodes = (await store.listHosts()).slice(-4).map((h) => h.node[0])
    expect(nodes.map((n) => [n.tls, n.ssh])).toEqual([
      [undefined, undefined],
      [undefined, undefined],
      [
        { ca: '', cert: '', key: '', passphrase: '', servername: '', verify: true },
        { host: 'b', port: '22', username: '', password: '', key: '', passphrase: '' },
      ],
      [{ ca: '', cert: '', key: '', passphrase: '', servername: '', verify: true }, undefined],
    ])
  })

  it('keeps the read-only switch only when it is on, and reads only true as on', async () => {
    const { store, raw } = freshStore()
    const on = draft('prod')
    on.readonly = true
    const id = await store.putHost(on)
    expect((await raw.get(id)).readonly).toBe(true)
    const back = await mustGet(store, id)
    expect(back.readonly).toBe(true)
    expect((await store.listHosts())[0].readonly).toBe(true)

    delete back.readonly
    await store.putHost(back)
    expect('readonly' in (await raw.get(id))).toBe(false)
    expect('readonly' in (await mustGet(store, id))).toBe(false)

    await raw.add({ name: 'odd', node: [{ host: 'h' }], readonly: 'yes' })
    expect((await store.listHosts()).at(-1)?.readonly).toBeUndefined()
  })

  it('reads legacy clear TLS and SSH secrets as clear and protects them at the next save', async () => {
    const { guard, calls } = fakeGuard()
    const { store, raw } = freshStore(guard)
    const tls = { ca: '', cert: '', key: 'clear-tls-key', passphrase: '', servername: '', verify: true }
    const ssh = { host: 'b', port: '', username: 'u', password: 'clear-ssh-pw', key: '', passphrase: '' }
    await raw.add({ name: 'old', node: [{ host: 'h', password: '', tls, ssh }], cluster: false })
    const host = await mustGet(store, 1)
    expect([host.node[0].tls?.key, host.node[0].ssh?.password]).toEqual(['clear-tls-key', 'clear-ssh-pw'])
    expect(calls).toEqual([])

    await store.putHost(host)
    const row = await raw.get(1)
    expect([row.node[0].tls.key, row.node[0].ssh.password]).toEqual([sealed('clear-tls-key'), sealed('clear-ssh-pw')])
    // Empty secrets stay empty, without the core.
    expect(calls.sort()).toEqual(['protect clear-ssh-pw', 'protect clear-tls-key'])
  })

  it('writes back unchanged exactly the stored forms the form kept, protecting the rest', async () => {
    const { guard, calls } = fakeGuard()
    const { store, raw } = freshStore(guard)
    const d = tunnelled()
    const keptKey = sealed('unreadable-ssh-key', 'k')
    if (d.node[0].ssh) d.node[0].ssh.key = keptKey
    d.node[0].password = 'kv1:f:typed-looking-protected'
    d.keptSecrets = [['ssh.key']]
    const id = await store.putHost(d)
    const row = await raw.get(id)
    expect(row.node[0].ssh.key).toBe(keptKey)
    expect(row.node[0].password).toBe(sealed('kv1:f:typed-looking-protected'))
    expect(calls).not.toContain(`protect ${keptKey}`)
  })

  it('fails a get when one of several secrets cannot be read', async () => {
    const { store, raw } = freshStore()
    const ssh = { host: 'b', port: '', username: 'u', password: '', key: `kv1:f:${btoa('x'.repeat(40))}`, passphrase: '' }
    await raw.add({ name: 'a', node: [{ host: 'h', password: sealed('fine'), ssh }] })
    await expect(store.getHost(1)).rejects.toBe('cannot read the saved password: it was changed')
  })

  it('opens nothing until it is first used', async () => {
    let opened = 0
    class CountingIndexedDB extends IDBFactory {
      override open(name: string, version?: number): IDBOpenDBRequest {
        opened++
        return super.open(name, version)
      }
    }
    const { guard, calls } = fakeGuard()
    const store = createHostStore({ guard, indexedDB: new CountingIndexedDB(), IDBKeyRange })
    expect([opened, calls.length]).toEqual([0, 0])
    await store.listHosts()
    expect(opened).toBe(1)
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
