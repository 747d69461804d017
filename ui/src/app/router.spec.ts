import { describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import WindowFrame from '@/shell/WindowFrame.vue'
import { readHostRoute, keyPath, type KeyViewType } from './route'
import { pageRoutes } from './router'

function router() {
  return createRouter({ history: createMemoryHistory(), routes: pageRoutes })
}

describe('route table', () => {
  it.each([
    ['/', 'home'],
    ['/home', 'home'],
    ['/settings', 'settings'],
    ['/tab/3/main', 'main'],
    ['/tab/3/main/info', 'info'],
    ['/tab/3/main/database', 'database'],
  ])('shows %s inside the window frame', async (path, name) => {
    const r = router()
    await r.push(path)
    expect(r.currentRoute.value.name).toBe(name)
    expect(r.currentRoute.value.matched[0].components?.default).toBe(WindowFrame)
  })

  it('shows any other address outside the frame', async () => {
    const r = router()
    await r.push('/nothing/at/all')
    expect(r.currentRoute.value.name).toBe('notFound')
    expect(r.currentRoute.value.matched).toHaveLength(1)
  })

  const types: KeyViewType[] = ['string', 'set', 'none', 'list', 'hash', 'zset', 'unsupported']
  const keys = ['user:1', '???', 'a/b', '\u952e:\u{1F600}', '', ' %2F+=', 'bad\ud800']

  it.each(types)('gives the %s view its exact key, id and db', async (type) => {
    const r = router()
    for (const key of keys) {
      await r.push({ path: keyPath(3, type, key), query: { db: '5' } })
      const route = r.currentRoute.value
      expect(route.name).toBe(type)
      expect(readHostRoute(route)).toEqual({ id: 3, key, db: '5' })
    }
  })

  it('reads key routes written as plain base64', async () => {
    const r = router()
    await r.push(`/tab/12/main/database/hash/${btoa('order:\u00e9+1')}`)
    expect(readHostRoute(r.currentRoute.value)).toEqual({ id: 12, key: 'order:\u00e9+1', db: undefined })
  })

  it('leaves id and key undefined when the address carries none', async () => {
    const r = router()
    await r.push('/tab/x1/main/database/string/@@')
    expect(readHostRoute(r.currentRoute.value)).toEqual({ id: undefined, key: undefined, db: undefined })
  })
})
