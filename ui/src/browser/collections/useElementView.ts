// A hash, set or sorted-set view: its element table, scanned once mounted,
// its dialogs, and Insert.
import { onMounted } from 'vue'
import { useCollection } from './useCollection'
import { createElementTable, type ElementKind } from './elementTable'
import { useElementDialogs } from './useElementDialogs'

export function useElementView<E>(kind: ElementKind<E>) {
  const { deps, loading, height } = useCollection(240)
  const table = createElementTable(kind, deps)
  const dialogs = useElementDialogs()
  onMounted(() => void table.scan())
  const insert = () => dialogs.form('tips.5', kind.insert.fields, (typed) => table.add(kind.insert.command, kind.insert.values(typed)))
  return { table, dialogs, loading, height, insert }
}

export type ElementView<E> = ReturnType<typeof useElementView<E>>
