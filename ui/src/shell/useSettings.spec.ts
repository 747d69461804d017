import { describe, expect, it, vi } from 'vitest'
import { createLanguageChoice } from './useSettings'

function environment(stored: string | null) {
  const values = new Map<string, string>()
  if (stored !== null) values.set('lang', stored)
  return {
    values,
    env: {
      storage: { getItem: (k: string) => values.get(k) ?? null, setItem: (k: string, v: string) => void values.set(k, v) },
      activate: vi.fn(),
      announce: vi.fn(),
    },
  }
}

describe('language choice', () => {
  it.each([
    [null, 'English(en-US)'],
    ['zh-CN', '简体中文(zh-CN)'],
    ['fr-FR', 'English(en-US)'],
  ])('with %j stored reads %s', (stored, label) => {
    expect(createLanguageChoice(environment(stored).env).label.value).toBe(label)
  })

  it('stores, applies and announces a choice', () => {
    const { env, values } = environment(null)
    const choice = createLanguageChoice(env)
    choice.choose('zh-CN')
    expect(choice.label.value).toBe('简体中文(zh-CN)')
    expect(values.get('lang')).toBe('zh-CN')
    expect(env.activate).toHaveBeenCalledWith('zh-CN')
    expect(env.announce).toHaveBeenCalledWith('zh-CN')
  })
})
