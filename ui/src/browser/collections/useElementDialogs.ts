// The dialogs of the collection views: Look (a value in full, read only, in
// the value viewer with its "View as", 8 rows of text high as a text field
// of 8 rows would be, not resizable), Edit of one value in the editor,
// and the element forms (Insert). Must be called during setup: it binds the
// page's dialog service and reads the route's key, under which the format
// chosen for the key's values is remembered.
import { h } from 'vue'
import { useI18n } from 'vue-i18n'
import { useDialog } from 'naive-ui'
import type { ExactValue } from '@/app/exact'
import { useHostRoute } from '@/app/route'
import { formatScope } from '../values/formats/memory'
import ValueEditBody from '../values/ValueEditBody.vue'
import ValuePanel from '../values/ValuePanel.vue'
import ElementForm from './ElementForm.vue'
import type { ElementField, ElementValues } from './elementFields'

const WIDE = { width: 'min(760px, 92vw)' }
// Lines of text Look shows at once; a longer value scrolls.
const LOOK_ROWS = 8

export function useElementDialogs() {
  const dialog = useDialog()
  const { t } = useI18n()
  const route = useHostRoute().value
  const scope = route.key === undefined ? undefined : formatScope(route.id, route.db, route.key)

  // The value as it is stored: real line breaks and backslashes, marks only
  // for bytes that are not text.
  function look(value: ExactValue): void {
    dialog.create({
      title: () => t('actions[12]'),
      style: WIDE,
      content: () => h('div', { class: 'look-body', style: { marginTop: '8px' }, 'data-field': 'look' }, [h(ValuePanel, { value, scope, rows: LOOK_ROWS })]),
    })
  }

  // Edits one value; `save` gets undefined when nothing changed and answers
  // true once done, when every open dialog closes.
  function editValue(title: string, value: ExactValue, save: (value: ExactValue) => Promise<boolean>): void {
    dialog.create({
      title: () => t(title),
      style: WIDE,
      maskClosable: false,
      content: () =>
        h(ValueEditBody, {
          value,
          scope,
          save: async (next: ExactValue | undefined) => {
            const done = next === undefined ? true : await save(next)
            if (done) dialog.destroyAll()
            return done
          },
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

  return { look, editValue, form }
}
