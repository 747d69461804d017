// Start of a page instance: translation service, store space, router, then
// the root view. Every web view of the program runs its own instance. Here
// the features meet the page's base: their views go into the route table,
// the saved hosts are provided to the request helpers. The frame and the home
// view come with the page; every other view is loaded when first shown, so
// the window's first page and each host tab carry only what they show.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createPageI18n, storedLanguage } from './app/i18n'
import { hostLookupKey } from './app/req'
import { createPageRouter } from './app/router'
import { followHosts } from './hosts/followHosts'
import { getHost, onHostsChange } from './hosts/store'
import HomeView from './hosts/HomeView.vue'
import WindowFrame from './shell/WindowFrame.vue'

const i18n = createPageI18n(storedLanguage(window.localStorage))
const pinia = createPinia()
const router = createPageRouter({
  frame: WindowFrame,
  home: HomeView,
  settings: () => import('./shell/SettingsView.vue'),
  workspace: () => import('./browser/HostWorkspace.vue'),
  info: () => import('./info/HostInfo.vue'),
  database: () => import('./browser/DataPage.vue'),
  console: () => import('./browser/console/ConsoleView.vue'),
  keyViews: {
    hash: () => import('./browser/collections/HashView.vue'),
    list: () => import('./browser/collections/ListView.vue'),
    set: () => import('./browser/collections/SetView.vue'),
    zset: () => import('./browser/collections/ZSetView.vue'),
    string: () => import('./browser/values/StringView.vue'),
    stream: () => import('./browser/values/StreamView.vue'),
    none: () => import('./browser/values/MissingKeyView.vue'),
    unsupported: () => import('./browser/values/UnsupportedKeyView.vue'),
  },
  notFound: () => import('./shell/NotFoundView.vue'),
})

createApp(App).use(i18n).use(pinia).use(router).provide(hostLookupKey, followHosts({ getHost, onChange: onHostsChange })).mount('#app')
