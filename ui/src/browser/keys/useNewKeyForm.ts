// A new-key form bound to the page: its model, the rules of every field a
// form may have (a form uses those of its fields; messages are read when
// shown, so they follow the active language), and Ok, which closes every
// dialog once the key is created.
import { computed, reactive, ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { useDialog, type FormItemRule } from 'naive-ui'
import { pageNotices } from '@/app/notices'
import { useReqStore } from '@/app/req'
import { emptyModel, submitNewKey, type NewKeyType } from './newKey'
import { useCheckKeyIsExist } from './useCheckKeyIsExist'

// `validate` rejects when a rule fails (the form shows its messages).
export function useNewKeyForm(type: NewKeyType, validate: () => Promise<unknown>) {
  const { t } = useI18n()
  const dialog = useDialog()
  const req = useReqStore()
  const checkKeyIsExist = useCheckKeyIsExist()
  const model = reactive(emptyModel())
  const busy = ref(false)

  const required = (index: number): FormItemRule => ({
    required: true,
    trigger: ['input', 'blur'],
    validator: (_rule, value: unknown) => (typeof value === 'string' && value !== '' ? true : new Error(t(`keyForm.msg.${index}`))),
  })
  const rules = computed(() => ({
    key: required(0),
    data: required(1),
    field: required(2),
    score: required(3),
    member: required(4),
  }))

  // The sorted-set form's success notice comes from the text tables; the
  // other four forms show their own lower-case text.
  const successText = () => (type === 'zset' ? t('tips.8') : 'operate success')

  async function ok(): Promise<void> {
    busy.value = true
    try {
      await submitNewKey(type, model, {
        exact: req.reqExact,
        checkKeyIsExist: (key) => checkKeyIsExist(key),
        validate,
        done(text) {
          dialog.destroyAll()
          pageNotices().success(text)
        },
      }, successText())
    } finally {
      busy.value = false
    }
  }

  return { model, rules, busy, ok }
}
