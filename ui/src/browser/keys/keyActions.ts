// What the key tree's context menu does on the server, as plain functions of
// the exact request: rename with a guard against replacing a key, expiry,
// and the keys of a folder matched by a SCAN pattern, counted and deleted.
import { fromBytes, toBytes, type ExactRequest, type ExactValue } from '@/app/exact'
import { replyNumber, readExactValues, readScanReply } from '@/app/replies'

// The folder at `depth` (0 for the top level) that `key` lies beneath: its
// first depth + 1 segments and a ':' after them, as bytes.
export function folderPrefix(key: ExactValue, depth: number): Uint8Array {
  const bytes = toBytes(key)
  let seen = 0
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 0x3a && seen++ === depth) return bytes.slice(0, i + 1)
  }
  return bytes.slice()
}

// A MATCH pattern for every key that starts with `prefix`: the glob's own
// characters (* ? [ ] \) in the prefix are escaped, so they match only
// themselves.
export function prefixPattern(prefix: Uint8Array): ExactValue {
  const out: number[] = []
  for (const b of prefix) {
    if (b === 0x2a || b === 0x3f || b === 0x5b || b === 0x5d || b === 0x5c) out.push(0x5c)
    out.push(b)
  }
  out.push(0x2a)
  return fromBytes(Uint8Array.from(out))
}

export type RenameResult = 'renamed' | 'exists' | 'failed'

// RENAMENX unless `replace`: a key of the new name is never replaced
// without the user's yes.
export async function renameKey(exact: ExactRequest, from: ExactValue, to: ExactValue, replace: boolean): Promise<RenameResult> {
  if (replace) return (await exact(['rename', from, to])) === undefined ? 'failed' : 'renamed'
  const done = await exact(['renamenx', from, to])
  if (done === undefined) return 'failed'
  return done === 1 ? 'renamed' : 'exists'
}

// A whole number of seconds above zero, as typed; undefined otherwise.
export function readSeconds(text: string): number | undefined {
  const trimmed = text.trim()
  if (!/^\d+$/.test(trimmed)) return undefined
  const n = Number(trimmed)
  return n > 0 && Number.isSafeInteger(n) ? n : undefined
}

export interface PatternProgress {
  stopped: () => boolean // the user gave up
  progress: (count: number) => void
}

const BATCH = '1000'

// Walks SCAN MATCH `pattern` from cursor 0 to its end, handing each batch
// to `each`; stops early when asked or when a request fails (false).
async function scanPattern(exact: ExactRequest, pattern: ExactValue, stopped: () => boolean, each: (keys: ExactValue[]) => Promise<boolean>): Promise<boolean> {
  let cursor = '0'
  do {
    if (stopped()) return false
    const reply = readScanReply(await exact(['scan', cursor, 'MATCH', pattern, 'COUNT', BATCH]))
    const keys = reply && readExactValues(reply.values)
    if (!reply || !keys) return false
    if (keys.length > 0 && !(await each(keys))) return false
    cursor = reply.cursor
  } while (cursor !== '0')
  return true
}

// How many keys the server holds that match `pattern` (a SCAN guarantees
// each key that stays the whole time is seen; one added or removed meanwhile
// may count or not). Undefined when stopped or failed.
export async function countMatching(exact: ExactRequest, pattern: ExactValue, watch: PatternProgress): Promise<number | undefined> {
  let count = 0
  const seen = new Set<string>()
  const done = await scanPattern(exact, pattern, watch.stopped, async (keys) => {
    // SCAN may return a key twice; count it once.
    for (const key of keys) {
      const id = typeof key === 'string' ? 's' + key : 'b' + key.b64
      if (!seen.has(id)) {
        seen.add(id)
        count++
      }
    }
    watch.progress(count)
    return true
  })
  return done ? count : undefined
}

// Deletes every key that matches `pattern`, a batch at a time, reporting how
// many are gone so far. The number deleted, or undefined when stopped or
// failed (the keys deleted until then stay deleted).
export async function deleteMatching(exact: ExactRequest, pattern: ExactValue, watch: PatternProgress): Promise<number | undefined> {
  let deleted = 0
  const done = await scanPattern(exact, pattern, watch.stopped, async (keys) => {
    const n = replyNumber(await exact(['del', ...keys]))
    if (n === undefined) return false
    deleted += n
    watch.progress(deleted)
    return true
  })
  return done ? deleted : undefined
}
