import { describe, expect, it } from 'vitest'
import { defineComponent } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import ChildRouteView from './ChildRouteView.vue'
import type { ExactValue } from './exact'
import { readHostRoute, keyPath, keyQuery, queryType, KEY_VIEW_TYPES, viewForType } from './route'
import { pageRoutes } from './router'

// Stand-ins for the views the start-up hands in.
const WindowFrame = defineComponent({ name: 'WindowFrame', render: () => null })
const HomeView = defineComponent({ name: 'HomeView', render: () => null })
const SettingsView = defineComponent({ name: 'SettingsView', render: () => null })
const HostWorkspace = defineComponent({ name: 'HostWorkspace', render: () => null })
const HostInfo = defineComponent({ name: 'HostInfo', render: () => null })
const DataPage = defineComponent({ name: 'DataPage', render: () => null })

function router() {
  return createRouter({ history: createMemoryHistory(), routes: pageRoutes({ frame: WindowFrame, home: HomeView, settings: SettingsView, workspace: HostWorkspace, info: HostInfo, database: DataPage }) })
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

  it('shows a host tab address without a view as an empty container inside the frame', async () => {
    const r = router()
    await r.push('/tab/3')
    const route = r.currentRoute.value
    expect(route.name).not.toBe('notFound')
    expect(route.matched.map((m) => m.path)).toEqual(['/', '/tab/:id'])
    expect(route.matched[0].components?.default).toBe(WindowFrame)
    expect(route.matched[1].components?.default).toBe(ChildRouteView)
    expect(readHostRoute(route)).toEqual({ id: 3, key: undefined, db: undefined })
  })

  it('shows the Status page inside the host workspace', async () => {
    const r = router()
    await r.push('/tab/3/main/info?db=2')
    const shown = r.currentRoute.value.matched.map((m) => m.components?.default)
    expect(shown).toEqual([WindowFrame, ChildRouteView, HostWorkspace, HostInfo])
  })

  it('shows any other address outside the frame', async () => {
    const r = router()
    await r.push('/nothing/at/all')
    expect(r.currentRoute.value.name).toBe('notFound')
    expect(r.currentRoute.value.matched).toHaveLength(1)
  })

  // Keys as the server gives them: text, or bytes that are not UTF-8.
  const keys: ExactValue[] = ['user:1', '???', 'a/b', '\u952e:\u{1F600}', '', ' %2F+=', 'a\nb', { b64: '/w==' }]

  it.each(KEY_VIEW_TYPES)('gives the %s view its exact key, id and db', async (type) => {
    const r = router()
    for (const key of keys) {
      await r.push({ path: keyPath(3, type, key), query: { db: '5' } })
      const route = r.currentRoute.value
      expect(route.name).toBe(type)
      expect(readHostRoute(route)).toEqual({ id: 3, key, db: '5' })
    }
  })

  it('names the view of each type the server may give: a stream opens the unsupported-type view', () => {
    expect(['string', 'list', 'set', 'zset', 'hash', 'none', 'stream', 'ReJSON-RL'].map(viewForType)).toEqual([
      'string', 'list', 'set', 'zset', 'hash', 'none', 'unsupported', 'unsupported',
    ])
  })

  it('tells only the unsupported-type view the type, and drops the type of an earlier key', () => {
    expect(keyQuery({ db: '2' }, 'unsupported', 'stream')).toEqual({ db: '2', type: 'stream' })
    expect(queryType(keyQuery({ db: '2' }, 'unsupported', 'stream'))).toBe('stream')
    expect(keyQuery({ db: '2', type: 'stream' }, 'string', 'string')).toEqual({ db: '2' })
    expect(keyQuery({ db: '2', type: 'stream' }, 'stream')).toEqual({ db: '2' })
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
