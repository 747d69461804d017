// The string view's state: the value, the truncation of large values, the
// download of the full value and its edit.
import { computed, ref, shallowRef, type Ref } from 'vue'
import { parseExact, toBytes, type ExactRequest, type ExactValue } from '@/app/exact'
import type { OwnTexts } from '@/app/i18n'
import { byteLength, cutValue, downloadName, isCut, EDIT_LIMIT } from './stringValue'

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
  // The value as last read, kept for Edit and Download while it is within
  // the edit limit (a larger one is read again when asked for).
  const full = shallowRef<ExactValue | undefined>(undefined)
  const loaded = ref(false)
  const editing = ref(false)
  // The whole value being edited (never the cut text).
  const editValue = shallowRef<ExactValue | undefined>(undefined)
  const saving = ref(false)

  const truncated = ref(false)
  // The value is not UTF-8 text: what is shown is a rendering of its bytes,
  // so the view offers them as a download.
  const binary = ref(false)
  // Nothing is shown before the truncation can be decided.
  const decided = computed(() => loaded.value && sizeState.value.state !== 'pending')
  // The value the view shows: the whole value, or its first characters
  // when truncated (followed by "..." as the trailer).
  const shown = shallowRef<ExactValue | undefined>(undefined)
  // Moves with every value read, so the view opens each one afresh.
  const version = ref(0)

  let pendingValue: ExactValue | undefined
  function settle(): void {
    if (!decided.value || pendingValue === undefined) return
    const s = sizeState.value
    truncated.value = isCut(s.state === 'known' ? s.size : undefined, pendingValue)
    binary.value = typeof pendingValue !== 'string'
    shown.value = truncated.value ? cutValue(pendingValue) : pendingValue
    version.value++
    full.value = byteLength(pendingValue) <= EDIT_LIMIT ? pendingValue : undefined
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

  // Edit starts from the whole value, never from the cut text. Any bytes can
  // be edited: the editor's formats (text with marks for bytes, hex,
  // base64) write back exactly what they show.
  async function edit(): Promise<void> {
    if (deps.key === undefined) return
    let value = full.value
    if (value === undefined) {
      const length = await deps.exact(['strlen', deps.key])
      if (typeof length === 'number' && length > EDIT_LIMIT) return deps.warn('tooLarge')
      value = await read()
      if (value === undefined) return
    }
    editValue.value = value
    editing.value = true
  }

  // Writes the edited value; `undefined` when nothing changed, which closes
  // the dialog without a request.
  async function save(value: ExactValue | undefined): Promise<void> {
    if (deps.key === undefined) return
    if (value === undefined) {
      editing.value = false
      return
    }
    saving.value = true
    try {
      if ((await deps.exact(['set', deps.key, value])) === undefined) return
      editing.value = false
      await load()
    } finally {
      saving.value = false
    }
  }

  return { shown, version, truncated, binary, decided, editing, editValue, saving, load, setSize, download, edit, save }
}
