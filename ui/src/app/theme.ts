// The page's theme mode: "light", "dark" or "auto" (follow the system's
// colour-scheme preference), stored under "theme-mode" and shared by every
// page of the program through `emit-event`.
import { computed, inject, ref, type ComputedRef, type InjectionKey, type Ref } from 'vue'
import { darkTheme, type GlobalTheme } from 'naive-ui'
import type { OnPageEvent } from './types'

export const THEME_STORAGE_KEY = 'theme-mode'

export type ResolvedTheme = 'light' | 'dark'

// The little of MediaQueryList that following the system needs.
export interface ColourSchemeQuery {
  readonly matches: boolean
  addEventListener(type: 'change', listener: () => void): void
  removeEventListener(type: 'change', listener: () => void): void
}

export interface ThemeEnvironment {
  storage: Pick<Storage, 'getItem' | 'setItem'>
  // "(prefers-color-scheme: dark)"; absent where the page cannot ask.
  prefersDark: ColourSchemeQuery | undefined
  // Tells the other pages; the root view sends `emit_event` here.
  announce(mode: string): void
  // Registers a handler for `emit-event` payloads (never removed).
  onPageEvent: OnPageEvent
}

export interface ThemeMode {
  theme: Readonly<Ref<ResolvedTheme>>
  // The widget kit's theme for `theme`: null is its light theme.
  widgetTheme: ComputedRef<GlobalTheme | null>
  initThemeMode(): void
  getMode(): string
  setTheme(mode: string, announce?: boolean): void
  listenChange(): void
}

export function createThemeMode(env: ThemeEnvironment): ThemeMode {
  const theme = ref<ResolvedTheme>('light')
  let following = false

  function systemTheme(): ResolvedTheme {
    return env.prefersDark?.matches ? 'dark' : 'light'
  }
  const onSystemChange = () => {
    theme.value = systemTheme()
  }

  // "light" and "dark" are fixed; "auto", and anything else a store may
  // hold, follows the system.
  function setTheme(mode: string, announce = false): void {
    env.storage.setItem(THEME_STORAGE_KEY, mode)
    const fixed = mode === 'light' || mode === 'dark'
    theme.value = fixed ? mode : systemTheme()
    if (!fixed && !following) env.prefersDark?.addEventListener('change', onSystemChange)
    if (fixed && following) env.prefersDark?.removeEventListener('change', onSystemChange)
    following = !fixed && env.prefersDark !== undefined
    if (announce) env.announce(mode)
  }

  function getMode(): string {
    return env.storage.getItem(THEME_STORAGE_KEY) ?? 'auto'
  }

  return {
    theme,
    widgetTheme: computed(() => (theme.value === 'dark' ? darkTheme : null)),
    getMode,
    setTheme,
    initThemeMode: () => setTheme(getMode()),
    listenChange() {
      // Applied without announcing, or pages would echo each other forever.
      env.onPageEvent((payload) => {
        if (payload.evt === 'change_theme') setTheme(payload.data)
      })
    },
  }
}

export const themeModeKey: InjectionKey<ThemeMode> = Symbol('themeMode')

// The page's theme mode, for views below the root (the settings view
// changes it with `setTheme(mode, true)`).
export function useThemeMode(): ThemeMode {
  const mode = inject(themeModeKey)
  if (!mode) throw new Error('useThemeMode() used outside the page root')
  return mode
}
