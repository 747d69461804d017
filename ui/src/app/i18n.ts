// The page's translation service. One instance per page, created at start-up
// (nothing happens at import). Views use `useI18n()` or `t` from here; code
// outside views (the tray text, the tab list) uses `t` directly.
//
// Keys are dotted paths into the tables; array entries may be written
// "actions.12" or "actions[12]". Placeholders are named: t('tips.4', { size: 25 }).
// The page's own texts beyond the tables are the group `own`, in both
// languages: t('own.keyTree.loaded', { loaded: '12' }).
import { createI18n } from 'vue-i18n'
import enUS from './locales/en-US'
import ownEnUS, { type OwnTexts } from './locales/own.en-US'
import ownZhCN from './locales/own.zh-CN'
import zhCN from './locales/zh-CN'

export type { OwnTexts }

export type PageLanguage = 'en-US' | 'zh-CN'

export const LANG_STORAGE_KEY = 'lang'
const DEFAULT_LANGUAGE: PageLanguage = 'en-US'

// The text tables, as they are, and the texts of our own.
export const messages = { 'en-US': enUS, 'zh-CN': zhCN }
export const ownTexts = { 'en-US': ownEnUS, 'zh-CN': ownZhCN }

export type NamedValues = Record<string, unknown>

function build(language: PageLanguage) {
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale: language,
    fallbackLocale: DEFAULT_LANGUAGE,
    messages: {
      'en-US': { ...enUS, own: ownEnUS },
      'zh-CN': { ...zhCN, own: ownZhCN },
    },
    missingWarn: false,
    fallbackWarn: false,
  })
}

type PageI18n = ReturnType<typeof build>

let instance: PageI18n | null = null

export function isPageLanguage(code: string): code is PageLanguage {
  return code === 'en-US' || code === 'zh-CN'
}

// The stored language; English when absent or not one of ours.
export function storedLanguage(storage: Pick<Storage, 'getItem'> | undefined): PageLanguage {
  const code = storage?.getItem(LANG_STORAGE_KEY) ?? DEFAULT_LANGUAGE
  return isPageLanguage(code) ? code : DEFAULT_LANGUAGE
}

export function createPageI18n(language: PageLanguage): PageI18n {
  const created = build(language)
  instance = created
  return created
}

function active(): PageI18n {
  // Tests and helpers that run before start-up still get English texts.
  return instance ?? createPageI18n(DEFAULT_LANGUAGE)
}

export function t(key: string, named?: NamedValues): string {
  const g = active().global
  return named === undefined ? g.t(key) : g.t(key, named)
}

export function activeLanguage(): PageLanguage {
  return active().global.locale.value
}

// Switches this page's texts at once (an unknown code means English);
// storing the choice is the caller's job.
export function setActiveLanguage(language: string): void {
  active().global.locale.value = isPageLanguage(language) ? language : DEFAULT_LANGUAGE
}
