// Records shared by the page and the core.

export interface ConnectionInfo {
  host: string
  port: string
  db: string
  username: string
  password: string
}

// A saved host as sent with a request. `id` goes out as a JSON number (the
// core reads it but does not use it); a form that was never saved has none.
// Node fields are always text, as typed: the core refuses numbers there.
export interface ConnectionImpl {
  id?: number | null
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

// A page-wide change (theme, language) that one page announces to the
// others: the argument of `emit_event` and the payload of the `emit-event`
// event the core sends to every page.
export interface EmitEventPayload {
  evt: string
  data: string
}

// Registers a handler for the `emit-event` payloads other pages send.
export type OnPageEvent = (handler: (payload: EmitEventPayload) => void) => void
