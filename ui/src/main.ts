// Start of a page instance: translation service, store space, router, then
// the root view. Every web view of the program runs its own instance. Here
// the features meet the page's base: their views go into the route table,
// the saved hosts are provided to the request helpers.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createPageI18n, storedLanguage } from './app/i18n'
import { hostLookupKey } from './app/req'
import { createPageRouter } from './app/router'
import DataPage from './browser/DataPage.vue'
import HashView from './browser/HashView.vue'
import HostWorkspace from './browser/HostWorkspace.vue'
import ListView from './browser/ListView.vue'
import MissingKeyView from './browser/MissingKeyView.vue'
import SetView from './browser/SetView.vue'
import StringView from './browser/StringView.vue'
import UnsupportedKeyView from './browser/UnsupportedKeyView.vue'
import ZSetView from './browser/ZSetView.vue'
import { getHost } from './hosts/store'
import HomeView from './hosts/HomeView.vue'
import HostInfo from './info/HostInfo.vue'
import NotFoundView from './shell/NotFoundView.vue'
import SettingsView from './shell/SettingsView.vue'
import WindowFrame from './shell/WindowFrame.vue'

const i18n = createPageI18n(storedLanguage(window.localStorage))
const pinia = createPinia()
const router = createPageRouter({
  frame: WindowFrame,
  home: HomeView,
  settings: SettingsView,
  workspace: HostWorkspace,
  info: HostInfo,
  database: DataPage,
  keyViews: {
    hash: HashView,
    list: ListView,
    set: SetView,
    zset: ZSetView,
    string: StringView,
    none: MissingKeyView,
    unsupported: UnsupportedKeyView,
  },
  notFound: NotFoundView,
})

createApp(App).use(i18n).use(pinia).use(router).provide(hostLookupKey, getHost).mount('#app')
