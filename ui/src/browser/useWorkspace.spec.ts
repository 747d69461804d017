import { describe, expect, it } from 'vitest'
import { createApp, defineComponent, effectScope } from 'vue'
import { createMemoryHistory, createRouter, useRoute } from 'vue-router'
import type { Notices } from '@/app/notices'
import type { RequestData, SavedHost } from '@/app/request'
import type { ApiReply } from '@/app/types'
import { createWorkspace, databaseCount, databaseOptions, savedDatabase, selectorShown, tabOfPath, typedDatabase } from './useWorkspace'

describe('workspace rules', () => {
  it.each([
    ['databases\n16', 16],
    ['databases\n1', 1],
    ['databases\n0', 0],
    ['databases', 0],
    ['databases\n', 0],
    ['databases\nsixteen', 0],
    ['databases\n-3', 0],
    ['', 0],
    [null, 0],
    ['databases\n10000000', 10_000_000],
    ['databases\n' + '9'.repeat(400), Number.MAX_SAFE_INTEGER],
  ])('CONFIG GET databases answered %j offers %i databases', (data, n) => {
    expect(databaseCount(data)).toBe(n)
  })

  it('labels the options with the word of the page language', () => {
    expect(databaseOptions(16, 'Database').map((o) => o.label)).toEqual(Array.from({ length: 16 }, (_, i) => `Database.${i}`))
    expect(databaseOptions(2, '数据库')).toEqual([
      { value: 0, label: '数据库.0' },
      { value: 1, label: '数据库.1' },
    ])
  })

  it('lists up to 256 databases, and none beyond: those are typed as a number', () => {
    expect(databaseOptions(256, 'D')).toHaveLength(256)
    expect(databaseOptions(257, 'D')).toEqual([])
    expect(databaseOptions(Number.MAX_SAFE_INTEGER, 'D')).toEqual([])
    expect([7_654_321, 0, 9_999_999, 10_000_000, -1, 2.5, null].map((n) => typedDatabase(n, 10_000_000))).toEqual([
      7_654_321, 0, 9_999_999, undefined, undefined, undefined, undefined,
    ])
  })

  const host = (db?: string): SavedHost => ({
    id: 3,
    name: 'h',
    node: db === undefined ? [] : [{ host: '127.0.0.1', port: '', db, username: '', password: '' }],
    cluster: false,
  })

  it.each([
    [host('3'), 3],
    [host(''), 0],
    [host('x'), 0],
    [host(), 0],
    [undefined, 0],
  ])("takes the saved host's own database, 0 when there is none (%#)", (h, db) => {
    expect(savedDatabase(h)).toBe(db)
  })

  it.each([
    ['/tab/3/main/info', undefined, 'info', false],
    ['/tab/3/main/info', '5', 'info', true],
    ['/tab/3/main/database', undefined, 'database', true],
    ['/tab/3/main/database/hash/aw==', '2', 'database', true],
    ['/tab/3/main', undefined, 'info', false],
    ['/tab/3/main/console', undefined, 'console', false],
    ['/tab/3/main/console', '4', 'console', true],
    // A key whose route form holds the word is still a key of the data page.
    ['/tab/3/main/database/string/console', undefined, 'database', true],
  ])('at %s with db %s the %s tab is chosen, selector shown: %s', (path, db, tab, shown) => {
    expect(tabOfPath(path)).toBe(tab)
    expect(selectorShown(path, db)).toBe(shown)
  })
})

// A workspace on a real (memory) router, with fakes for what leaves the page.
async function setup(path: string, opts: { savedDb?: string; readonly?: boolean; cluster?: boolean; reply?: () => Promise<ApiReply> } = {}) {
  const View = defineComponent({ render: () => null })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/tab/:id/main/:rest(.*)*', component: View }] })
  await router.push(path)
  // The live route a view gets, as the app provides it.
  const route = createApp({}).use(router).runWithContext(() => useRoute())
  const sent: { path: string; data: RequestData }[] = []
  const shown: string[] = []
  const reloads: string[] = []
  const navigations: string[] = []
  const notices: Notices = {
    success: (t) => shown.push(`success ${t}`),
    warning: (t) => shown.push(`warning ${t}`),
    error: (t) => shown.push(`error ${t}`),
    destroyAll: () => {},
  }
  const scope = effectScope()
  const ws = scope.run(() =>
    createWorkspace({
      route,
      // Records how each navigation was made.
      router: {
        push: (to) => (navigations.push('push'), router.push(to)),
        replace: (to) => (navigations.push('replace'), router.replace(to)),
      },
      getHost: async (id) => (id === 3 ? host(opts.savedDb ?? '') : undefined),
      reqWithHost: (req) => {
        sent.push(req)
        return opts.reply ? opts.reply() : Promise.resolve({ code: 0, data: 'databases\n16', msg: null })
      },
      notices: () => notices,
      // The address the page would reload at.
      reload: () => void reloads.push(router.currentRoute.value.fullPath),
      databaseWord: () => 'Database',
    }),
  )
  if (!ws) throw new Error('no workspace')
  await new Promise((r) => setTimeout(r, 0))
  return { ws, router, sent, shown, reloads, navigations }

  function host(db: string): SavedHost {
    const saved: SavedHost = { id: 3, name: 'h', node: [{ host: '127.0.0.1', port: '', db, username: '', password: '' }], cluster: opts.cluster === true }
    if (opts.readonly !== undefined) saved.readonly = opts.readonly
    return saved
  }
}

