// The list view: one page of elements, read once mounted, its dialogs,
// Insert at either end and Edit of an element.
import { onMounted } from 'vue'
import { useI18n } from 'vue-i18n'
import type { ElementField } from './elementFields'
import type { ListElement } from './elements'
import { createListPages } from './listPages'
import { useCollection } from './useCollection'
import { useElementDialogs } from './useElementDialogs'

const INSERT_FIELDS: readonly ElementField[] = [
  { name: 'value', label: 'keyForm.label.1', input: 'textarea', required: 'keyForm.msg.1' },
  { name: 'direction', label: 'keyForm.label.4', input: 'select', options: ['start', 'end'] },
]

export function useListView() {
  const { deps, loading, height } = useCollection(190)
  const { t } = useI18n()
  const pages = createListPages({ ...deps, text: (key) => t(`own.listView.${key}`) })
  const dialogs = useElementDialogs()
  onMounted(() => void pages.load())

  function insert(): void {
    dialogs.form(
      'tips.5',
      INSERT_FIELDS,
      (typed) => pages.insert(typed.value, typed.direction === 'start' ? 'start' : 'end'),
      { value: '', direction: 'end' },
    )
  }

  // The value may be empty, and need not be text.
  function edit(element: ListElement): void {
    dialogs.editValue('tips.6', element.value, (value) => pages.edit(element, value))
  }

  return { pages, dialogs, insert, edit, loading, height }
}
