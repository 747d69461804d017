// Texts of the collection views that the page's text tables don't have, in
// the tables' two languages.
import { useI18n } from 'vue-i18n'

const TEXTS = {
  'en-US': {
    listChanged: 'The list has changed since this page was read, so nothing was changed. The page has been read again.',
    notText: 'This element is not UTF-8 text: editing it here would change its bytes, so it cannot be edited. Delete and Look still work.',
  },
  'zh-CN': {
    listChanged: '列表在读取本页之后已被修改，因此未做任何更改。已重新读取本页。',
    notText: '该元素不是 UTF-8 文本，在此编辑会改变它的字节，因此不能编辑。删除和查看仍可使用。',
  },
}

export type ValueTextKey = keyof (typeof TEXTS)['en-US']

export function valueText(language: string, key: ValueTextKey): string {
  return TEXTS[language === 'zh-CN' ? 'zh-CN' : 'en-US'][key]
}

// The text of `key` in the page's active language, read when called.
export function useValueTexts(): (key: ValueTextKey) => string {
  const { locale } = useI18n()
  return (key) => valueText(locale.value, key)
}
