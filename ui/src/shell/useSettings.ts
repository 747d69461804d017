// The settings view's three rows: language, theme mode and version. A
// change of language or theme is stored, applied to this page at once and
// announced, so every other open page follows.
import { computed, onMounted, ref } from 'vue'
import { invoke } from '@/app/bridge'
import { LANG_STORAGE_KEY, setActiveLanguage, storedLanguage, type PageLanguage } from '@/app/i18n'
import { commandHelper } from '@/app/request'
import { useThemeMode } from '@/app/theme'
import { useUpdateHelper } from './useUpdateHelper'

export const LANGUAGE_CHOICES: readonly { label: string; value: PageLanguage }[] = [
  { label: '简体中文(zh-CN)', value: 'zh-CN' },
  { label: 'English(en-US)', value: 'en-US' },
]

export const THEME_CHOICES = ['light', 'dark', 'auto'] as const
export type ThemeChoice = (typeof THEME_CHOICES)[number]

export interface LanguageEnvironment {
  storage: Pick<Storage, 'getItem' | 'setItem'>
  activate(language: PageLanguage): void
  announce(language: PageLanguage): void
}

export function createLanguageChoice(env: LanguageEnvironment) {
  const language = ref<PageLanguage>(storedLanguage(env.storage))
  return {
    language,
    label: computed(() => LANGUAGE_CHOICES.find((c) => c.value === language.value)?.label ?? ''),
    choose(value: PageLanguage) {
      language.value = value
      env.storage.setItem(LANG_STORAGE_KEY, value)
      env.activate(value)
      env.announce(value)
    },
  }
}

export function useLanguageChoice() {
  return createLanguageChoice({
    storage: window.localStorage,
    activate: setActiveLanguage,
    announce: (language) => void commandHelper.do('emit_event', { evt: 'change_locale', data: language }),
  })
}

export function useThemeChoice() {
  const themeMode = useThemeMode()
  const mode = ref(themeMode.getMode())
  return {
    mode,
    choose(next: ThemeChoice) {
      if (next === mode.value) return
      mode.value = next
      themeMode.setTheme(next, true)
    },
  }
}

// The program's version, and whether a newer one is out. Without a version
// there is nothing to compare, so no check runs.
export function useVersionRow() {
  const { checkUpdate, askUpdate } = useUpdateHelper()
  const version = ref('')
  const updateAvailable = ref(false)
  onMounted(async () => {
    try {
      version.value = await invoke('app_version', {})
    } catch {
      return
    }
    updateAvailable.value = (await checkUpdate()) !== null
  })
  return { version, updateAvailable, askUpdate }
}
