import { afterEach, describe, expect, it, vi } from 'vitest'
import { createApp, defineComponent } from 'vue'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import type { HostLookup } from './req'
import type { RequestArgs } from './request'

const sent: RequestArgs[] = []

vi.mock('./bridge', () => ({
  invoke: async (cmd: string, args: RequestArgs) => {
    if (cmd !== 'request') throw new Error(`unexpected ${cmd}`)
    sent.push(args)
    return '{"code":0,"data":"OK","msg":null}'
  },
  listen: () => () => {},
}))

const getHost: HostLookup = async (id) =>
  id === 3
    ? { id: 3, name: 'h', node: [{ host: '127.0.0.1', port: '', db: '', username: '', password: 'pw' }], cluster: false }
    : undefined

const { hostLookupKey, useReqStore } = await import('./req')

afterEach(() => {
  sent.length = 0
  vi.useRealTimers()
})

// Only the part of the route table the store reads: the tab's id and the query.
const View = defineComponent({ render: () => null })
const routes = [{ path: '/tab/:id/:rest(.*)*', component: View }]

async function storeAt(path: string) {
  const router = createRouter({ history: createMemoryHistory(), routes })
  const app = createApp({}).use(createPinia()).use(router).provide(hostLookupKey, getHost)
  await router.push(path)
  return { store: app.runWithContext(() => useReqStore()), router }
}

describe('req store', () => {
  it("sends the route's saved host with the route's db, following later navigation", async () => {
    const { store, router } = await storeAt('/tab/3/main/database?db=5')
    await store.reqWithHost({ path: '/cmd', data: ['get', 'k'] })
    await router.push('/tab/3/main/database?db=7')
    await store.reqWithHost({ path: '/cmd', data: '' })
    expect(sent.map((a) => [a.connectionInfo?.id, a.connectionInfo?.node[0].db, a.data])).toEqual([
      [3, '5', '["get","k"]'],
      [3, '7', ''],
    ])
  })

  it('shows loading until 100 ms after the reply', async () => {
    vi.useFakeTimers()
    const { store } = await storeAt('/tab/3/main/info')
    const pending = store.reqWithHost({ path: '/info', data: '' })
    expect(store.reqLoading).toBe(true)
    await pending
    vi.advanceTimersByTime(100)
    expect(store.reqLoading).toBe(false)
  })
})
