// A text of the tables that names a key, drawn with the key as it is stored
// (ExactText: marks for bytes that are not text), for notices and captions.
import { h, type VNode } from 'vue'
import ExactText from './ExactText.vue'
import { t } from './i18n'
import type { ExactValue } from './exact'

// A stand-in no translated text contains, replaced by the key.
const SLOT = '\u0001key\u0001'

export function keyText(path: string, key: ExactValue): () => VNode {
  const [before, after = ''] = t(path, { key: SLOT }).split(SLOT)
  return () => h('span', { class: 'key-text' }, [before, h(ExactText, { value: key, cut: true }), after])
}
