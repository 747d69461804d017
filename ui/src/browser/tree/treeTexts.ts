// Texts of the key tree that the page's text tables don't have yet, in the
// tables' two languages. Placeholders are named, as in the tables.
import { computed } from 'vue'
import { useI18n } from 'vue-i18n'

const TEXTS = {
  'en-US': {
    emptyName: '(empty name)',
    loadAll: 'Load all',
    stop: 'Stop',
    loaded: '{loaded} keys loaded',
    progress: '{loaded} of {total} keys loaded',
    confirmTitle: 'Load all keys',
    confirmBody: 'The database holds {total} keys. Loading all of them takes a while and much memory. Load them all?',
  },
  'zh-CN': {
    emptyName: '（空名称）',
    loadAll: '全部加载',
    stop: '停止',
    loaded: '已加载 {loaded} 个键',
    progress: '已加载 {loaded} / {total} 个键',
    confirmTitle: '加载全部键',
    confirmBody: '该数据库共有 {total} 个键，全部加载需要较长时间并占用较多内存。确定全部加载吗？',
  },
}

export type TreeTextKey = keyof (typeof TEXTS)['en-US']

export function fillText(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole))
}

export function useTreeTexts() {
  const { locale, t } = useI18n()
  const language = computed(() => (locale.value === 'zh-CN' ? 'zh-CN' : 'en-US'))
  function tt(key: TreeTextKey, values: Record<string, number> = {}): string {
    const numbers: Record<string, string> = {}
    for (const [name, value] of Object.entries(values)) numbers[name] = value.toLocaleString(language.value)
    return fillText(TEXTS[language.value][key], numbers)
  }
  return { t, tt }
}
