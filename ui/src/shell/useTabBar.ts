// The tab bar of the window frame. Each web view draws its own bar, with its
// own tab marked; clicking another tab only asks the core to bring that
// tab's web view forward, whose bar has that tab marked already.
import { onBeforeUnmount, ref } from 'vue'
import { useRoute } from 'vue-router'
import { listen } from '@/app/bridge'
import { MAIN_TAB_ID, pageTabHelper, SETTINGS_TAB } from '@/app/tabHelper'

export function useTabBar() {
  const route = useRoute()
  const helper = pageTabHelper()
  const marked = ref('')

  if (route.path.includes('/home')) marked.value = MAIN_TAB_ID
  void helper.update().then(() => {
    const own = helper.current()
    if (own) marked.value = own.id
  })
  const stop = listen('update-tabs', () => void helper.update())
  onBeforeUnmount(stop)

  return {
    tabs: helper.tabList,
    marked,
    select(id: string | number) {
      const entry = helper.tab(String(id))
      if (entry && entry.id !== marked.value) void helper.change(entry)
    },
    closeTab(id: string | number) {
      void helper.close(String(id))
    },
    openSettings() {
      void helper.change(SETTINGS_TAB)
    },
  }
}
