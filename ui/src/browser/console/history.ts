// The console's history: the lines run, per saved host, kept in the page's
// localStorage across restarts and bounded (the newest 1,000 lines, at most
// 256 KiB). Up and Down walk it; Ctrl+R searches it, newest first.
//
// Lines that carry a secret (AUTH, HELLO … AUTH, ACL SETUSER, MIGRATE … AUTH,
// CONFIG SET requirepass / masterauth) are kept for this page only and never
// written to storage; neither is a line longer than 16 KiB (a pasted value).
import { typedWords } from './parseArgs'

export interface HistoryStore {
  load(): string[]
  save(lines: readonly string[]): void
}

export interface HistoryLimits {
  entries: number
  bytes: number
  lineBytes: number
}

export const HISTORY_LIMITS: HistoryLimits = { entries: 1000, bytes: 256 * 1024, lineBytes: 16 * 1024 }

export function historyKey(hostId: number): string {
  return `keyvale.console.history.${hostId}`
}

// The store of one host's lines in `storage`. Unreadable contents read as
// no history; a full storage keeps what it had.
export function storageHistory(storage: Pick<Storage, 'getItem' | 'setItem'>, hostId: number): HistoryStore {
  const key = historyKey(hostId)
  return {
    load() {
      try {
        const value: unknown = JSON.parse(storage.getItem(key) ?? '[]')
        return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []
      } catch {
        return []
      }
    },
    save(lines) {
      try {
        storage.setItem(key, JSON.stringify(lines))
      } catch {
        // Quota exceeded: the history of this page still works.
      }
    },
  }
}

export function isSensitive(line: string): boolean {
  const words = typedWords(line).words.map((w) => w.toLowerCase())
  const [name, sub] = words
  if (name === 'auth') return true
  if (name === 'acl' && sub === 'setuser') return true
  if ((name === 'hello' || name === 'migrate') && words.some((w) => w === 'auth' || w === 'auth2')) return true
  if (name === 'config' && sub === 'set') return words.slice(2).some((w) => w === 'requirepass' || w === 'masterauth')
  return false
}

export class ConsoleHistory {
  // Oldest first; `kept[i]` says whether line i is in storage.
  private lines: string[]
  private kept: boolean[]
  private cursor: number // lines.length while not walking
  private draft = ''

  constructor(
    private store: HistoryStore,
    private limits: HistoryLimits = HISTORY_LIMITS,
  ) {
    this.lines = store.load().slice(-limits.entries)
    this.kept = this.lines.map(() => true)
    this.cursor = this.lines.length
  }

  get entries(): readonly string[] {
    return this.lines
  }

  add(line: string): void {
    this.cursor = this.lines.length
    this.draft = ''
    if (line.trim() === '') return
    if (this.lines[this.lines.length - 1] === line) return
    this.lines.push(line)
    this.kept.push(!isSensitive(line) && new TextEncoder().encode(line).length <= this.limits.lineBytes)
    while (this.lines.length > this.limits.entries) {
      this.lines.shift()
      this.kept.shift()
    }
    this.cursor = this.lines.length
    if (this.kept[this.kept.length - 1]) this.save()
  }

  private save(): void {
    const stored = this.lines.filter((_, i) => this.kept[i])
    let size = JSON.stringify(stored).length
    while (stored.length > 0 && size > this.limits.bytes) size -= JSON.stringify(stored.shift()).length + 1
    this.store.save(stored)
  }

  // The line before the one shown (Up); `current` is what the input holds,
  // given back when walking down past the newest.
  older(current: string): string | undefined {
    if (this.cursor === this.lines.length) this.draft = current
    if (this.cursor === 0) return undefined
    this.cursor--
    return this.lines[this.cursor]
  }

  newer(): string | undefined {
    if (this.cursor >= this.lines.length) return undefined
    this.cursor++
    return this.cursor === this.lines.length ? this.draft : this.lines[this.cursor]
  }

  // The newest line holding `query` older than line `before` (all lines when
  // absent): Ctrl+R, and Ctrl+R again for the next older match.
  search(query: string, before = this.lines.length): { line: string; index: number } | undefined {
    if (query === '') return undefined
    const q = query.toLowerCase()
    for (let i = Math.min(before, this.lines.length) - 1; i >= 0; i--) {
      if (this.lines[i].toLowerCase().includes(q)) return { line: this.lines[i], index: i }
    }
    return undefined
  }
}
