// The tree worker's side of the conversation, apart from the worker itself
// so that it runs (and is tested) anywhere.
//
// Messages, one answer per batch, in the order the batches came:
//   page → worker  { type: "batch", seq, list, reset, text, ends }
//     `list` names one of the trees the worker keeps (the page keeps two:
//     all keys and the filtered keys); `reset` empties that tree first (a
//     scan that started over from cursor "0"); `text` and `ends` are the
//     batch's keys as the "/exact" route gave them, packed (`packKeys`): a
//     batch crosses as one string and one transferred buffer, not as
//     thousands of strings cloned one by one.
//   worker → page  { type: "delta", seq, list, delta }  the nodes the batch
//     added (`TreeDelta`; its typed arrays are transferred, not copied), or
//     { type: "error", seq, list, message } when the batch could not be read.
import type { ExactValue } from '@/app/exact'
import { TreeBuilder, type TreeDelta } from './treeBuilder'

export interface TreeRequest extends PackedKeys {
  type: 'batch'
  seq: number
  list: string
  reset: boolean
}

// Keys packed for the crossing: every key's text one after another in
// `text` (a string key as it is, a {"b64"} key as its base64 text), and for
// key i `ends[i] = end * 2 + b64`: where its text ends, and whether it is
// base64. A string never reaches 2^30 units, so this fits in an Int32.
export interface PackedKeys {
  text: string
  ends: Int32Array
}

export function packKeys(keys: readonly ExactValue[]): PackedKeys {
  const parts = new Array<string>(keys.length)
  const ends = new Int32Array(keys.length)
  let end = 0
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i]
    const part = typeof key === 'string' ? key : key.b64
    parts[i] = part
    end += part.length
    ends[i] = end * 2 + (typeof key === 'string' ? 0 : 1)
  }
  return { text: parts.join(''), ends }
}

// Key i of a packed batch.
export function unpackKey({ text, ends }: PackedKeys, i: number): ExactValue {
  const start = i === 0 ? 0 : ends[i - 1] >>> 1
  const part = text.slice(start, ends[i] >>> 1)
  return (ends[i] & 1) === 0 ? part : { b64: part }
}

export function unpackKeys({ text, ends }: PackedKeys): ExactValue[] {
  const keys = new Array<ExactValue>(ends.length)
  let start = 0
  for (let i = 0; i < ends.length; i++) {
    const end = ends[i] >>> 1
    if (end < start || end > text.length) throw new Error('the packed batch is damaged')
    const part = text.slice(start, end)
    keys[i] = (ends[i] & 1) === 0 ? part : { b64: part }
    start = end
  }
  return keys
}

export type TreeReply =
  | { type: 'delta'; seq: number; list: string; delta: TreeDelta }
  | { type: 'error'; seq: number; list: string; message: string }

export interface TreeAnswer {
  reply: TreeReply
  transfer: Transferable[]
}

export type TreeHandler = (message: TreeRequest) => TreeAnswer

export function createTreeHandler(): TreeHandler {
  const builders = new Map<string, TreeBuilder>()
  return (message) => {
    const { seq, list } = message
    try {
      let builder = builders.get(list)
      if (builder === undefined) {
        builder = new TreeBuilder()
        builders.set(list, builder)
      } else if (message.reset) {
        builder.reset()
      }
      const delta = builder.extend(unpackKeys(message))
      return {
        reply: { type: 'delta', seq, list, delta },
        transfer: [delta.parents.buffer, delta.kinds.buffer, delta.keyIndex.buffer, delta.labelEnds.buffer, delta.cuts.buffer],
      }
    } catch (err) {
      // The tree can't follow a batch it didn't take: the page starts over.
      builders.delete(list)
      const text = err instanceof Error ? err.message : String(err)
      return { reply: { type: 'error', seq, list, message: text }, transfer: [] }
    }
  }
}
