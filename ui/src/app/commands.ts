// The one map of core commands: `invoke` is typed from it, so a wrong name or
// argument is a compile error.
import type { ConnectionImpl, EmitEventPayload, Envelope, Tab } from './types'

export interface CommandMap {
  // Without `connectionInfo` the core refuses the call (the saved host of a
  // tab was deleted): the promise rejects, there is no envelope.
  request: { args: { path: string; connectionInfo?: ConnectionImpl; data: string }; result: string }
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
}

export type CommandName = keyof CommandMap
export type CommandArgs<K extends CommandName> = CommandMap[K]['args']
export type CommandResult<K extends CommandName> = CommandMap[K]['result']

// Core → page events and their payloads.
export interface EventMap {
  'emit-event': EmitEventPayload
  'update-tabs': null
}
