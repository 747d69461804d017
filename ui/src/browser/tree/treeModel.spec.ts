import { describe, expect, it } from 'vitest'
import { DRAW_LIMIT } from '@/app/drawnText'
import { toBase64, type ExactValue } from '@/app/exact'
import { seeded } from '@/testing/seeded.mjs'
import { TreeBuilder } from './treeBuilder'
import { KeyTreeModel } from './treeModel'
import { randomKeys } from './treeFixtures'

// The rows a tree shows, by walking it whole: what the model's arithmetic
// must agree with.
function walkRows(model: KeyTreeModel, id = 0, depth = 0, out: { id: number; depth: number }[] = []) {
  for (const child of model.childrenOf(id)) {
    out.push({ id: child, depth })
    if (model.isFolder(child) && model.isExpanded(child)) walkRows(model, child, depth + 1, out)
  }
  return out
}

function shown(model: KeyTreeModel) {
  return model.rows(0, model.rowCount).map((row) => ' '.repeat(row.depth) + (row.folder ? (row.expanded ? '-' : '+') : '') + row.label)
}

function treeOf(...batches: ExactValue[][]) {
  const builder = new TreeBuilder()
  const model = new KeyTreeModel()
  for (const batch of batches) model.apply(builder.extend(batch))
  return { builder, model }
}

function folderId(model: KeyTreeModel, ...path: string[]): number {
  let id = 0
  for (const label of path) {
    const found = model.childrenOf(id).find((child) => model.isFolder(child) && model.labelOf(child) === label)
    if (found === undefined) throw new Error(`no folder ${path.join(':')}`)
    id = found
  }
  return id
}

