// The saved hosts: the page's own IndexedDB database "org.keyvale.app",
// store `hosts`, keyed by an auto-increment `id` that is never given twice
// (open tabs are named by it).
//
// Secrets are kept protected at rest: a node's Redis password, its TLS
// client key and that key's passphrase, and its SSH password, private key
// and passphrase (`SECRET_NAMES`), and a Sentinel host's own password for
// its sentinels (`sentinel.password`). What the store holds and what it lists is
// a `StoredHost`, whose secrets are in protected form (or, for a record
// written before protection existed, clear). Clear secrets only appear in a
// `HostRecord`, made in memory by `getHost` or `revealHost` for the form or a
// request, and they are protected again by `putHost` before anything is
// written. The protection itself is done by the core (`password_protect` /
// `password_unprotect`), handed in as a `PasswordGuard` so the store can be
// tested without it.
//
// A secret is never judged by how it looks when it is saved: what the user
// typed is always protected, even text that resembles a protected form. Only
// a stored form the form could not read, and says so, is written back as it
// is. On reading, a value counts as protected only when it is exactly the
// core's form; anything else is a legacy clear secret.
//
// A node's `tls` and `ssh` are written only when they are on: a record
// without them reads, and is written back, without them. So is the host's
// `readonly` switch (commands that write are refused for it, app/readOnly.ts),
// and of its `sentinel` part.
//
// Nothing is opened at import: the database opens on first use.
import Dexie, { liveQuery, type EntityTable, type InsertType, type Observable } from 'dexie'
import { invoke } from '@/app/bridge'
import type { ConnectionInfo, SentinelOptions, SshOptions, TlsOptions } from '@/app/types'

export const HOSTS_DB_NAME = 'org.keyvale.app'

// Dexie opens IndexedDB at ten times the version it is given, so this is the
// database's IndexedDB version 1.
const HOSTS_DB_VERSION = 0.1

// The protected form the core writes: "kv1:", the source of its key ("k" the
// keyring's, "f" the key file's), ":", then padded standard base64 of a
// 24-byte nonce followed by the sealed password and its 16-byte tag.
const PROTECTED_FORM = /^kv1:[kf]:((?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?)$/
const SEALED_MIN_BYTES = 24 + 16

// A saved host with its password in clear form (in memory only).
export interface HostRecord {
  id: number
  name: string
  node: ConnectionInfo[]
  cluster: boolean
  sentinel?: SentinelOptions
  readonly?: boolean
}

// The secrets of a node, by where they sit in it.
export type SecretName = 'password' | 'tls.key' | 'tls.passphrase' | 'ssh.password' | 'ssh.key' | 'ssh.passphrase'
export const SECRET_NAMES: readonly SecretName[] = [
  'password',
  'tls.key',
  'tls.passphrase',
  'ssh.password',
  'ssh.key',
  'ssh.passphrase',
]

// A host as the form edits it: no `id` until it is first saved. Its
// secrets are clear text, except those named in `keptSecrets` at a node's
// index: each is a stored form the form could not read, to be written back
// unchanged; `keptSentinel` says the same of the sentinel password.
export type HostDraft = Omit<HostRecord, 'id'> & {
  id?: number
  keptSecrets?: readonly (readonly SecretName[])[]
  keptSentinel?: boolean
}

// A saved host as stored: its secrets are protected (or legacy clear).
export interface StoredHost {
  id: number
  name: string
  node: ConnectionInfo[]
  cluster: boolean
  sentinel?: SentinelOptions
  readonly?: boolean
}

export interface PasswordGuard {
  protect(clear: string): Promise<string>
  unprotect(stored: string): Promise<string>
}

// A record as it may lie in the database: written by any earlier version,
// so any field may be missing.
interface HostRow {
  id: number
  name?: unknown
  node?: unknown
  cluster?: unknown
  sentinel?: unknown
  readonly?: unknown
}

const NODE_FIELDS = ['host', 'port', 'db', 'username', 'password'] as const
const TLS_TEXTS = ['ca', 'cert', 'key', 'passphrase', 'servername'] as const
const SSH_FIELDS = ['host', 'port', 'username', 'password', 'key', 'passphrase'] as const

export function emptyNode(): ConnectionInfo {
  return { host: '', port: '', db: '', username: '', password: '' }
}

export function defaultTls(): TlsOptions {
  return { ca: '', cert: '', key: '', passphrase: '', servername: '', verify: true }
}

export function defaultSentinel(): SentinelOptions {
  return { master: '', username: '', password: '' }
}

export function cloneSentinel(s: SentinelOptions): SentinelOptions {
  return { master: s.master, username: s.username, password: s.password }
}

export function defaultSsh(): SshOptions {
  return { host: '', port: '', username: '', password: '', key: '', passphrase: '' }
}

// A node and its parts, copied member by member in their written order, so
// no copy shares an object with the original; absent parts stay absent.
export function cloneNode(n: ConnectionInfo): ConnectionInfo {
  const node: ConnectionInfo = { host: n.host, port: n.port, db: n.db, username: n.username, password: n.password }
  if (n.tls) {
    const tls = defaultTls()
    for (const f of TLS_TEXTS) tls[f] = n.tls[f]
    tls.verify = n.tls.verify
    node.tls = tls
  }
  if (n.ssh) {
    const ssh = defaultSsh()
    for (const f of SSH_FIELDS) ssh[f] = n.ssh[f]
    node.ssh = ssh
  }
  return node
}

// The secret `name` of a node; undefined when its part (`tls`, `ssh`) is off.
export function secretOf(node: ConnectionInfo, name: SecretName): string | undefined {
  switch (name) {
    case 'password':
      return node.password
    case 'tls.key':
      return node.tls?.key
    case 'tls.passphrase':
      return node.tls?.passphrase
    case 'ssh.password':
      return node.ssh?.password
    case 'ssh.key':
      return node.ssh?.key
    case 'ssh.passphrase':
      return node.ssh?.passphrase
  }
}

// Sets the secret `name` of a node whose part is on; does nothing otherwise.
export function setSecret(node: ConnectionInfo, name: SecretName, value: string): void {
  const { tls, ssh } = node
  if (name === 'password') node.password = value
  else if (name === 'tls.key' && tls) tls.key = value
  else if (name === 'tls.passphrase' && tls) tls.passphrase = value
  else if (name === 'ssh.password' && ssh) ssh.password = value
  else if (name === 'ssh.key' && ssh) ssh.key = value
  else if (name === 'ssh.passphrase' && ssh) ssh.passphrase = value
}

// A copy of the node whose every secret is what `change` makes of it
// (called only for the secrets of the parts that are on).
async function mapSecrets(
  node: ConnectionInfo,
  change: (value: string, name: SecretName) => Promise<string>,
): Promise<ConnectionInfo> {
  const copy = cloneNode(node)
  await Promise.all(
    SECRET_NAMES.map(async (name) => {
      const value = secretOf(copy, name)
      if (value !== undefined) setSecret(copy, name, await change(value, name))
    }),
  )
  return copy
}

export function newHostDraft(): HostDraft {
  return { name: '', node: [emptyNode()], cluster: false }
}

function text(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'number' && Number.isFinite(value)) return String(value)
  return ''
}

