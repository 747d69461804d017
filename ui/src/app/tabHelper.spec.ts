import { describe, expect, it } from 'vitest'
import type { Tab } from './types'
import { createTabHelper, SETTINGS_TAB, type TabCommands } from './tabHelper'

type ListReply = Awaited<ReturnType<TabCommands['list']>>

function fakeCore(label = 'main') {
  const open: Tab[] = []
  const sent: [string, Tab][] = []
  let listReply: (() => ListReply) | undefined
  const commands: TabCommands = {
    async list() {
      return listReply ? listReply() : { code: 0, data: open.map((t) => ({ ...t })), msg: null }
    },
    async change(tab) {
      sent.push(['tab_change', tab])
      if (tab.id !== 'main' && tab.id !== 'settings' && !open.some((t) => t.id === tab.id)) {
        open.push({ id: tab.id, name: tab.name, active: true, url: tab.url ?? null })
      }
    },
    async close(tab) {
      sent.push(['tab_close', tab])
      const i = open.findIndex((t) => t.id === tab.id)
      if (i >= 0) open.splice(i, 1)
    },
    windowLabel: async () => label,
  }
  return {
    commands,
    sent,
    open,
    failList: (reply: ListReply) => (listReply = () => reply),
  }
}

const names: Record<string, string> = { 'home.name': 'Home' }
const t = (key: string) => names[key] ?? key

describe('tabHelper', () => {
  it('starts with only the main tab', async () => {
    const helper = createTabHelper(t, fakeCore().commands)
    await helper.update()
    expect(helper.tabList.value).toEqual([{ id: 'main', name: 'Home' }])
    expect(helper.current()).toEqual({ id: 'main', name: 'Home' })
  })

  it('opens a saved host as a tab with a text id, sending nothing of the record but id and name', async () => {
    const core = fakeCore()
    const helper = createTabHelper(t, core.commands)
    const host = {
      id: 7,
      name: 'local',
      node: [{ host: '127.0.0.1', port: '', db: '', username: 'u', password: 'secret' }],
      cluster: false,
    }
    await helper.change(host)
    expect(core.sent).toEqual([['tab_change', { id: '7', name: 'local' }]])
    expect(helper.tabList.value.map((e) => [e.id, e.name])).toEqual([
      ['main', 'Home'],
      ['7', 'local'],
    ])
    expect(helper.tab('7')?.name).toBe('local')
  })

  it('opens settings with its address and keeps it out of the list', async () => {
    const core = fakeCore()
    const helper = createTabHelper(t, core.commands)
    await helper.change(SETTINGS_TAB)
    await helper.change(SETTINGS_TAB)
    expect(core.sent).toEqual([
      ['tab_change', { id: 'settings', name: 'settings', url: '/#/settings' }],
      ['tab_change', { id: 'settings', name: 'settings', url: '/#/settings' }],
    ])
    expect(helper.tabList.value).toHaveLength(1)
  })

  it('closes a listed tab and sends nothing for an unknown id', async () => {
    const core = fakeCore()
    const helper = createTabHelper(t, core.commands)
    await helper.change({ id: 3, name: 'a' })
    await helper.close('9')
    await helper.close('4')
    expect(core.sent.filter(([cmd]) => cmd === 'tab_close')).toEqual([])
    await helper.close('3')
    expect(core.sent.at(-1)).toEqual(['tab_close', { id: '3', name: 'a', url: null }])
    expect(helper.tabList.value.map((e) => e.id)).toEqual(['main'])
  })

  it('marks its own tab in a tab web view', async () => {
    const core = fakeCore('5')
    core.open.push({ id: '5', name: 'five', active: true, url: null })
    const helper = createTabHelper(t, core.commands)
    expect(helper.current()).toBeUndefined()
    await helper.update()
    expect(helper.current()?.id).toBe('5')
  })

  it.each([
    ['a failed call', { code: -1, data: null, msg: 'down' }],
    ['data that is not a tab list', { code: 0, data: [{ name: 'x' }], msg: null }],
  ])('keeps the last list after %s', async (_name, reply) => {
    const core = fakeCore()
    core.open.push({ id: '1', name: 'one', active: true, url: null })
    const helper = createTabHelper(t, core.commands)
    await helper.update()
    core.failList(reply)
    await helper.update()
    expect(helper.tabList.value.map((e) => e.id)).toEqual(['main', '1'])
  })

  it('looks up the main tab name at each rebuild', async () => {
    const helper = createTabHelper(t, fakeCore().commands)
    names['home.name'] = '主页'
    await helper.update()
    expect(helper.tabList.value[0].name).toBe('主页')
    names['home.name'] = 'Home'
  })
})
