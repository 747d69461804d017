// The string view's state: the value, the truncation of large values, the
// download of the full value and its edit.
import { computed, ref, shallowRef, type Ref } from 'vue'
import { parseExact, toBytes, type ExactRequest, type ExactValue } from '@/app/exact'
import type { OwnTexts } from '@/app/i18n'
import { downloadName, isCut, shownText, EDIT_LIMIT } from './stringValue'

// Size of the header's memory request: pending until it answers; failed
// when it could not be read, and the view then goes by the value's bytes.
export type SizeState = { state: 'pending' } | { state: 'known'; size: number | undefined } | { state: 'failed' }

export interface StringViewDeps {
  key: ExactValue | undefined
  exact: ExactRequest
  // Shows the string view's own text of `text` as a warning.
  warn: (text: keyof OwnTexts['stringView']) => void
  save: (bytes: Uint8Array, name: string) => void
  // Called when the key turned out to be gone.
  gone: () => void
}

export function useStringView(deps: StringViewDeps) {
  const sizeState: Ref<SizeState> = ref({ state: 'pending' })
  // The value as last read. A truncated view drops it once its text is cut
  // and reads it again when asked for all of it.
  const full = shallowRef<ExactValue | undefined>(undefined)
  const loaded = ref(false)
  const editing = ref(false)
  const editText = ref('')
  const saving = ref(false)

  const truncated = ref(false)
  // The value is not UTF-8 text: what is shown is a rendering of its bytes,
  // so the view offers them as a download.
  const binary = ref(false)
  // Nothing is shown before the truncation can be decided.
  const decided = computed(() => loaded.value && sizeState.value.state !== 'pending')
  const shown = ref('')

  let pendingValue: ExactValue | undefined
  function settle(): void {
    if (!decided.value || pendingValue === undefined) return
    const s = sizeState.value
    truncated.value = isCut(s.state === 'known' ? s.size : undefined, pendingValue)
    binary.value = typeof pendingValue !== 'string'
    shown.value = shownText(pendingValue, truncated.value)
    full.value = truncated.value ? undefined : pendingValue
    pendingValue = undefined
  }

  async function read(): Promise<ExactValue | undefined> {
    if (deps.key === undefined) return undefined
    const data = await deps.exact(['get', deps.key])
    if (data === null) deps.gone()
    return parseExact(data)
  }

  async function load(): Promise<void> {
    const value = await read()
    if (value === undefined) return
    pendingValue = value
    loaded.value = true
    settle()
  }

  function setSize(size: number | undefined, failed: boolean): void {
    sizeState.value = failed ? { state: 'failed' } : { state: 'known', size }
    settle()
  }

  async function wholeValue(): Promise<ExactValue | undefined> {
    return full.value ?? (await read())
  }

  async function download(): Promise<void> {
    const value = await wholeValue()
    if (value === undefined || deps.key === undefined) return
    deps.save(toBytes(value), downloadName(deps.key, value))
  }

  // Edit starts from the whole value, never from the cut text, and only for
  // UTF-8 text: anything else would be changed by going through a text field.
  async function edit(): Promise<void> {
    if (deps.key === undefined) return
    let value = full.value
    if (value === undefined) {
      const length = await deps.exact(['strlen', deps.key])
      if (typeof length === 'number' && length > EDIT_LIMIT) return deps.warn('tooLarge')
      value = await read()
      if (value === undefined) return
    }
    if (typeof value !== 'string') return deps.warn('notText')
    editText.value = value
    editing.value = true
  }

  async function save(): Promise<void> {
    if (deps.key === undefined) return
    saving.value = true
    try {
      if ((await deps.exact(['set', deps.key, editText.value])) === undefined) return
      editing.value = false
      await load()
    } finally {
      saving.value = false
    }
  }

  return { shown, truncated, binary, decided, editing, editText, saving, load, setSize, download, edit, save }
}
