// The page's copy of a key tree and the rows it shows.
//
// The tree can hold a million nodes and one folder half a million children,
// so nothing here is reactive and no step walks the whole tree:
//   - nodes live in columns of numbers indexed by id (the ids the builder
//     gives), grown a chunk at a time;
//   - `count[f]` is the number of rows beneath folder f when f is open
//     (its children, plus the rows beneath each open child). Adding a node
//     or opening a folder changes the counts of its ancestors only, and only
//     as far up as they are open;
//   - each folder lists its open child folders in child order (`openKids`),
//     usually a handful, so the row at index i is found by arithmetic: skip
//     whole children and whole open subtrees until i falls inside one;
//   - the rows of a window are the first row's node followed by a pre-order
//     walk of the open folders, which stops after the window.
// So a delta costs O(new nodes × depth), opening or closing a folder of any
// size O(depth + open siblings), and a window of rows O(rows × depth).
//
// Opened folders are remembered by their path across a reset (Refresh, or a
// rescan after a deletion), so the tree comes back open where it was.

import { KIND_FOLDER, KIND_KEY, ROOT, type TreeDelta } from './treeBuilder'

export interface TreeRow {
  id: number
  depth: number // 0 for top-level nodes
  label: string // display text; "" is a real, empty name
  // The label is cut for drawing: the whole segment's length in bytes.
  cutBytes: number | null
  folder: boolean
  expanded: boolean
  // Connecting lines. `rails[d]` for d < depth - 1: the ancestor at depth
  // d + 1 has a later sibling, so a line runs through this row at that
  // level. `last`: the node is the last child of its parent.
  rails: boolean[]
  last: boolean
}

// What a tree list needs from a tree.
export interface VisibleTree {
  readonly rowCount: number
  rows(start: number, count: number): TreeRow[]
  toggle(id: number): void
}

// Never in a label: shown strings hold escape surrogates from U+DC80 only.
const PATH_SEPARATOR = '\udc00'

// A column of numbers per node, in chunks of 4,096: growing adds a chunk
// instead of copying the whole column into a fresh one twice its size. At a
// million nodes that copy, into ten new arrays whose every page the system
// then faults in, stopped the page for tens of milliseconds at a time.
const CHUNK_BITS = 12
const CHUNK = 1 << CHUNK_BITS
const CHUNK_MASK = CHUNK - 1

class Column {
  private chunks: (Int32Array | Uint8Array)[] = []

  constructor(private readonly make: (length: number) => Int32Array | Uint8Array) {}

  get(i: number): number {
    return this.chunks[i >>> CHUNK_BITS][i & CHUNK_MASK]
  }

  set(i: number, value: number): void {
    this.chunks[i >>> CHUNK_BITS][i & CHUNK_MASK] = value
  }

  reserve(capacity: number): void {
    while (this.chunks.length * CHUNK < capacity) this.chunks.push(this.make(CHUNK))
  }

  empty(): void {
    this.chunks = []
  }
}

const int32Column = () => new Column((n) => new Int32Array(n))
const uint8Column = () => new Column((n) => new Uint8Array(n))

export class KeyTreeModel implements VisibleTree {
  // Per node, by id. Typed arrays: a million entries of plain numbers that
  // the garbage collector never has to look through.
  private length = 0
  private parent = int32Column()
  private kind = uint8Column()
  private keyRef = int32Column()
  private pos = int32Column() // index among the parent's children
  private depth = int32Column()
  private count = int32Column()
  private expanded = uint8Column()
  // Labels stay in the strings the deltas brought: node i's label is
  // labelText[labelChunk[i]] from labelStart[i], labelLength[i] long.
  private labelChunk = int32Column()
  private labelStart = int32Column()
  private labelLength = int32Column()
  private labelText: string[] = []
  // Whole length in bytes of the labels that are drawn cut, by node.
  private cutBytes = new Map<number, number>()
  private children: (number[] | null)[] = []
  private openKids = new Map<number, number[]>()
  // Paths of folders that were open when the tree was last emptied.
  private reopen = new Set<string>()

  constructor() {
    this.clear(false)
  }

  get size(): number {
    return this.length - 1
  }

  get rowCount(): number {
    return this.count.get(ROOT)
  }

