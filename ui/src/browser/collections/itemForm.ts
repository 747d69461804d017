// The small forms of the collection views' dialogs (Insert, Modify): their
// fields as data, so one form component serves them all.
import type { FormItemRule } from 'naive-ui'

export interface ItemField {
  name: string
  // Text key of the label; empty for none.
  label: string
  input: 'text' | 'textarea' | 'select'
  // Text key of the message shown when the field is left empty; no rule
  // when absent.
  required?: string
  // The choices of a select, shown as they are in every language.
  options?: readonly string[]
}

export type ItemValues = Record<string, string>

// Rules are tested when a field loses focus and on saving.
export function itemRules(fields: readonly ItemField[], t: (key: string) => string): Record<string, FormItemRule> {
  const rules: Record<string, FormItemRule> = {}
  for (const field of fields) {
    if (field.required) rules[field.name] = { required: true, message: t(field.required), trigger: ['blur'] }
  }
  return rules
}
