import { beforeAll, beforeEach, describe, expect, it } from 'vitest'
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
})
