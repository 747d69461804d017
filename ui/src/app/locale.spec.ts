import { describe, expect, it } from 'vitest'
import { enUS, zhCN } from 'naive-ui'
import { createPageI18n, t } from './i18n'
import { createPageLocale } from './locale'
import type { EmitEventPayload } from './types'

describe('pageLocale', () => {
  it("follows other pages' language changes, texts and widget locale together", () => {
    createPageI18n('en-US')
    let fire: ((p: EmitEventPayload) => void) | undefined
    const locale = createPageLocale((h) => (fire = h))
    locale.listenLocateChange()
    expect(locale.locate.value).toBe(enUS)

    fire?.({ evt: 'change_theme', data: 'zh-CN' })
    expect(t('exit')).toBe('Are you sure exit this app?')

    fire?.({ evt: 'change_locale', data: 'zh-CN' })
    expect(locale.locate.value).toBe(zhCN)
    expect(t('exit')).toBe('确定要退出软件吗？')

    fire?.({ evt: 'change_locale', data: 'xx' })
    expect(locale.locate.value).toBe(enUS)
    expect(t('tray.quit')).toBe('Quit')
  })
})
