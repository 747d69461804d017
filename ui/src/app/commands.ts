// The one map of core commands: `invoke` is typed from it, so a wrong name or
// argument is a compile error.
import type { ConnectionImpl, EmitEventPayload, Envelope, Tab } from './types'

export interface CommandMap {
  // Without `connectionInfo` the core refuses the call (the saved host of a
  // tab was deleted): the promise rejects, there is no envelope. `cancelId`
  // names the request for `request_cancel`.
  request: { args: { path: string; connectionInfo?: ConnectionImpl; data: string; cancelId?: string }; result: string }
  // Stops this page's running requests named `cancelId`: each answers code 5
  // at once and its connection closes. `data` is how many were stopped.
  request_cancel: { args: { cancelId: string }; result: Envelope<number> }
  // Live streams (SUBSCRIBE, PSUBSCRIBE, SSUBSCRIBE, MONITOR): a connection
  // of the core's own whose messages come to this page only, as
  // `stream-message` events. `data` is the command in the exact form, as
  // JSON text; `streamId` the page's own name for the stream. Fails with the
  // reason when the server refuses it. Each event must be acknowledged
  // (`stream_ack`) before the next comes; `stream_stop` ends the stream
  // (`data` false when there was none).
  stream_open: { args: { connectionInfo: ConnectionImpl; data: string; streamId: string }; result: Envelope<null> }
  stream_ack: { args: { streamId: string }; result: Envelope<boolean> }
  stream_stop: { args: { streamId: string }; result: Envelope<boolean> }
  tab_change: { args: { tab: Tab }; result: Envelope<null> }
  tab_close: { args: { tab: Tab }; result: Envelope<boolean> }
  tab_list: { args: Record<string, never>; result: Envelope<Tab[]> }
  emit_event: { args: EmitEventPayload; result: Envelope<null> }
  init_tray: { args: { text: string }; result: Envelope<null> }
  quit: { args: Record<string, never>; result: Envelope<null> }
  // The page's own window and web view.
  window_label: { args: Record<string, never>; result: string }
  window_minimize: { args: Record<string, never>; result: Envelope<null> }
  window_toggle_maximize: { args: Record<string, never>; result: Envelope<null> }
  window_start_drag: { args: Record<string, never>; result: Envelope<null> }
  app_version: { args: Record<string, never>; result: string }
  open_external: { args: { url: string }; result: Envelope<null> }
  // Log records from the page: level 1 trace … 5 error.
  log_record: {
    args: { level: number; message: string; location: string; file?: string; line?: number; keyValues?: Record<string, string> }
    result: Envelope<null>
  }
  // Saved passwords at rest: protect turns a clear password into its stored
  // form, unprotect the reverse.
  password_protect: { args: { password: string }; result: string }
  password_unprotect: { args: { stored: string }; result: string }
  // Records an SSH server's host key in the program's known hosts, on the
  // user's word, and only if the server still shows that `fingerprint`
  // ("SHA256:…"). `port` is text. A refusal fails the call with its reason.
  ssh_trust_host: { args: { host: string; port: string; fingerprint: string }; result: Envelope<null> }
  // The program's own updates. `update_check` names the release it found by
  // a handle, which the later steps take; null means there is none.
  update_check: { args: Record<string, never>; result: UpdateDescriptor | null }
  // Settles once the release is downloaded and its signature verified;
  // `update-progress` reports the bytes meanwhile.
  update_download: { args: { handle: number }; result: null }
  update_install: { args: { handle: number }; result: null }
  app_restart: { args: Record<string, never>; result: null }
}

export type CommandName = keyof CommandMap
export type CommandArgs<K extends CommandName> = CommandMap[K]['args']
export type CommandResult<K extends CommandName> = CommandMap[K]['result']

// Core → page events and their payloads.
export interface EventMap {
  'emit-event': EmitEventPayload
  'update-tabs': null
  'update-progress': UpdateProgressEvent
  'stream-message': StreamMessageEvent
}

// Messages of one live stream, in the order the server sent them. `data` is
// the message in the console's reply form; `at` the time it came, in ms
// since the epoch. `dropped`: messages dropped since the previous event
// because the page did not keep up. `end`, only in a stream's last event:
// why the server or the network ended it.
export interface StreamMessageEvent {
  streamId: string
  messages: { at: number; data: unknown }[]
  dropped: number
  end?: string
}

export interface UpdateDescriptor {
  handle: number
  version: string
  currentVersion: string
  date: string
  body: string
}

// One step of a download: "Started" (with the total size when the server
// gives it), any number of "Progress" (bytes since the previous event),
// then "Finished".
export interface UpdateProgressEvent {
  handle: number
  event: 'Started' | 'Progress' | 'Finished'
  contentLength?: number | null
  chunkLength?: number
}