  // Empties the tree; with `keepOpen`, folders that are open now open again
  // when a folder with the same path comes back.
  clear(keepOpen = true): void {
    if (keepOpen) {
      const paths = this.openPaths()
      for (const path of this.reopen) paths.add(path)
      this.reopen = paths
    } else {
      this.reopen = new Set()
    }
    this.length = 0
    for (const column of this.columns()) column.empty()
    this.reserve(1)
    this.labelText = ['']
    this.cutBytes = new Map()
    this.children = []
    this.openKids = new Map()
    this.push(-1, KIND_FOLDER, 0, 0, 0, -1)
    this.expanded.set(ROOT, 1)
  }

  apply(delta: TreeDelta): void {
    if (delta.reset) this.clear()
    if (delta.firstId !== this.length) {
      throw new Error(`tree delta starts at node ${delta.firstId}, the tree has ${this.length}`)
    }
    const added = delta.parents.length
    if (delta.kinds.length !== added || delta.keyIndex.length !== added || delta.labelEnds.length !== added) {
      throw new Error('tree delta arrays differ in length')
    }
    for (let k = 0; k + 1 < delta.cuts.length; k += 2) this.cutBytes.set(this.length + delta.cuts[k], delta.cuts[k + 1])
    this.reserve(this.length + added)
    const reopen = this.reopen.size > 0
    const chunk = this.labelText.length
    this.labelText.push(delta.labels)
    let labelStart = 0
    for (let i = 0; i < added; i++) {
      const parent = delta.parents[i]
      const kind = delta.kinds[i]
      if (parent < 0 || parent >= this.length || this.children[parent] === null) {
        throw new Error(`tree node ${parent} is not a folder`)
      }
      const labelEnd = delta.labelEnds[i]
      const id = this.push(parent, kind, chunk, labelStart, labelEnd - labelStart, delta.keyIndex[i])
      labelStart = labelEnd
      this.grow(parent, 1)
      // A path that comes back is open again, and forgotten: from here on
      // the folder's own state counts.
      if (reopen && kind === KIND_FOLDER && this.reopen.delete(this.path(id))) this.expand(id)
    }
  }

  isFolder(id: number): boolean {
    return this.kind.get(id) === KIND_FOLDER
  }

  isExpanded(id: number): boolean {
    return this.expanded.get(id) === 1
  }

  labelOf(id: number): string {
    const start = this.labelStart.get(id)
    return this.labelText[this.labelChunk.get(id)].slice(start, start + this.labelLength.get(id))
  }

  // Key nodes: the key's index in arrival order; folders: -1.
  keyRefOf(id: number): number {
    return id > ROOT && id < this.length ? this.keyRef.get(id) : -1
  }

  childrenOf(id: number): readonly number[] {
    return this.children[id] ?? []
  }

  // Key indexes of every key node beneath a folder, depth first in tree
  // order; for a key node, its own.
  keysBeneath(id: number): number[] {
    if (this.kind.get(id) === KIND_KEY) return [this.keyRef.get(id)]
    const out: number[] = []
    const stack: number[] = [id]
    while (stack.length > 0) {
      const node = stack.pop() as number
      const kids = this.children[node]
      if (kids === null) {
        out.push(this.keyRef.get(node))
        continue
      }
      for (let k = kids.length - 1; k >= 0; k--) stack.push(kids[k])
    }
    return out
  }

  toggle(id: number): void {
    if (this.expanded.get(id) === 1) this.collapse(id)
    else this.expand(id)
  }

  expand(id: number): void {
    if (id === ROOT || this.kind.get(id) !== KIND_FOLDER || this.expanded.get(id) === 1) return
    const parent = this.parent.get(id)
    let open = this.openKids.get(parent)
    if (open === undefined) {
      open = []
      this.openKids.set(parent, open)
    }
    open.splice(this.openIndex(open, this.pos.get(id)), 0, id)
    this.grow(parent, this.count.get(id))
    this.expanded.set(id, 1)
  }

  collapse(id: number): void {
    if (id === ROOT || this.expanded.get(id) !== 1) return
    const parent = this.parent.get(id)
    const open = this.openKids.get(parent)
    if (open !== undefined) open.splice(this.openIndex(open, this.pos.get(id)), 1)
    this.grow(parent, -this.count.get(id))
    this.expanded.set(id, 0)
  }

  // The node shown at row `index`, or -1 past the end.
  nodeAt(index: number): number {
    if (index < 0 || index >= this.count.get(ROOT)) return -1
    let folder = ROOT
    let i = index
    for (;;) {
      const kids = this.children[folder] as number[]
      const open = this.openKids.get(folder)
      let extra = 0 // rows of open subtrees before the current point
      let inside = false
      if (open !== undefined) {
        for (const child of open) {
          const start = this.pos.get(child) + extra
          if (i < start) break
          if (i === start) return child
          if (i <= start + this.count.get(child)) {
            folder = child
            i -= start + 1
            inside = true
            break
          }
          extra += this.count.get(child)
        }
      }
      if (!inside) return kids[i - extra]
    }
  }

