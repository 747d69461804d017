// The dialogs of the collection views: Look (a value in full, read only)
// and the item forms (Insert, Modify). Must be called during setup: it binds
// the page's dialog service.
import { h } from 'vue'
import { useI18n } from 'vue-i18n'
import { NInput, useDialog } from 'naive-ui'
import { displayText, type ExactValue } from '@/app/exact'
import ItemForm from './ItemForm.vue'
import type { ItemField, ItemValues } from './itemForm'

export function useItemDialogs() {
  const dialog = useDialog()
  const { t } = useI18n()

  // The value as the table writes it: escapes for line breaks, control
  // characters and bytes that are not UTF-8, so what is shown is unambiguous.
  function look(value: ExactValue): void {
    dialog.create({
      title: () => t('actions[12]'),
      content: () =>
        h(NInput, {
          type: 'textarea',
          value: displayText(value),
          readonly: true,
          resizable: false,
          rows: 8,
          'data-field': 'look',
        }),
    })
  }

  // A form whose `save` answers true once done; every open dialog then closes.
  function form(title: string, fields: readonly ItemField[], save: (values: ItemValues) => Promise<boolean>, initial?: ItemValues): void {
    dialog.create({
      title: () => t(title),
      content: () =>
        h(ItemForm, {
          fields,
          initial,
          save: async (values: ItemValues) => {
            const done = await save(values)
            if (done) dialog.destroyAll()
            return done
          },
        }),
    })
  }

  return { look, form }
}
