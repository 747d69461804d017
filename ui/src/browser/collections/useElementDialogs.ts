// The dialogs of the collection views: Look (a value in full, read only)
// and the element forms (Insert, Modify). Must be called during setup: it
// binds the page's dialog service.
import { h } from 'vue'
import { useI18n } from 'vue-i18n'
import { NInput, useDialog } from 'naive-ui'
import { displayText, type ExactValue } from '@/app/exact'
import ElementForm from './ElementForm.vue'
import type { ElementField, ElementValues } from './elementFields'

export function useElementDialogs() {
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
  function form(title: string, fields: readonly ElementField[], save: (values: ElementValues) => Promise<boolean>, initial?: ElementValues): void {
    dialog.create({
      title: () => t(title),
      content: () =>
        h(ElementForm, {
          fields,
          initial,
          save: async (values: ElementValues) => {
            const done = await save(values)
            if (done) dialog.destroyAll()
            return done
          },
        }),
    })
  }

  return { look, form }
}