  // The rows from `start` on, at most `count` of them.
  rows(start: number, count: number): TreeRow[] {
    const out: TreeRow[] = []
    let id = this.nodeAt(start)
    while (id !== -1 && out.length < count) {
      out.push(this.row(id))
      id = this.next(id)
    }
    return out
  }

  // Appends a node to its parent's children (room must be reserved).
  private push(parent: number, kind: number, chunk: number, start: number, length: number, keyRef: number): number {
    const id = this.length++
    this.parent.set(id, parent)
    this.kind.set(id, kind)
    this.keyRef.set(id, keyRef)
    this.count.set(id, 0)
    this.expanded.set(id, 0)
    this.labelChunk.set(id, chunk)
    this.labelStart.set(id, start)
    this.labelLength.set(id, length)
    this.children.push(kind === KIND_FOLDER ? [] : null)
    if (parent >= 0) {
      const siblings = this.children[parent] as number[]
      this.pos.set(id, siblings.length)
      this.depth.set(id, this.depth.get(parent) + 1)
      siblings.push(id)
    } else {
      this.pos.set(id, 0)
      this.depth.set(id, -1)
    }
    return id
  }

  private reserve(capacity: number): void {
    for (const column of this.columns()) column.reserve(capacity)
  }

  private columns(): Column[] {
    return [
      this.parent,
      this.kind,
      this.keyRef,
      this.pos,
      this.depth,
      this.count,
      this.expanded,
      this.labelChunk,
      this.labelStart,
      this.labelLength,
    ]
  }

  row(id: number): TreeRow {
    const depth = this.depth.get(id)
    const rails: boolean[] = new Array<boolean>(Math.max(0, depth - 1)).fill(false)
    let node = this.parent.get(id)
    while (node !== ROOT && this.depth.get(node) >= 1) {
      rails[this.depth.get(node) - 1] = this.hasNextSibling(node)
      node = this.parent.get(node)
    }
    return {
      id,
      depth,
      label: this.labelOf(id),
      cutBytes: this.cutBytes.get(id) ?? null,
      folder: this.kind.get(id) === KIND_FOLDER,
      expanded: this.expanded.get(id) === 1,
      rails,
      last: !this.hasNextSibling(id),
    }
  }

  // The next row after a node's row in pre-order, or -1.
  private next(id: number): number {
    const kids = this.children[id]
    if (this.expanded.get(id) === 1 && kids !== null && kids.length > 0) return kids[0]
    let node = id
    while (node !== ROOT) {
      const siblings = this.children[this.parent.get(node)] as number[]
      const after = this.pos.get(node) + 1
      if (after < siblings.length) return siblings[after]
      node = this.parent.get(node)
    }
    return -1
  }

  private hasNextSibling(id: number): boolean {
    const siblings = this.children[this.parent.get(id)] as number[]
    return this.pos.get(id) + 1 < siblings.length
  }

  // Adds `by` rows beneath `folder`, and so to each open ancestor's count.
  private grow(folder: number, by: number): void {
    if (by === 0) return
    let node = folder
    for (;;) {
      this.count.set(node, this.count.get(node) + by)
      if (node === ROOT || this.expanded.get(node) !== 1) return
      node = this.parent.get(node)
    }
  }

  // Where a child at `pos` stands (or would stand) in an open-children list.
  private openIndex(open: number[], pos: number): number {
    let low = 0
    let high = open.length
    while (low < high) {
      const mid = (low + high) >> 1
      if (this.pos.get(open[mid]) < pos) low = mid + 1
      else high = mid
    }
    return low
  }

  // Shown strings are injective, so the chain of labels names a folder
  // (a label drawn cut, with its length, all but always).
  private path(id: number): string {
    let path = this.pathLabel(id)
    for (let node = this.parent.get(id); node !== ROOT; node = this.parent.get(node)) {
      path = this.pathLabel(node) + PATH_SEPARATOR + path
    }
    return path
  }

  private pathLabel(id: number): string {
    const cut = this.cutBytes.get(id)
    return cut === undefined ? this.labelOf(id) : `${this.labelOf(id)}${PATH_SEPARATOR}${cut}`
  }

  private openPaths(): Set<string> {
    const paths = new Set<string>()
    for (const open of this.openKids.values()) {
      for (const id of open) paths.add(this.path(id))
    }
    return paths
  }
}
