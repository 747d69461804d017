// Read-only hosts. A saved host may be marked read-only (`readonly: true`);
// then the page refuses, before anything is sent, every command that may
// change data on that server, in the console and in every view, and the
// views turn their write actions off.
//
// Which commands change data is the server's own word, from COMMAND INFO
// (asked once per command name and kept for the page's life, per server):
// a command flagged `write`, or, when not flagged `readonly`, one whose key
// specifications say it writes its keys (RW, OW, RM, insert, update,
// delete). The second rule catches EVAL, EVALSHA and FCALL, which carry no
// `write` flag but may write anything; their _RO forms stay allowed. For a
// container (CONFIG, XGROUP, …) its subcommand's entry decides. When the
// server can't say (COMMAND INFO refused), the command is refused too: a
// read-only host is never written to on a guess.
import { computed, inject, type InjectionKey, type Ref } from 'vue'
import { isB64, toBytes, type ExactValue } from './exact'

export interface CommandWrites {
  writes: boolean
  subcommands: Map<string, boolean> // "config|set" → writes
}

const WRITING_KEY_FLAGS = new Set(['RW', 'OW', 'RM', 'insert', 'update', 'delete'])

function text(v: unknown): string {
  if (typeof v === 'string') return v
  if (typeof v === 'object' && v !== null && 'simple' in v) return text((v as { simple: unknown }).simple)
  return ''
}

function items(v: unknown): unknown[] {
  return Array.isArray(v) ? v : []
}

// One entry of COMMAND INFO: [name, arity, flags, first, last, step,
// categories, tips, key specs, subcommands], in the exact or console form.
function entryWrites(entry: unknown): { name: string; writes: boolean; entry: unknown[] } | undefined {
  const e = items(entry)
  const name = text(e[0]).toLowerCase()
  if (name === '') return undefined
  const flags = new Set(items(e[2]).map(text))
  let writes = flags.has('write')
  if (!writes && !flags.has('readonly')) {
    for (const spec of items(e[8])) {
      const s = items(spec)
      for (let i = 0; i + 1 < s.length; i += 2) {
        if (text(s[i]) === 'flags' && items(s[i + 1]).some((f) => WRITING_KEY_FLAGS.has(text(f)))) writes = true
      }
    }
  }
  return { name, writes, entry: e }
}

export function readCommandWrites(entry: unknown): CommandWrites | undefined {
  const top = entryWrites(entry)
  if (!top) return undefined
  const subcommands = new Map<string, boolean>()
  for (const sub of items(top.entry[9])) {
    const s = entryWrites(sub)
    if (s) subcommands.set(s.name, s.writes)
  }
  return { writes: top.writes, subcommands }
}

function word(value: ExactValue | undefined): string {
  if (value === undefined) return ''
  return (isB64(value) ? new TextDecoder().decode(toBytes(value)) : value).toLowerCase()
}

// Whether the command `args` writes, given its entry (undefined: the server
// knows no such command, so it writes nothing).
export function commandWrites(info: CommandWrites | undefined, args: readonly ExactValue[]): boolean {
  if (!info) return false
  if (info.subcommands.size > 0 && args.length > 1) {
    const sub = info.subcommands.get(`${word(args[0])}|${word(args[1])}`)
    if (sub !== undefined) return sub
  }
  return info.writes
}

// COMMAND INFO <name> for the server: resolves with the reply in the exact
// form (an array of one entry, null for an unknown command), rejects with
// the failure's text.
export type CommandInfoSource = (name: string) => Promise<unknown>

export type WriteCheck = { writes: true; name: string } | { writes: false } | { unknown: string; name: string }

// The cache of one page: per server (host:port), per command name.
export function createWriteChecker() {
  const servers = new Map<string, Map<string, Promise<CommandWrites | undefined>>>()
  return {
    async check(server: string, args: readonly ExactValue[], fetchInfo: CommandInfoSource): Promise<WriteCheck> {
      const name = word(args[0])
      if (name === '') return { writes: false }
      let known = servers.get(server)
      if (!known) servers.set(server, (known = new Map()))
      let pending = known.get(name)
      if (!pending) {
        pending = fetchInfo(name).then((reply) => readCommandWrites(items(reply)[0]))
        known.set(name, pending)
        // A failed answer is asked again next time.
        pending.catch(() => known?.delete(name))
      }
      try {
        return commandWrites(await pending, args) ? { writes: true, name: name.toUpperCase() } : { writes: false }
      } catch (err) {
        return { unknown: typeof err === 'string' ? err : String(err), name: name.toUpperCase() }
      }
    },
  }
}

export const pageWriteChecker = createWriteChecker()

// The read-only flag of the workspace's host, for the views: provided by the
// workspace, false where nothing provides it.
export const readOnlyKey: InjectionKey<Ref<boolean>> = Symbol('readOnly')

export function useReadOnly(): Ref<boolean> {
  const provided = inject(readOnlyKey, undefined)
  return provided ?? computed(() => false)
}
