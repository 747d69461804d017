import { describe, expect, it, vi } from 'vitest'
import { createThemeMode, type ColourSchemeQuery } from './theme'
import type { EmitEventPayload } from './types'

function environment(stored: string | null, systemDark: boolean) {
  const values = new Map<string, string>()
  if (stored !== null) values.set('theme-mode', stored)
  const listeners = new Set<() => void>()
  const query = {
    matches: systemDark,
    addEventListener: (_: 'change', l: () => void) => void listeners.add(l),
    removeEventListener: (_: 'change', l: () => void) => void listeners.delete(l),
  }
  const system = (dark: boolean) => {
    query.matches = dark
    for (const l of listeners) l()
  }
  let pageEvent: ((p: EmitEventPayload) => void) | undefined
  const env = {
    storage: { getItem: (k: string) => values.get(k) ?? null, setItem: (k: string, v: string) => void values.set(k, v) },
    prefersDark: query satisfies ColourSchemeQuery,
    announce: vi.fn(),
    onPageEvent: (h: (p: EmitEventPayload) => void) => void (pageEvent = h),
  }
  return { env, values, listeners, system, fire: (evt: string, data: string) => pageEvent?.({ evt, data }) }
}

describe('themeMode', () => {
  it.each([
    [null, false, 'light'],
    [null, true, 'dark'],
    ['auto', true, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['purple', true, 'dark'],
  ])('starts with stored %j and a system dark=%s as %s', (stored, systemDark, theme) => {
    const { env } = environment(stored, systemDark)
    const mode = createThemeMode(env)
    mode.initThemeMode()
    expect(mode.theme.value).toBe(theme)
    expect(env.announce).not.toHaveBeenCalled()
  })

  it('follows the system in auto mode and keeps "auto" stored', () => {
    const { env, values, system } = environment(null, false)
    const mode = createThemeMode(env)
    mode.initThemeMode()
    system(true)
    expect(mode.theme.value).toBe('dark')
    expect(values.get('theme-mode')).toBe('auto')
    expect(mode.getMode()).toBe('auto')
  })

  it('stops following the system for a fixed mode, and starts again on auto', () => {
    const { env, listeners, system } = environment('auto', false)
    const mode = createThemeMode(env)
    mode.initThemeMode()
    mode.setTheme('light')
    expect(listeners.size).toBe(0)
    system(true)
    expect(mode.theme.value).toBe('light')
    mode.setTheme('auto')
    mode.setTheme('auto')
    expect(listeners.size).toBe(1)
    expect(mode.theme.value).toBe('dark')
  })

  it('announces only when asked, and applies other pages\' changes without echoing them', () => {
    const { env, values, fire } = environment(null, false)
    const mode = createThemeMode(env)
    mode.initThemeMode()
    mode.listenChange()
    mode.setTheme('dark', true)
    expect(env.announce).toHaveBeenCalledExactlyOnceWith('dark')
    fire('change_theme', 'light')
    fire('change_locale', 'dark')
    expect(mode.theme.value).toBe('light')
    expect(values.get('theme-mode')).toBe('light')
    expect(env.announce).toHaveBeenCalledTimes(1)
  })
})
