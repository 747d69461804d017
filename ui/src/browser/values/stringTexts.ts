// Texts of the string view that the page's text tables don't have, in the
// tables' two languages.
import { useI18n } from 'vue-i18n'

const TEXTS = {
  'en-US': {
    notText: 'This value is not UTF-8 text; download it to see its bytes.',
    tooLarge: 'This value is larger than 16 MiB and cannot be edited here; download it instead.',
  },
  'zh-CN': {
    notText: '该值不是 UTF-8 文本，请下载以查看其字节。',
    tooLarge: '该值大于 16 MiB，无法在此编辑，请下载查看。',
  },
}

export type StringTextKey = keyof (typeof TEXTS)['en-US']

export function stringText(language: string, key: StringTextKey): string {
  return TEXTS[language === 'zh-CN' ? 'zh-CN' : 'en-US'][key]
}

// The text of `key` in the page's active language, read when called.
export function useStringTexts(): (key: StringTextKey) => string {
  const { locale } = useI18n()
  return (key) => stringText(locale.value, key)
}
