// The tree worker's side of the conversation, apart from the worker itself
// so that it runs (and is tested) anywhere.
//
// Messages, one answer per batch, in the order the batches came:
//   page → worker  { type: "batch", seq, list, reset, keys }
//     `list` names one of the trees the worker keeps (the page keeps two:
//     all keys and the filtered keys); `reset` empties that tree first (a
//     scan that started over from cursor "0"); `keys` are the batch's keys
//     as the "/exact" route gave them.
//   worker → page  { type: "delta", seq, list, delta }  the nodes the batch
//     added (`TreeDelta`; its typed arrays are transferred, not copied), or
//     { type: "error", seq, list, message } when the batch could not be read.
import type { ExactValue } from '@/app/exact'
import { TreeBuilder, type TreeDelta } from './treeBuilder'

export interface TreeRequest {
  type: 'batch'
  seq: number
  list: string
  reset: boolean
  keys: ExactValue[]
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
      const delta = builder.extend(message.keys)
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
