// The widget kit's locale follows the page's language: Chinese for "zh-CN",
// English for anything else.
import { computed, type ComputedRef } from 'vue'
import { dateEnUS, dateZhCN, enUS, zhCN, type NDateLocale, type NLocale } from 'naive-ui'
import { activeLanguage, setActiveLanguage } from './i18n'
import type { OnPageEvent } from './types'

export interface PageLocale {
  locate: ComputedRef<NLocale>
  dateLocate: ComputedRef<NDateLocale>
  listenLocateChange(): void
}

export function createPageLocale(onPageEvent: OnPageEvent): PageLocale {
  const chinese = computed(() => activeLanguage() === 'zh-CN')
  return {
    locate: computed(() => (chinese.value ? zhCN : enUS)),
    dateLocate: computed(() => (chinese.value ? dateZhCN : dateEnUS)),
    // Another page changed the language: follow it. The page that sent the
    // event has stored "lang" already.
    listenLocateChange() {
      onPageEvent((payload) => {
        if (payload.evt === 'change_locale') setActiveLanguage(payload.data)
      })
    },
  }
}
