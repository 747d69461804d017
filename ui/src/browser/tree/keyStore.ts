// The keys a key list holds, in arrival order, and the set of their names by
// which a key that SCAN gives again is told from a new one.
//
// A list grows to millions of keys on the page's thread, so it keeps them in
// few objects. Each batch's keys are one packed string and one Int32Array
// (`packKeys`, the form a batch crosses to the worker in); a key is cut out
// as its exact value when it is asked for (a row opened, a folder deleted).
// A million separate strings, and a JavaScript Set of their names, made the
// garbage collector move and mark millions of objects (pauses of 50–150 ms
// during Load all), and the Set rehashed every name at once as it doubled.
// The names' hashes and the lookup tables live in typed arrays, spread over
// 16 tables that each grow on their own from the stored hashes: a lookup is
// a hash and, only when hashes match, one comparison.
import { segmentKey, type ExactValue } from '@/app/exact'
import { packKeys, unpackKey, type PackedKeys } from './treeHost'

const TABLES = 16
const FIRST_SLOTS = 64

// FNV-1a over the UTF-16 units of a name (`segmentKey` of the whole key).
function hashOf(name: string): number {
  let h = 0x811c9dc5
  for (let i = 0; i < name.length; i++) h = Math.imul(h ^ name.charCodeAt(i), 0x01000193)
  return h | 0
}

// Which keys a store holds, by name: what `firstArrivals` asks.
export interface KnownNames {
  has(name: string): boolean
}

export const NO_NAMES: KnownNames = { has: () => false }

export class KeyStore implements KnownNames {
  private chunks: PackedKeys[] = []
  private chunkStarts: number[] = [] // index of each chunk's first key
  private count = 0
  private hashes = new Int32Array(64)
  private readonly tables = Array.from({ length: TABLES }, () => ({ slots: new Int32Array(FIRST_SLOTS), used: 0 }))

  get length(): number {
    return this.count
  }

  // The key at `index` in arrival order, as it came.
  at(index: number): ExactValue | undefined {
    if (!Number.isInteger(index) || index < 0 || index >= this.count) return undefined
    let low = 0
    let high = this.chunkStarts.length - 1
    while (low < high) {
      const mid = (low + high + 1) >> 1
      if (this.chunkStarts[mid] <= index) low = mid
      else high = mid - 1
    }
    return unpackKey(this.chunks[low], index - this.chunkStarts[low])
  }

  toArray(): ExactValue[] {
    return Array.from({ length: this.count }, (_, i) => this.at(i) as ExactValue)
  }

  has(name: string): boolean {
    return this.find(name, hashOf(name)) !== -1
  }

  // Appends keys that are not held yet, with their names (`segmentKey`).
  add(keys: readonly ExactValue[], names: readonly string[]): void {
    if (keys.length === 0) return
    this.chunkStarts.push(this.count)
    this.chunks.push(packKeys(keys))
    if (this.count + keys.length > this.hashes.length) {
      const hashes = new Int32Array(Math.max(this.count + keys.length, this.hashes.length * 2))
      hashes.set(this.hashes.subarray(0, this.count))
      this.hashes = hashes
    }
    for (let i = 0; i < keys.length; i++) {
      const index = this.count++
      const hash = hashOf(names[i])
      this.hashes[index] = hash
      const table = this.tables[hash >>> 28]
      if ((table.used + 1) * 2 > table.slots.length) this.grow(table)
      this.place(table.slots, index, hash)
      table.used++
    }
  }

  // The index of the key named `name`, or -1.
  private find(name: string, hash: number): number {
    const slots = this.tables[hash >>> 28].slots
    const mask = slots.length - 1
    for (let slot = hash & mask; ; slot = (slot + 1) & mask) {
      const held = slots[slot]
      if (held === 0) return -1
      const index = held - 1
      if (this.hashes[index] === hash && segmentKey(this.at(index) as ExactValue) === name) return index
    }
  }

  // Open addressing: a slot holds index + 1, 0 when free.
  private place(slots: Int32Array, index: number, hash: number): void {
    const mask = slots.length - 1
    let slot = hash & mask
    while (slots[slot] !== 0) slot = (slot + 1) & mask
    slots[slot] = index + 1
  }

  private grow(table: { slots: Int32Array; used: number }): void {
    const old = table.slots
    table.slots = new Int32Array(old.length * 2)
    for (const held of old) if (held !== 0) this.place(table.slots, held - 1, this.hashes[held - 1])
  }
}