function fieldsOf(value: unknown): Record<string, unknown> | undefined {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined
}

function readNode(value: unknown): ConnectionInfo {
  const node = emptyNode()
  const fields = fieldsOf(value)
  if (!fields) return node
  for (const f of NODE_FIELDS) node[f] = text(fields[f])
  const tls = fieldsOf(fields.tls)
  if (tls) {
    node.tls = defaultTls()
    for (const f of TLS_TEXTS) node.tls[f] = text(tls[f])
    // Only an explicit false turns the checks off.
    node.tls.verify = tls.verify !== false
  }
  const ssh = fieldsOf(fields.ssh)
  if (ssh) {
    node.ssh = defaultSsh()
    for (const f of SSH_FIELDS) node.ssh[f] = text(ssh[f])
  }
  return node
}

// A missing field reads as empty text, a missing node list as one empty node.
export function readHostRow(row: HostRow): StoredHost {
  const nodes = Array.isArray(row.node) && row.node.length > 0 ? row.node.map(readNode) : [emptyNode()]
  const host: StoredHost = { id: row.id, name: text(row.name), node: nodes, cluster: row.cluster === true }
  const sentinel = fieldsOf(row.sentinel)
  if (sentinel) host.sentinel = { master: text(sentinel.master), username: text(sentinel.username), password: text(sentinel.password) }
  if (row.readonly === true) host.readonly = true
  return host
}

// Whether a stored secret is the protected form. Only the one base64
// text of its bytes counts (padding present, unused bits zero), as the core
// writes and reads it.
export function isProtected(password: string): boolean {
  const match = PROTECTED_FORM.exec(password)
  if (!match) return false
  const sealed = match[1]
  let bytes: string
  try {
    bytes = atob(sealed)
  } catch {
    return false
  }
  return bytes.length >= SEALED_MIN_BYTES && btoa(bytes) === sealed
}

export interface HostStore {
  listHosts(): Promise<StoredHost[]>
  // Delivers the list at once and again after every committed change.
  liveHosts(): Observable<StoredHost[]>
  getHost(id: number): Promise<HostRecord | undefined>
  revealHost(host: StoredHost): Promise<HostRecord>
  // Adds a draft without `id` (which receives the next one) or replaces the
  // record of its `id`; resolves with the `id`.
  putHost(host: HostDraft): Promise<number>
  deleteHost(id: number): Promise<void>
  // Calls `listener` after every committed change to the hosts, made in this
  // page or in another page of the origin (Dexie broadcasts them); answers
  // the function that stops it.
  onChange(listener: () => void): () => void
}

