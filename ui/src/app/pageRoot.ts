// What the root view does when a page instance starts: theme, language,
// the listeners for other pages' changes, and the tray's quit text.
import { onMounted, provide } from 'vue'
import { listen } from './bridge'
import { t } from './i18n'
import { createPageLocale } from './locale'
import { commandHelper } from './request'
import { createThemeMode, themeModeKey } from './theme'
import type { OnPageEvent } from './types'

// The two listeners live as long as the page: never removed.
const onPageEvent: OnPageEvent = (handler) => {
  listen('emit-event', (e) => {
    const p = e.payload
    if (p && typeof p.evt === 'string' && typeof p.data === 'string') handler(p)
  })
}

export function usePageRoot() {
  const themeMode = createThemeMode({
    storage: window.localStorage,
    prefersDark: typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : undefined,
    announce: (mode) => void commandHelper.do('emit_event', { evt: 'change_theme', data: mode }),
    onPageEvent,
  })
  provide(themeModeKey, themeMode)
  themeMode.initThemeMode()
  themeMode.listenChange()

  const pageLocale = createPageLocale(onPageEvent)
  pageLocale.listenLocateChange()

  // After mounting, so a failure finds the notices bound. The text is the
  // one of the language active now; a later change does not resend it.
  onMounted(() => {
    void commandHelper.do('init_tray', { text: t('tray.quit') })
  })

  return {
    widgetTheme: themeMode.widgetTheme,
    locate: pageLocale.locate,
    dateLocate: pageLocale.dateLocate,
  }
}
