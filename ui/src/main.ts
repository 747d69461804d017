// Start of a page instance: translation service, store space, router, then
// the root view. Every web view of the program runs its own instance.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createPageI18n, storedLanguage } from './app/i18n'
import { createPageRouter } from './app/router'

const i18n = createPageI18n(storedLanguage(window.localStorage))
const pinia = createPinia()
const router = createPageRouter()

createApp(App).use(i18n).use(pinia).use(router).mount('#app')
