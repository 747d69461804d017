import { describe, expect, it } from 'vitest'
import { TreeClient, createLocalPort, type TreePort } from './treeClient'
import { labelsOf } from './treeBuilder'
import { createTreeHandler, packKeys, unpackKeys } from './treeHost'

describe('tree worker messages', () => {
  it('keeps one tree per list and answers each batch with its own nodes', async () => {
    const client = new TreeClient(createLocalPort())
    const [a1, b1, a2] = await Promise.all([
      client.send('all', true, ['x:1']),
      client.send('match', true, ['y']),
      client.send('all', false, ['x:2']),
    ])
    expect(a1).toMatchObject({ reset: true, firstId: 1 })
    expect(labelsOf(a1)).toEqual(['x', '1'])
    expect(b1).toMatchObject({ reset: true, firstId: 1 })
    expect(labelsOf(b1)).toEqual(['y'])
    expect(a2).toMatchObject({ reset: false, firstId: 3 })
    expect(labelsOf(a2)).toEqual(['2'])
    expect(Array.from(a2.parents)).toEqual([1])
    const again = await client.send('all', true, ['z'])
    expect(again).toMatchObject({ reset: true, firstId: 1 })
    expect(labelsOf(again)).toEqual(['z'])
  })

  it('hands the delta arrays over instead of copying them', () => {
    const answer = createTreeHandler()({ type: 'batch', seq: 4, list: 'all', reset: true, ...packKeys(['a:b']) })
    expect(answer.reply).toMatchObject({ type: 'delta', seq: 4, list: 'all' })
    expect(answer.transfer).toHaveLength(5)
  })

  it('packs a batch into one string and one buffer, each key back as the same exact value', () => {
    const keys = ['', 'user:1', { b64: '/w==' }, 'a\u0000b', '\ud83d\ude00:x', { b64: '' }, '', 'é']
    const packed = packKeys(keys)
    expect(packed.ends).toBeInstanceOf(Int32Array)
    expect(unpackKeys(packed)).toEqual(keys)
    expect(unpackKeys(packKeys([]))).toEqual([])
    expect(() => unpackKeys({ text: 'ab', ends: Int32Array.of(6) })).toThrow()
  })

  it('turns an unreadable batch into an error and starts that tree over', async () => {
    const client = new TreeClient(createLocalPort())
    await client.send('all', true, ['a'])
    await expect(client.send('all', false, [{ b64: '%%%%' }])).rejects.toThrow()
    expect(await client.send('all', false, ['b'])).toMatchObject({ reset: true, firstId: 1 })
  })

  it('settles every pending batch when the worker fails or is closed', async () => {
    let fail: (message: string) => void = () => {}
    const port: TreePort = { post: () => {}, listen: (_h, f) => (fail = f), close: () => {} }
    const client = new TreeClient(port)
    const pending = client.send('all', true, ['a'])
    fail('worker script failed to load')
    await expect(pending).rejects.toThrow('worker script failed to load')
    await expect(client.send('all', true, ['b'])).rejects.toThrow('worker script failed to load')

    const closing = new TreeClient(createLocalPort())
    const waiting = closing.send('all', true, ['a'])
    closing.close()
    await expect(waiting).rejects.toThrow(/closed/)
  })
})
