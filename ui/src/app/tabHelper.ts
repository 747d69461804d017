// The page's side of the core's tab list. The first entry is always the
// main tab (the main window's own web view, showing the home view), which
// the core never lists; the rest are the core's tabs in its order. The
// window frame's tab bar and the views that open tabs (the connection
// form's Connect) each use one.
import { ref, type Ref } from 'vue'
import { invoke } from './bridge'
import { t } from './i18n'
import { commandHelper } from './request'
import type { Tab } from './types'

export const MAIN_TAB_ID = 'main'

export const SETTINGS_TAB = { id: 'settings', name: 'settings', url: '/#/settings' } as const

export interface TabEntry {
  id: string
  name: string
  url?: string | null
}

// Anything that can be opened as a tab: a saved host (numeric `id`), or the
// settings page (with its `url`).
export interface TabSource {
  id: string | number
  name: string
  url?: string | null
}

export interface TabCommands {
  // `data` is checked before use: a reply that is not a tab list is ignored.
  list(): Promise<{ code: number; data: unknown }>
  change(tab: Tab): Promise<unknown>
  close(tab: Tab): Promise<unknown>
  // Label of the web view that runs this page ("main", or a tab's id).
  windowLabel(): Promise<string>
}

export interface TabHelper {
  tabList: Readonly<Ref<readonly TabEntry[]>>
  update(): Promise<void>
  change(tab: TabSource): Promise<void>
  close(id: string): Promise<void>
  tab(id: string): TabEntry | undefined
  current(): TabEntry | undefined
}

function isTabList(data: unknown): data is Tab[] {
  return (
    Array.isArray(data) &&
    data.every((t) => typeof t === 'object' && t !== null && typeof (t as { id?: unknown }).id === 'string')
  )
}

export function createTabHelper(t: (key: string) => string, commands: TabCommands): TabHelper {
  const tabList = ref<TabEntry[]>([{ id: MAIN_TAB_ID, name: t('home.name') }])
  let label: string | undefined

  function find(id: string): TabEntry | undefined {
    return tabList.value.find((entry) => entry.id === id)
  }

  async function update(): Promise<void> {
    const [reply] = await Promise.all([
      commands.list(),
      label === undefined
        ? commands.windowLabel().then(
            (l) => void (label = l),
            () => undefined,
          )
        : undefined,
    ])
    // A failed or malformed reply keeps the last list: the helper has
    // already shown why.
    if (reply.code !== 0 || !isTabList(reply.data)) return
    tabList.value = [
      { id: MAIN_TAB_ID, name: t('home.name') },
      ...reply.data.map((tab) => ({ id: tab.id, name: tab.name ?? '', url: tab.url ?? null })),
    ]
  }

  return {
    tabList,
    update,
    // Sends only what the core keeps of a tab. A saved host is handed in
    // whole, password included, and none of that needs to leave the page.
    async change(source) {
      const tab: Tab = { id: String(source.id), name: source.name }
      if (source.url) tab.url = source.url
      await commands.change(tab)
      await update()
    },
    async close(id) {
      const entry = find(id)
      if (!entry) return
      await commands.close({ ...entry })
      await update()
    },
    tab: find,
    current: () => (label === undefined ? undefined : find(label)),
  }
}

// A tab helper wired to the core.
export function pageTabHelper(): TabHelper {
  return createTabHelper(t, {
    list: () => commandHelper.do('tab_list', {}),
    change: (tab) => commandHelper.do('tab_change', { tab }),
    close: (tab) => commandHelper.do('tab_close', { tab }),
    windowLabel: () => invoke('window_label', {}),
  })
}
