// The fields of the element forms (Insert, Modify) as data, so one form
// component serves every collection view's dialogs.
import type { FormItemRule } from 'naive-ui'

export interface ElementField {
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

export type ElementValues = Record<string, string>

// Rules are tested when a field loses focus and on saving.
export function elementRules(fields: readonly ElementField[], t: (key: string) => string): Record<string, FormItemRule> {
  const rules: Record<string, FormItemRule> = {}
  for (const field of fields) {
    if (field.required) rules[field.name] = { required: true, message: t(field.required), trigger: ['blur'] }
  }
  return rules
}