describe('KeyTreeModel rows', () => {
  it('shows top-level nodes, then the children of opened folders', () => {
    const { model } = treeOf(['a:1', 'b', 'a:x:2', 'a:x:3'])
    expect(shown(model)).toEqual(['+a', 'b'])
    model.toggle(folderId(model, 'a'))
    expect(shown(model)).toEqual(['-a', ' 1', ' +x', 'b'])
    model.toggle(folderId(model, 'a', 'x'))
    expect(shown(model)).toEqual(['-a', ' 1', ' -x', '  2', '  3', 'b'])
    // Closing a folder hides its open subfolder; reopening shows it again.
    model.toggle(folderId(model, 'a'))
    expect(shown(model)).toEqual(['+a', 'b'])
    model.toggle(folderId(model, 'a'))
    expect(model.rowCount).toBe(6)
  })

  it('places nodes of later batches inside open folders', () => {
    const { builder, model } = treeOf(['a:1', 'z'])
    model.toggle(folderId(model, 'a'))
    model.apply(builder.extend(['a:2', 'a:b:1', 'y']))
    model.toggle(folderId(model, 'a', 'b'))
    model.apply(builder.extend(['a:b:2', 'a:3']))
    expect(shown(model)).toEqual(['-a', ' 1', ' 2', ' -b', '  1', '  2', ' 3', 'z', 'y'])
  })

  it('draws connecting lines from later siblings', () => {
    const { model } = treeOf(['a:b:1', 'a:b:2', 'a:c', 'd'])
    model.toggle(folderId(model, 'a'))
    model.toggle(folderId(model, 'a', 'b'))
    const lines = model.rows(0, 10).map((row) => [row.label, row.rails, row.last])
    expect(lines).toEqual([
      ['a', [], false],
      ['b', [], false],
      ['1', [true], false], // a's child b has a later sibling c
      ['2', [true], true],
      ['c', [], true],
      ['d', [], true],
    ])
  })

  it('agrees with a full walk after random batches and toggles', () => {
    const random = seeded(7)
    const builder = new TreeBuilder()
    const model = new KeyTreeModel()
    for (let round = 0; round < 40; round++) {
      model.apply(builder.extend(randomKeys(random, Math.floor(random() * 60))))
      const folders = Array.from({ length: model.size }, (_, i) => i + 1).filter((id) => model.isFolder(id))
      for (let t = 0; t < 5 && folders.length > 0; t++) model.toggle(folders[Math.floor(random() * folders.length)])
      const walk = walkRows(model)
      expect(model.rowCount).toBe(walk.length)
      expect(model.rows(0, walk.length + 5).map((row) => ({ id: row.id, depth: row.depth }))).toEqual(walk)
      for (let i = 0; i < walk.length; i += 3) expect(model.nodeAt(i)).toBe(walk[i].id)
      const start = Math.floor(random() * walk.length)
      expect(model.rows(start, 4).map((row) => row.id)).toEqual(walk.slice(start, start + 4).map((row) => row.id))
    }
  })

  it('finds rows deep inside a large open folder', () => {
    const keys = Array.from({ length: 100_000 }, (_, i) => `big:${i}`)
    const { model } = treeOf(keys)
    model.toggle(folderId(model, 'big'))
    expect(model.rowCount).toBe(100_001)
    expect(model.rows(99_999, 5).map((row) => row.label)).toEqual(['99998', '99999'])
    expect(model.nodeAt(50_001)).toBe(model.childrenOf(folderId(model, 'big'))[50_000])
  })

  it('lists the keys beneath a folder depth first in tree order', () => {
    const keys: ExactValue[] = ['a:1', 'b', 'a:x:2', 'a:3', 'a:x:y:4']
    const { model } = treeOf(keys)
    expect(model.keysBeneath(folderId(model, 'a')).map((ref) => keys[ref])).toEqual(['a:1', 'a:x:2', 'a:x:y:4', 'a:3'])
  })

  it('reopens folders by path after a reset, and only while they are missing', () => {
    const { builder, model } = treeOf(['a:b:1', 'c:1'])
    model.toggle(folderId(model, 'a'))
    model.toggle(folderId(model, 'a', 'b'))
    model.clear()
    builder.reset()
    model.apply(builder.extend(['c:2', 'a:b:1']))
    expect(shown(model)).toEqual(['+c', '-a', ' -b', '  1'])
    // Closed by the user after it came back: stays closed after the next reset.
    model.toggle(folderId(model, 'a'))
    model.clear()
    builder.reset()
    model.apply(builder.extend(['a:b:1']))
    expect(shown(model)).toEqual(['+a'])
  })

  it('draws a giant name cut, with its whole length, and keeps the key it opens exact', () => {
    const giant = 'n'.repeat(10_000_000)
    const folder = { b64: toBase64(new Uint8Array(2000).fill(0xfe)) }
    const keys: ExactValue[] = ['small', `${giant}:1`, `${giant}:2`, giant]
    const { builder, model } = treeOf(keys)
    const rows = model.rows(0, model.rowCount)
    expect(rows.map((row) => [row.label.length, row.cutBytes])).toEqual([
      [5, null],
      [DRAW_LIMIT, 10_000_000],
      [DRAW_LIMIT, 10_000_000],
    ])
    expect(model.keyRefOf(rows[2].id)).toBe(3)
    model.toggle(rows[1].id)
    expect(shown(model).slice(2, 4)).toEqual([' 1', ' 2'])
    // A cut folder is reopened by its drawn label and length.
    model.clear()
    builder.reset()
    model.apply(builder.extend([`${giant}:3`, folder]))
    expect(shown(model)).toEqual(['-' + giant.slice(0, DRAW_LIMIT), ' 3', '\udcfe'.repeat(DRAW_LIMIT)])
    expect(model.rows(2, 1)[0].cutBytes).toBe(2000)
  })

  it('refuses a delta that does not follow on', () => {
    const { model } = treeOf(['a'])
    const other = new TreeBuilder()
    other.extend(['x', 'y'])
    expect(() => model.apply(other.extend(['z']))).toThrow(/starts at node 3/)
  })
})
