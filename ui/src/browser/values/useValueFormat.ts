// One value seen through "View as": the format chosen (remembered for the
// key, else the one its bytes suggest), the text the editor opens with, and
// the bytes an edit means.
//
// Switching the format of an edited value carries the edit over: the edit
// is read in the old format and opened in the new one, so nothing typed is
// lost; a text the old format can't read stops the switch.
import { computed, shallowRef } from 'vue'
import { bytesEqual, fromBytes, type ExactValue } from '@/app/exact'
import { openAs, openBest, saveAs, FormatError, type Format, type Opened, type FormatProblem } from './formats/format'
import { rememberedFormat, rememberFormat } from './formats/memory'
import { loadCodec } from './formats/codecs'
import { ValueSource } from './formats/source'

export interface ValueFormatOptions {
  value: ExactValue
  // Where the choice is remembered; none for a value of no key.
  scope?: string
}

export type SaveResult = { kind: 'unchanged' } | { kind: 'bytes'; value: ExactValue } | { kind: 'problem'; problem: FormatProblem; detail: string }

export function useValueFormat(options: ValueFormatOptions) {
  const original = ValueSource.of(options.value)
  // The value the editor's text stands for: the original, or an edit
  // carried over from another format.
  let base = original
  const wanted = options.scope === undefined ? undefined : rememberedFormat(options.scope)
  const first = openBest(original, wanted)
  const opened = shallowRef<Opened>(first.opened)
  // The wanted format did not fit the value, or the last switch failed.
  const problem = shallowRef<{ problem: FormatProblem; detail: string } | undefined>(undefined)
  const format = computed(() => opened.value.format)
  const readOnly = computed(() => opened.value.readOnly)

  function fail(error: unknown): { problem: FormatProblem; detail: string } {
    if (error instanceof FormatError) return { problem: error.problem, detail: error.message === error.problem ? '' : error.message }
    return { problem: 'notCompressed', detail: error instanceof Error ? error.message : '' }
  }

  // The bytes the text means, against the original.
  function result(text: string): SaveResult {
    try {
      const current = opened.value
      let bytes: Uint8Array
      if (text === current.text) {
        bytes = base.bytes
      } else {
        const saved = saveAs(current, text, base)
        bytes = saved === 'unchanged' ? base.bytes : saved
      }
      if (bytes === original.bytes || bytesEqual(bytes, original.bytes)) return { kind: 'unchanged' }
      return { kind: 'bytes', value: fromBytes(bytes) }
    } catch (error) {
      return { kind: 'problem', ...fail(error) }
    }
  }

  // Opens the value (with the edit `text`, when given) in another format.
  // False when it can't be read that way; `problem` then says why.
  function choose(next: Format, text?: string): boolean {
    let from = base
    if (text !== undefined && text !== opened.value.text) {
      try {
        const saved = saveAs(opened.value, text, base)
        if (saved !== 'unchanged') from = ValueSource.ofBytes(saved)
      } catch (error) {
        problem.value = fail(error)
        return false
      }
    }
    try {
      opened.value = openAs(from, next)
    } catch (error) {
      problem.value = fail(error)
      return false
    }
    base = from
    problem.value = undefined
    if (options.scope !== undefined) rememberFormat(options.scope, next)
    return true
  }

  // A method whose decoder is fetched on first use opens once it is here.
  if (first.fellBack && wanted !== undefined && wanted.codec !== 'none') {
    void loadCodec(wanted.codec).then(() => {
      if (opened.value === first.opened) choose(wanted)
    })
  }

  return { opened, format, readOnly, problem, fellBack: first.fellBack, choose, result }
}

export type ValueFormat = ReturnType<typeof useValueFormat>
