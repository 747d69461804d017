import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ExactValue } from '@/app/exact'
import { redisForFile } from '@/testing/redisForFile'
import { KeyList, type KeyListDeps } from './keyList'
import { TreeBuilder } from './treeBuilder'
import { TreeClient, createLocalPort } from './treeClient'

const redis = redisForFile()

beforeAll(async () => {
  const args: ExactValue[] = ['mset']
  for (let k = 0; k < 12_000; k++) args.push(`user:${k}`, 'v')
  await redis.exact(args)
}, 20_000)

// The list of all keys against the real server, recording the scans it sends.
let sent: (readonly ExactValue[])[]
beforeEach(() => {
  sent = []
})
function listOf(deps: Partial<KeyListDeps> = {}) {
  return new KeyList('all', {
    call: (args) => {
      sent.push(args)
      return redis.exact(args)
    },
    client: new TreeClient(createLocalPort()),
    pattern: () => '*',
    ...deps,
  })
}

describe('key list', () => {
  it('scans batch by batch from its cursor, and from "0" starts over', async () => {
    const list = listOf()
    expect(await list.scan()).toBe(true)
    const first = list.state.loaded
    expect(first).toBeGreaterThan(0)
    expect(list.state).toMatchObject({ loading: false, version: 1 })
    const cursor = list.state.cursor
    expect(cursor).not.toBe('0')

    expect(await list.scan()).toBe(true)
    expect(sent).toEqual([
      ['scan', '0', 'MATCH', '*', 'COUNT', '5000'],
      ['scan', cursor, 'MATCH', '*', 'COUNT', '5000'],
    ])
    expect(list.state.loaded).toBeGreaterThan(first)
    expect(list.keys).toHaveLength(list.state.loaded)

    const epoch = list.epoch
    list.empty()
    expect(await list.scan()).toBe(true)
    expect(list.state.loaded).toBe(first)
    expect(list.epoch).toBeGreaterThan(epoch)
  })

  it('runs one scan at a time: asking again while one runs joins it', async () => {
    const list = listOf()
    const running = list.scan()
    expect(list.scan()).toBe(running)
    await running
    expect(sent).toHaveLength(1)
  })

  it('takes nothing from a scan that was abandoned or failed, and stops the spinner', async () => {
    let release = () => {}
    const gate = new Promise<void>((resolve) => (release = resolve))
    const held = listOf({ call: (args) => gate.then(() => redis.exact(args)) })
    const scan = held.scan()
    expect(held.state.loading).toBe(true)
    held.abandon()
    release()
    expect(await scan).toBe(false)
    expect(held.state).toMatchObject({ cursor: '0', loaded: 0, loading: false })

    const failing = listOf({ call: async () => undefined })
    expect(await failing.scan()).toBe(false)
    expect(failing.state).toMatchObject({ cursor: '0', loaded: 0, loading: false })
  })

  it('uses a batch asked for ahead, and names the next cursor before the tree takes the batch', async () => {
    const list = listOf()
    const ahead = { cursor: '0', reply: redis.exact(list.scanArgs('0')) }
    const heard: [string, number][] = []
    expect(await list.scan(ahead, (cursor) => heard.push([cursor, list.state.loaded]))).toBe(true)
    expect(sent).toEqual([])
    expect(heard).toEqual([[list.state.cursor, 0]])
  })

  it('starts over when the tree worker answers with a tree the page does not hold', async () => {
    const other = new TreeBuilder()
    other.extend(['x', 'y'])
    const list = listOf({ client: { send: async () => other.extend(['z']) } })
    expect(await list.scan()).toBe(false)
    expect(list.state).toMatchObject({ cursor: '0', loaded: 0, loading: false })
    expect(list.model.size).toBe(0)
  })

  it('lists a key that comes again (a cursor going round) once, and counts it once', async () => {
    const replies: Record<string, unknown> = {
      '0': ['3', ['a', 'b', 'a']],
      '3': ['5', ['b', { b64: '/w==' }, 'c']],
      '5': ['0', ['a', { b64: '/w==' }]],
    }
    const list = listOf({ call: async (args) => replies[String(args[1])] })
    while ((await list.scan()) && list.state.cursor !== '0');
    expect(list.keys.toArray()).toEqual(['a', 'b', { b64: '/w==' }, 'c'])
    expect(list.state.loaded).toBe(4)
    expect(list.received).toBe(8)
    expect(list.model.rowCount).toBe(4)
    // Starting over forgets them.
    await list.scan()
    expect(list.keys.toArray()).toEqual(['a', 'b'])
  })

  it.each([
    ['a cursor that is not a number', ['next', ['a']]],
    ['nested arrays of keys', ['0', [['a', 'b']]]],
    ['a bare list', ['a', 'b']],
    ['nil', null],
  ])('says when a reply is not understood: %s', async (_name, reply) => {
    const said: string[] = []
    const list = listOf({ call: async () => reply, unreadable: () => said.push('unreadable') })
    expect(await list.scan()).toBe(false)
    expect(said).toEqual(['unreadable'])
    expect(list.state).toMatchObject({ cursor: '0', loaded: 0, loading: false })
  })

  it('says nothing more for a request that failed (its notice is shown)', async () => {
    const said: string[] = []
    const list = listOf({ call: async () => undefined, unreadable: () => said.push('unreadable') })
    await list.scan()
    expect(said).toEqual([])
  })

  it('Stop settles a scan waiting for its reply at once and stops its request; a batch with the tree worker is still taken', async () => {
    const cancelled: string[] = []
    const ids: (string | undefined)[] = []
    const waiting = listOf({
      call: (_args, options) => {
        ids.push(options?.cancelId)
        return new Promise(() => {})
      },
      cancel: (id) => cancelled.push(id),
    })
    const scan = waiting.scan()
    waiting.stop()
    expect(await scan).toBe(false)
    expect(waiting.state.loading).toBe(false)
    expect(cancelled).toEqual([ids[0]])

    // Stopped while the worker builds the batch: the batch stays.
    let release: (() => void) | undefined
    const worker = new TreeClient(createLocalPort())
    const held = listOf({
      call: async () => ['9', ['a', 'b', 'c']],
      client: {
        send: (...batch) =>
          release === undefined
            ? new Promise((resolve) => (release = () => resolve(worker.send(...batch))))
            : worker.send(...batch),
      },
    })
    const building = held.scan()
    await vi.waitFor(() => expect(release).toBeDefined())
    held.stop()
    expect(await building).toBe(false)
    release?.()
    await vi.waitFor(() => expect(held.state).toMatchObject({ cursor: '9', loaded: 3 }))
    expect(await held.scan()).toBe(true)
    expect(held.model.rowCount).toBe(3)
  })
})
