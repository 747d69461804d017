// Records shared by the page and the core.

export interface ConnectionInfo {
  host: string
  port: string
  db: string
  username: string
  password: string
  // Absent or null: plain TCP. Records written before TLS existed have none.
  tls?: TlsOptions | null
  // Absent or null: a direct connection, no tunnel.
  ssh?: SshOptions | null
}

// TLS to the Redis server. Texts are PEM; an empty text means "not given":
// no `ca` trusts the system's authorities, no `servername` verifies the host.
// `key` and `passphrase` are secrets.
export interface TlsOptions {
  ca: string
  cert: string
  key: string
  // Unlocks an encrypted `key`.
  passphrase: string
  servername: string
  // Checks the server's certificate and name; off only on the user's word.
  verify: boolean
}

// An SSH tunnel that carries the Redis connection: the Redis host and port
// are then as the SSH server sees them. `port` is text ("22" when empty);
// `password`, `key` (a private key, OpenSSH or PEM) and `passphrase` are
// secrets.
export interface SshOptions {
  host: string
  port: string
  username: string
  password: string
  key: string
  passphrase: string
}

// A saved host as sent with a request. `id` goes out as a JSON number (the
// core reads it but does not use it); a form that was never saved has none.
// Node fields are always text, as typed: the core refuses numbers there.
//
// With `cluster` true, `node` lists seed nodes of a Redis Cluster and node 0
// carries the authentication, TLS and SSH used for every node. With a
// `sentinel`, `node` lists the sentinels and the core asks them for the
// master's address on every request; node 0's authentication, database, TLS
// and SSH then apply to that master.
export interface ConnectionImpl {
  id?: number | null
  name: string
  node: ConnectionInfo[]
  cluster: boolean
  sentinel?: SentinelOptions | null
}

// The sentinels' own part: the name of the master they watch and how to sign
// in to them (both optional). `password` is a secret.
export interface SentinelOptions {
  master: string
  username: string
  password: string
}

export interface Tab {
  id: string
  name: string | null
  active?: boolean | null
  url?: string | null
}

// Reply shape of every command but `request`.
export interface Envelope<T> {
  code: number
  data: T
  msg: string | null
}

// The reply of `request`, parsed from the JSON text the core answers.
export interface ApiReply {
  code: number
  data: string | null
  msg: string | null
}

// A page-wide change (theme, language) that one page announces to the
// others: the argument of `emit_event` and the payload of the `emit-event`
// event the core sends to every page.
export interface EmitEventPayload {
  evt: string
  data: string
}

// Registers a handler for the `emit-event` payloads other pages send.
export type OnPageEvent = (handler: (payload: EmitEventPayload) => void) => void
