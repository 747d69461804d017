// The set of key names a key list holds, by which a key that SCAN gives
// again is told from a new one. It grows to millions of names, one batch at
// a time, on the page's thread, so it is built for that: a JavaScript Set of
// a million strings spent over two seconds of a Load all in lookups and
// rehashed all of its names at once each time it doubled (a pause of tens
// of milliseconds). Here the names' hashes and the tables live in typed
// arrays: a lookup is a hash and, only when hashes match, one comparison;
// and the names are spread over 16 tables by their hash, each growing on
// its own from its stored hashes, without touching a string: one table's
// growth moves a sixteenth of the names.
const FIRST_SLOTS = 64
const TABLES = 16

// FNV-1a over the UTF-16 units.
function hashOf(name: string): number {
  let h = 0x811c9dc5
  for (let i = 0; i < name.length; i++) h = Math.imul(h ^ name.charCodeAt(i), 0x01000193)
  return h | 0
}

export class NameSet {
  private readonly tables = Array.from({ length: TABLES }, () => new NameTable())

  get size(): number {
    let size = 0
    for (const table of this.tables) size += table.size
    return size
  }

  has(name: string): boolean {
    const hash = hashOf(name)
    return this.tables[hash >>> 28].has(name, hash)
  }

  add(name: string): void {
    const hash = hashOf(name)
    this.tables[hash >>> 28].add(name, hash)
  }
}

class NameTable {
  private names: string[] = []
  private hashes = new Int32Array(FIRST_SLOTS / 2)
  // Open addressing: index + 1 of a name in `names`, 0 for a free slot.
  private slots = new Int32Array(FIRST_SLOTS)

  get size(): number {
    return this.names.length
  }

  has(name: string, hash: number): boolean {
    return this.find(name, hash) >= 0
  }

  add(name: string, hash: number): void {
    if (this.find(name, hash) >= 0) return
    const index = this.names.length
    if ((index + 1) * 2 > this.slots.length) this.grow()
    this.names.push(name)
    this.hashes[index] = hash
    this.place(index, hash)
  }

  // The slot holding `name`, or -1.
  private find(name: string, hash: number): number {
    const mask = this.slots.length - 1
    for (let slot = hash & mask; ; slot = (slot + 1) & mask) {
      const held = this.slots[slot]
      if (held === 0) return -1
      if (this.hashes[held - 1] === hash && this.names[held - 1] === name) return slot
    }
  }

  private place(index: number, hash: number): void {
    const mask = this.slots.length - 1
    let slot = hash & mask
    while (this.slots[slot] !== 0) slot = (slot + 1) & mask
    this.slots[slot] = index + 1
  }

  private grow(): void {
    const hashes = new Int32Array(this.slots.length)
    hashes.set(this.hashes.subarray(0, this.names.length))
    this.hashes = hashes
    this.slots = new Int32Array(this.slots.length * 2)
    for (let i = 0; i < this.names.length; i++) this.place(i, hashes[i])
  }
}
