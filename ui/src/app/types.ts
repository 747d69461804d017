// Records shared by the page and the core.

export interface ConnectionInfo {
  host: string
  port: string
  db: string
  username: string
  password: string
}

export interface ConnectionImpl {
  id: string
  name: string
  node: ConnectionInfo[]
  cluster: boolean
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

export interface EmitEventPayload {
  evt: string
  data: string
}
