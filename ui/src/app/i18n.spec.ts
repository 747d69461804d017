import { beforeEach, describe, expect, it } from 'vitest'
import { createPageI18n, messages, ownTexts, setActiveLanguage, storedLanguage, t } from './i18n'

// Every text of a table with its key, for checks that must hold for all.
function leaves(node: unknown, path = ''): [string, string][] {
  if (typeof node === 'string') return [[path, node]]
  return Object.entries(node as object).flatMap(([k, v]) => leaves(v, path ? `${path}.${k}` : k))
}

describe('translation service', () => {
  beforeEach(() => {
    createPageI18n('en-US')
  })

  it.each([
    ['actions.12', 'Look'],
    ['actions[12]', 'Look'],
    ['menu.1.0', 'Settings'],
    ['menu[1][0]', 'Settings'],
    ['keyForm.msg.2', 'Field is required'],
    ['keyForm.msg[3]', 'Score is required'],
    ['home.form.rule[1]', 'Connection host is Required'],
    ['tray.quit', 'Quit'],
  ])('reads %s as %j', (key, text) => {
    expect(t(key)).toBe(text)
  })

  it.each([
    ['en-US', 'tips.4', { size: 25 }, 'Total 25'],
    ['zh-CN', 'tips[4]', { size: 25 }, '共 25 条'],
    ['en-US', 'title.0', { type: 'hash' }, 'New hash Type Key'],
    ['zh-CN', 'title.0', { type: 'hash' }, '添加hash类型键'],
    ['en-US', 'tips.2', { key: 'user:{1}' }, 'Currently Key user:{1} not found.'],
    ['zh-CN', 'tips.7', { key: 'a' }, '键 a 已经存在.'],
  ])('in %s fills %s with %j', (language, key, named, text) => {
    setActiveLanguage(language)
    expect(t(key, named)).toBe(text)
  })

  it('switches every text at once', () => {
    expect([t('exit'), t('actions.7'), t('tips.3')]).toEqual(['Are you sure exit this app?', 'Test Connection', 'Are sure delete it？'])
    setActiveLanguage('zh-CN')
    expect([t('exit'), t('actions.7'), t('tray.quit')]).toEqual(['确定要退出软件吗？', '测试连接', '退出'])
  })

  // The translation library gives some characters a meaning of its own
  // ("@", "|", braces); every text must still come out exactly as written.
  it.each(['en-US', 'zh-CN'] as const)('gives back every %s text as written', (language) => {
    createPageI18n(language)
    const named = { key: 'K', size: 'S', type: 'T' }
    for (const [key, text] of leaves(messages[language])) {
      const expected = text.replace('{key}', 'K').replace('{size}', 'S').replace('{type}', 'T')
      expect(t(key, named), key).toBe(expected)
      expect(t(key.replace(/\.(\d+)/g, '[$1]'), named), key).toBe(expected)
    }
  })

  it('keeps the index of every entry the same in both tables', () => {
    const en = new Map(leaves(messages['en-US']))
    const zh = new Map(leaves(messages['zh-CN']))
    expect([...zh.keys()].filter((k) => !en.has(k))).toEqual(['home.form.hint.6'])
    expect([...en.keys()].filter((k) => !zh.has(k))).toEqual([])
  })

  it('holds every own text in both languages and gives it back as written', () => {
    const en = leaves(ownTexts['en-US'])
    expect(leaves(ownTexts['zh-CN']).map(([key]) => key)).toEqual(en.map(([key]) => key))
    for (const language of ['en-US', 'zh-CN'] as const) {
      setActiveLanguage(language)
      for (const [key, text] of leaves(ownTexts[language])) {
        // Each placeholder filled with its name in capitals.
        const named = Object.fromEntries([...text.matchAll(/\{(\w+)\}/g)].map(([, name]) => [name, name.toUpperCase()]))
        expect(t(`own.${key}`, named), key).toBe(text.replace(/\{(\w+)\}/g, (_, name: string) => name.toUpperCase()))
      }
    }
  })

  it.each([
    [null, 'en-US'],
    ['zh-CN', 'zh-CN'],
    ['en-US', 'en-US'],
    ['fr-FR', 'en-US'],
  ])('starts with stored language %j as %s', (stored, language) => {
    expect(storedLanguage({ getItem: () => stored })).toBe(language)
  })
})
