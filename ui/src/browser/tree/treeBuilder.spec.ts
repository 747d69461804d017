import { describe, expect, it } from 'vitest'
import { toBase64, type ExactValue } from '@/app/exact'
import { seeded } from '@/testing/seeded.mjs'
import { TreeBuilder, buildKeyTree, labelsOf } from './treeBuilder'
import { buildInBatches, expected, plainFromModel, plainFromScratch, randomKeys } from './treeFixtures'

const raw = (...bytes: number[]): ExactValue => ({ b64: toBase64(Uint8Array.from(bytes)) })

describe('buildKeyTree', () => {
  it.each<[string, ExactValue[], unknown]>([
    [
      'folders and keys in arrival order',
      ['user:1', 'user:2', 'order'],
      [
        { label: 'user', type: 'folder', children: [
          { label: '1', type: 'key', value: 'user:1' },
          { label: '2', type: 'key', value: 'user:2' },
        ] },
        { label: 'order', type: 'key', value: 'order' },
      ],
    ],
    [
      'a:b before a:b:c',
      ['a:b', 'a:b:c'],
      [{ label: 'a', type: 'folder', children: [
        { label: 'b', type: 'key', value: 'a:b' },
        { label: 'b', type: 'folder', children: [{ label: 'c', type: 'key', value: 'a:b:c' }] },
      ] }],
    ],
    [
      'a:b:c before a:b',
      ['a:b:c', 'a:b'],
      [{ label: 'a', type: 'folder', children: [
        { label: 'b', type: 'folder', children: [{ label: 'c', type: 'key', value: 'a:b:c' }] },
        { label: 'b', type: 'key', value: 'a:b' },
      ] }],
    ],
    [
      'trailing colon: key with an empty label',
      ['a:'],
      [{ label: 'a', type: 'folder', children: [{ label: '', type: 'key', value: 'a:' }] }],
    ],
    [
      'empty middle segment is a folder',
      ['a::b'],
      [{ label: 'a', type: 'folder', children: [
        { label: '', type: 'folder', children: [{ label: 'b', type: 'key', value: 'a::b' }] },
      ] }],
    ],
    [
      'the empty key is a top-level key',
      ['', 'x'],
      [{ label: '', type: 'key', value: '' }, { label: 'x', type: 'key', value: 'x' }],
    ],
    [
      'a key beside the folder of its name, either order',
      ['a', 'a:1', 'a'],
      [
        { label: 'a', type: 'key', value: 'a' },
        { label: 'a', type: 'folder', children: [{ label: '1', type: 'key', value: 'a:1' }] },
        { label: 'a', type: 'key', value: 'a' },
      ],
    ],
    [
      'raw bytes share the folder of the same UTF-8 segment',
      ['u:1', raw(0x75, 0x3a, 0xff), raw(0xff, 0x3a, 0x32)],
      [
        { label: 'u', type: 'folder', children: [
          { label: '1', type: 'key', value: 'u:1' },
          { label: '\udcff', type: 'key', value: raw(0x75, 0x3a, 0xff) },
        ] },
        { label: '\udcff', type: 'folder', children: [{ label: '2', type: 'key', value: raw(0xff, 0x3a, 0x32) }] },
      ],
    ],
    [
      'labels keep line breaks as stored, and so does the value',
      ['x\ny:z'],
      [{ label: 'x\ny', type: 'folder', children: [{ label: 'z', type: 'key', value: 'x\ny:z' }] }],
    ],
  ])('%s', (_name, keys, tree) => {
    expect(plainFromScratch(buildKeyTree(keys))).toEqual(tree)
    // The incremental builder gives the same tree, one key per batch and all at once.
    for (const sizes of [[1], [keys.length]]) {
      expect(plainFromModel(buildInBatches(keys, sizes), keys)).toEqual(tree)
    }
  })
})

describe('TreeBuilder', () => {
  const table: ExactValue[] = [
    'user:1', 'user:2', 'order', 'a:b', 'a:b:c', 'a:', 'a::b', '', 'a', 'b:a:b', 'a:b', 'user:1:x',
    raw(0x75, 0x73, 0x65, 0x72, 0x3a, 0xfe), raw(0x3a), 'x:\n:y',
  ]

  it.each([[[1]], [[2]], [[3, 1]], [[5, 0, 2]], [[1000]]])('agrees with a rebuild from scratch, batches of %j', (sizes) => {
    const keys = table
    expect(plainFromModelOf(keys, sizes)).toEqual(expected(keys))
  })

  it('agrees on random keys in random batches', () => {
    const random = seeded(20240611)
    for (let round = 0; round < 30; round++) {
      const keys = randomKeys(random, 1 + Math.floor(random() * 300))
      const sizes = Array.from({ length: 8 }, () => Math.floor(random() * 40))
      sizes.push(1 + Math.floor(random() * 50))
      expect(plainFromModelOf(keys, sizes)).toEqual(expected(keys))
    }
  })

  it('numbers new nodes on from the last batch and starts over after a reset', () => {
    const builder = new TreeBuilder()
    const first = builder.extend(['a:1', 'b'])
    expect(first).toMatchObject({ reset: true, firstId: 1 })
    expect(labelsOf(first)).toEqual(['a', '1', 'b'])
    expect(Array.from(first.parents)).toEqual([0, 1, 0])
    expect(Array.from(first.keyIndex)).toEqual([-1, 0, 1])

    const second = builder.extend(['a:2', 'a:c:3'])
    expect(second).toMatchObject({ reset: false, firstId: 4 })
    expect(labelsOf(second)).toEqual(['2', 'c', '3'])
    expect(Array.from(second.parents)).toEqual([1, 1, 5])
    expect(Array.from(second.kinds)).toEqual([0, 1, 0])
    expect(Array.from(second.keyIndex)).toEqual([2, -1, 3])

    builder.reset()
    const third = builder.extend(['z'])
    expect(third).toMatchObject({ reset: true, firstId: 1 })
    expect(labelsOf(third)).toEqual(['z'])
    expect(Array.from(third.keyIndex)).toEqual([0])
  })
})

function plainFromModelOf(keys: ExactValue[], sizes: number[]) {
  return plainFromModel(buildInBatches(keys, sizes), keys)
}