describe('host workspace', () => {
  it("uses the saved host's database when the address has none, and asks how many there are", async () => {
    const s = await setup('/tab/3/main/info', { savedDb: '2' })
    expect(s.sent).toEqual([{ path: '/cmd', data: ['config', 'get', 'databases'] }])
    expect(s.ws.dbInUse.value).toBe(2)
    expect(s.ws.selectorLabel.value).toBe('Database.2')
    expect(s.ws.showSelector.value).toBe(false)
    expect(s.ws.options.value).toHaveLength(16)
    expect(s.ws.numbered.value).toBe(false)

    await s.ws.chooseTab('database')
    expect(s.router.currentRoute.value.fullPath).toBe('/tab/3/main/database')
    expect(s.ws.tab.value).toBe('database')
    expect(s.ws.showSelector.value).toBe(true)
  })

  it('offers a cluster host its one database, 0, without asking the server', async () => {
    const s = await setup('/tab/3/main/database', { savedDb: '2', cluster: true })
    expect(s.sent).toEqual([])
    expect(s.ws.dbInUse.value).toBe(0)
    expect(s.ws.options.value).toEqual([{ value: 0, label: 'Database.0' }])
  })

  it.each([
    [true, true],
    [false, false],
    [undefined, false],
  ])("follows the host's read-only switch (%s: %s), whatever the address's database", async (readonly, on) => {
    const s = await setup('/tab/3/main/console?db=1', { readonly })
    expect(s.ws.readOnly.value).toBe(on)
    expect(s.ws.tab.value).toBe('console')
    await s.ws.chooseTab('database')
    await s.ws.chooseTab('console')
    expect(s.router.currentRoute.value.fullPath).toBe('/tab/3/main/console?db=1')
  })

  it("prefers the address's database over the saved host's", async () => {
    const s = await setup('/tab/3/main/database?db=7', { savedDb: '2' })
    expect(s.ws.dbInUse.value).toBe(7)
    expect(s.ws.tab.value).toBe('database')
  })

  it('does nothing when the database in use is chosen', async () => {
    const s = await setup('/tab/3/main/database?db=4')
    expect(await s.ws.chooseDatabase(4)).toBe(false)
    const t = await setup('/tab/3/main/info', { savedDb: '1' })
    expect(await t.ws.chooseDatabase(1)).toBe(false)
    expect([s.router.currentRoute.value.fullPath, t.router.currentRoute.value.fullPath]).toEqual([
      '/tab/3/main/database?db=4',
      '/tab/3/main/info',
    ])
    expect([...s.navigations, ...t.navigations, ...s.reloads, ...t.reloads]).toEqual([])
  })

  it('replaces the address with the data page of the new database, then reloads there; tabs keep it', async () => {
    const s = await setup('/tab/3/main/info?db=0&x=1')
    expect(await s.ws.chooseDatabase(5)).toBe(true)
    expect(s.reloads).toEqual(['/tab/3/main/database?db=5&x=1'])
    expect(s.navigations).toEqual(['replace'])

    await s.ws.chooseTab('info')
    expect(s.router.currentRoute.value.fullPath).toBe('/tab/3/main/info?db=5&x=1')
    await s.ws.chooseTab('database')
    expect(s.router.currentRoute.value.fullPath).toBe('/tab/3/main/database?db=5&x=1')
    expect(s.ws.selectorLabel.value).toBe('Database.5')
  })

  it.each([
    // Refused by the core: the request helper has shown the warning.
    ['a refused reply', { code: 5, data: null, msg: 'ERR unknown command' }, []],
    // Never sent: nobody else tells the user.
    ['a request that could not be sent', 'bridge closed', ['error bridge closed']],
  ])('offers no databases after %s, still naming the one in use', async (_, reason, shown) => {
    const s = await setup('/tab/3/main/database?db=3', { reply: () => Promise.reject(reason) })
    expect(s.ws.options.value).toEqual([])
    expect(s.ws.selectorLabel.value).toBe('Database.3')
    expect(s.shown).toEqual(shown)
  })

  it('takes the database as a number from a server with ten million of them', async () => {
    const s = await setup('/tab/3/main/database?db=3', { reply: async () => ({ code: 0, data: 'databases\n10000000', msg: null }) })
    expect(s.ws.numbered.value).toBe(true)
    expect(s.ws.options.value).toEqual([])
    expect(s.ws.count.value).toBe(10_000_000)
    expect(await s.ws.chooseDatabase(9_999_999)).toBe(true)
    expect(s.reloads).toEqual(['/tab/3/main/database?db=9999999'])
  })
})