export interface HostStoreOptions {
  guard: PasswordGuard
  // Test seams: another database name or IndexedDB implementation.
  name?: string
  indexedDB?: IDBFactory
  IDBKeyRange?: typeof IDBKeyRange
}


export function createHostStore(options: HostStoreOptions): HostStore {
  let hosts: EntityTable<HostRow, 'id'> | undefined

  function open(): { hosts: EntityTable<HostRow, 'id'> } {
    if (!hosts) {
      // Only what is given: an option set to undefined would hide the page's own IndexedDB.
      const dexie = new Dexie(options.name ?? HOSTS_DB_NAME, {
        ...(options.indexedDB ? { indexedDB: options.indexedDB } : {}),
        ...(options.IDBKeyRange ? { IDBKeyRange: options.IDBKeyRange } : {}),
      })
      dexie.version(HOSTS_DB_VERSION).stores({ hosts: '++id' })
      hosts = dexie.table<HostRow, number, InsertType<HostRow, 'id'>>('hosts')
    }
    return { hosts }
  }

  async function list(): Promise<StoredHost[]> {
    const rows = await open().hosts.orderBy('id').toArray()
    return rows.map(readHostRow)
  }

  // Dexie's live query drops a DatabaseClosedError, taking it for a database
  // closed on purpose; but that is also how every query reports a database
  // that could not be opened (a damaged file, say), and the list would stay
  // empty without a word. What kept it from opening is passed on instead.
  async function liveList(): Promise<StoredHost[]> {
    try {
      return await list()
    } catch (err) {
      if (err instanceof Dexie.DatabaseClosedError && err.inner) throw err.inner
      throw err
    }
  }

  async function reveal(host: StoredHost): Promise<HostRecord> {
    const node = await Promise.all(
      host.node.map((n) =>
        mapSecrets(n, async (value) => (isProtected(value) ? options.guard.unprotect(value) : value)),
      ),
    )
    const record: HostRecord = { id: host.id, name: host.name, node, cluster: host.cluster }
    if (host.sentinel) {
      const stored = host.sentinel.password
      record.sentinel = cloneSentinel(host.sentinel)
      if (isProtected(stored)) record.sentinel.password = await options.guard.unprotect(stored)
    }
    if (host.readonly) record.readonly = true
    return record
  }

  return {
    listHosts: list,
    liveHosts: () => liveQuery(liveList),
    async getHost(id) {
      const row = await open().hosts.get(id)
      return row ? reveal(readHostRow(row)) : undefined
    },
    revealHost: reveal,
    async putHost(host) {
      // Protect first: if that fails, nothing is written.
      const node = await Promise.all(
        host.node.map((n, i) => {
          const kept = host.keptSecrets?.[i] ?? []
          return mapSecrets(n, async (value, name) =>
            kept.includes(name) || value === '' ? value : options.guard.protect(value),
          )
        }),
      )
      const row: Omit<HostRow, 'id'> & { id?: number } = { name: host.name, node, cluster: host.cluster }
      if (host.sentinel) {
        const sentinel = cloneSentinel(host.sentinel)
        if (!host.keptSentinel && sentinel.password !== '') sentinel.password = await options.guard.protect(sentinel.password)
        row.sentinel = sentinel
      }
      if (host.readonly) row.readonly = true
      if (host.id !== undefined) row.id = host.id
      return open().hosts.put(row)
    },
    async deleteHost(id) {
      await open().hosts.delete(id)
    },
    onChange(listener) {
      const prefix = `idb://${options.name ?? HOSTS_DB_NAME}/`
      const heard = (parts: Record<string, unknown>) => {
        if (Object.keys(parts).some((part) => part.startsWith(prefix))) listener()
      }
      Dexie.on('storagemutated', heard)
      return () => Dexie.on.storagemutated.unsubscribe(heard)
    },
  }
}

// The core protects passwords with the user's keyring or key file.
export const corePasswordGuard: PasswordGuard = {
  protect: (password) => invoke('password_protect', { password }),
  unprotect: (stored) => invoke('password_unprotect', { stored }),
}

let pageStore: HostStore | undefined

function store(): HostStore {
  pageStore ??= createHostStore({ guard: corePasswordGuard })
  return pageStore
}

export const listHosts = (): Promise<StoredHost[]> => store().listHosts()
export const liveHosts = (): Observable<StoredHost[]> => store().liveHosts()
export const getHost = (id: number): Promise<HostRecord | undefined> => store().getHost(id)
export const revealHost = (host: StoredHost): Promise<HostRecord> => store().revealHost(host)
export const putHost = (host: HostDraft): Promise<number> => store().putHost(host)
export const deleteHost = (id: number): Promise<void> => store().deleteHost(id)
export const onHostsChange = (listener: () => void): (() => void) => store().onChange(listener)
