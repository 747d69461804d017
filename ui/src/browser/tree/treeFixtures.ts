// Helpers shared by the tree tests: random key lists, and the plain nested
// form both tree builders can be compared in.
import { shownString } from '@/app/display'
import { toBase64, type ExactValue } from '@/app/exact'
import { KeyTreeModel } from './treeModel'
import { TreeBuilder, buildKeyTree, type KeyTreeNode } from './treeBuilder'

export interface Plain {
  label: string
  type: 'key' | 'folder'
  value?: ExactValue
  children?: Plain[]
}

export function plainFromScratch(nodes: KeyTreeNode[]): Plain[] {
  return nodes.map((node) =>
    node.type === 'key'
      ? { label: shownString(node.label), type: 'key', value: node.value }
      : { label: shownString(node.label), type: 'folder', children: plainFromScratch(node.children ?? []) },
  )
}

export function plainFromModel(model: KeyTreeModel, keys: readonly ExactValue[], id = 0): Plain[] {
  return model.childrenOf(id).map((child) =>
    model.isFolder(child)
      ? { label: model.labelOf(child), type: 'folder', children: plainFromModel(model, keys, child) }
      : { label: model.labelOf(child), type: 'key', value: keys[model.keyRefOf(child)] },
  )
}

// Feeds the keys to a builder in batches of the given sizes (the last size
// repeats) and mirrors the deltas into a model, as the page does.
export function buildInBatches(keys: readonly ExactValue[], sizes: number[]): KeyTreeModel {
  const builder = new TreeBuilder()
  const model = new KeyTreeModel()
  let at = 0
  let turn = 0
  while (at < keys.length || turn === 0) {
    const size = sizes[Math.min(turn, sizes.length - 1)]
    model.apply(builder.extend(keys.slice(at, at + size)))
    at += size
    turn++
  }
  return model
}

export function expected(keys: readonly ExactValue[]): Plain[] {
  return plainFromScratch(buildKeyTree(keys))
}

// Short keys over a tiny alphabet, so that folders, empty segments, keys
// beside folders and repeats all occur often; some are not UTF-8.
export function randomKeys(random: () => number, count: number): ExactValue[] {
  const keys: ExactValue[] = []
  const letters = ['a', 'b', ':', ':', 'é']
  for (let i = 0; i < count; i++) {
    const length = Math.floor(random() * 7)
    if (random() < 0.15) {
      const bytes = Array.from({ length }, () => [0x61, 0x3a, 0xff, 0xc3][Math.floor(random() * 4)])
      keys.push({ b64: toBase64(Uint8Array.from(bytes)) })
      continue
    }
    let key = ''
    for (let k = 0; k < length; k++) key += letters[Math.floor(random() * letters.length)]
    keys.push(key)
  }
  return keys
}
