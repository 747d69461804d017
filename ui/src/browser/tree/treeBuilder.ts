// The key tree: folders from the ':'-separated segments of key names.
//
// Rules, for each key in arrival order:
//   - a key without ':' is a key node at the top level, even beside a folder
//     of the same name; the empty key is such a node too (label "");
//   - otherwise every segment but the last names a folder (empty segments
//     included: "a::b" has a folder with an empty name), reused when one with
//     those exact bytes exists at that level and appended when not; the last
//     segment is a key node in the innermost folder ("a:" gives a key node
//     with an empty label), again even beside a folder of that name.
// Nodes stand in the order they were first appended; nothing is sorted.
//
// `TreeBuilder` applies these rules one batch at a time and answers only
// what a batch added (a `TreeDelta`). Since nodes are only ever appended to
// the end of their parent's children, a delta is just the new nodes in
// creation order, each with its parent: whoever holds the tree appends them
// in that order and gets the same tree as a rebuild from all keys.
// `buildKeyTree` is the same rules written plainly, from scratch; tests hold
// the builder to it.

import { drawnValue } from '@/app/drawnText'
import { segmentKey, splitSegments, type ExactValue } from '@/app/exact'

// The invisible root: top-level nodes have it as their parent.
export const ROOT = 0
export const KIND_KEY = 0
export const KIND_FOLDER = 1

// What one batch added. Node ids are consecutive: the i-th new node has id
// `firstId + i`, and ids stay stable until the builder is reset. Parents
// come before their children, so every parent id is either older or earlier
// in the same delta.
export interface TreeDelta {
  reset: boolean // the tree was emptied before these nodes were added
  firstId: number
  parents: Int32Array // parent id, ROOT for the top level
  kinds: Uint8Array // KIND_KEY or KIND_FOLDER
  // Key nodes: the key's position among all keys given since the last reset
  // (arrival order). Folders: -1.
  keyIndex: Int32Array
  // Shown string of each node's segment (see display.ts; `drawnValue`: cut
  // when too long to draw), all in one
  // string: node i's label ends at labelEnds[i] and starts where node i-1's
  // ends. One string crosses to the page far faster than thousands, and
  // the page keeps it as it is, cutting labels out only for rows in view.
  labels: string
  labelEnds: Int32Array
  // Labels too long to draw are cut (see drawnText.ts): for each such node,
  // two entries, its place in this delta and the length of its whole
  // segment in bytes.
  cuts: Float64Array
}

// The labels of a delta, one per node.
export function labelsOf(delta: TreeDelta): string[] {
  const out: string[] = []
  let start = 0
  for (const end of delta.labelEnds) {
    out.push(delta.labels.slice(start, end))
    start = end
  }
  return out
}

export class TreeBuilder {
  private nextId = ROOT + 1
  private keyCount = 0
  // Child folders by exact segment bytes, only for folders (and the root)
  // that have any: most folders hold only keys and need no map.
  private folders = new Map<number, Map<string, number>>()
  private parents: number[] = []
  private kinds: number[] = []
  private keyIndex: number[] = []
  private labels: string[] = []
  private labelEnds: number[] = []
  private labelLength = 0
  private cuts: number[] = []
  private resetPending = true

  reset(): void {
    this.nextId = ROOT + 1
    this.keyCount = 0
    this.folders = new Map()
    this.resetPending = true
  }

  // Adds one batch of keys and answers the nodes it created.
  extend(keys: readonly ExactValue[]): TreeDelta {
    const firstId = this.nextId
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i]
      const index = this.keyCount + i
      let parent = ROOT
      if (typeof key === 'string') {
        // The common case, without building a segment array: ':' is ASCII,
        // so splitting the text splits the bytes.
        let start = 0
        let colon = key.indexOf(':')
        while (colon !== -1) {
          const segment = key.slice(start, colon)
          parent = this.folder(parent, segment, segment)
          start = colon + 1
          colon = key.indexOf(':', start)
        }
        this.append(parent, KIND_KEY, start === 0 ? key : key.slice(start), index)
      } else {
        const segments = splitSegments(key)
        const last = segments.length - 1
        for (let s = 0; s < last; s++) parent = this.folder(parent, segmentKey(segments[s]), segments[s])
        this.append(parent, KIND_KEY, segments[last], index)
      }
    }
    this.keyCount += keys.length
    const delta: TreeDelta = {
      reset: this.resetPending,
      firstId,
      parents: Int32Array.from(this.parents),
      kinds: Uint8Array.from(this.kinds),
      keyIndex: Int32Array.from(this.keyIndex),
      labels: this.labels.join(''),
      labelEnds: Int32Array.from(this.labelEnds),
      cuts: Float64Array.from(this.cuts),
    }
    this.resetPending = false
    this.cuts = []
    this.parents = []
    this.kinds = []
    this.keyIndex = []
    this.labels = []
    this.labelEnds = []
    this.labelLength = 0
    return delta
  }

  private folder(parent: number, key: string, segment: ExactValue): number {
    let children = this.folders.get(parent)
    if (children === undefined) {
      children = new Map()
      this.folders.set(parent, children)
    }
    let id = children.get(key)
    if (id === undefined) {
      id = this.append(parent, KIND_FOLDER, segment, -1)
      children.set(key, id)
    }
    return id
  }

  private append(parent: number, kind: number, segment: ExactValue, keyIndex: number): number {
    this.parents.push(parent)
    this.kinds.push(kind)
    this.keyIndex.push(keyIndex)
    const label = drawnValue(segment)
    if (label.bytes !== null) this.cuts.push(this.parents.length - 1, label.bytes)
    this.labels.push(label.text)
    this.labelLength += label.text.length
    this.labelEnds.push(this.labelLength)
    return this.nextId++
  }
}

// A node of the tree built from scratch.
export interface KeyTreeNode {
  label: ExactValue // the segment, or the whole key when it has no ':'
  type: 'key' | 'folder'
  value?: ExactValue // key nodes: the full key
  children?: KeyTreeNode[] // folder nodes
}

// The rules above, applied to the whole key list at once, in the plainest
// form: a linear search for the first folder with the same segment bytes.
export function buildKeyTree(keys: readonly ExactValue[]): KeyTreeNode[] {
  const top: KeyTreeNode[] = []
  for (const key of keys) {
    const segments = splitSegments(key)
    let level = top
    for (let s = 0; s < segments.length - 1; s++) {
      const wanted = segmentKey(segments[s])
      let folder = level.find((node) => node.type !== 'key' && segmentKey(node.label) === wanted)
      if (folder === undefined) {
        folder = { label: segments[s], type: 'folder', children: [] }
        level.push(folder)
      }
      folder.children ??= []
      level = folder.children
    }
    level.push({ label: segments[segments.length - 1], type: 'key', value: key })
  }
  return top
}
