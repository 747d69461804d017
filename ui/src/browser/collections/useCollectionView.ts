// What the hash, set, sorted-set and list views need from the page: the
// route's key, exact requests for the route's host, the existence check,
// notices, dialogs and the height to fit their tables to.
import { computed, onMounted } from 'vue'
import { pageNotices } from '@/app/notices'
import { useReqStore } from '@/app/req'
import { useHostRoute } from '@/app/route'
import { contentSize } from '@/app/contentSize'
import { useCheckKeyIsExist } from '../keys/keyExists'
import type { HashRow, ListRow, SetRow, ZSetRow } from './collectionRows'
import { createElementTable, HASH, SET, ZSET, type CollectionDeps, type ElementKind } from './elementTable'
import { useItemDialogs } from './itemDialogs'
import type { ItemField } from './itemForm'
import { createListPages } from './listPages'
import { useValueTexts } from './valueTexts'

function useCollectionDeps(): CollectionDeps {
  const req = useReqStore()
  const checkKeyIsExist = useCheckKeyIsExist()
  // The data page makes a new view for every key, so the key is read once.
  const key = useHostRoute().value.key
  return { key, exact: (args) => req.reqExact(args), checkKeyIsExist, notices: pageNotices }
}

// The table's height: the content area less what stands above and below it.
function useTableHeight(less: number) {
  const size = contentSize()
  return computed(() => Math.max(size.height - less, 120))
}

function useElementTable<Row>(kind: ElementKind<Row>) {
  const req = useReqStore()
  const table = createElementTable(kind, useCollectionDeps())
  onMounted(() => void table.scan())
  return { table, dialogs: useItemDialogs(), loading: computed(() => req.reqLoading), height: useTableHeight(240) }
}

// A scanned view: its table, dialogs, loading mark, table height and Insert.
export type ElementView<Row> = ReturnType<typeof useElementTable<Row>> & { insert: () => void }

const HASH_FIELDS: readonly ItemField[] = [
  { name: 'field', label: 'keyForm.label.0', input: 'text', required: 'keyForm.msg.0' },
  { name: 'value', label: 'keyForm.label.1', input: 'text', required: 'keyForm.msg.1' },
]

const SET_FIELDS: readonly ItemField[] = [{ name: 'member', label: 'keyForm.label.1', input: 'text', required: 'keyForm.msg.1' }]

const ZSET_FIELDS: readonly ItemField[] = [
  { name: 'score', label: 'keyForm.label.5', input: 'text', required: 'keyForm.msg.3' },
  { name: 'member', label: 'keyForm.label.6', input: 'text', required: 'keyForm.msg.4' },
]

// Typed values are text and go out as text.
export function useHashView(): ElementView<HashRow> {
  const view = useElementTable(HASH)
  const insert = () => view.dialogs.form('tips.5', HASH_FIELDS, (v) => view.table.add('hmset', [v.field, v.value]))
  return { ...view, insert }
}

export function useSetView(): ElementView<SetRow> {
  const view = useElementTable(SET)
  const insert = () => view.dialogs.form('tips.5', SET_FIELDS, (v) => view.table.add('sadd', [v.member]))
  return { ...view, insert }
}

// The score goes out as typed; the server refuses one that is not a number.
export function useZSetView(): ElementView<ZSetRow> {
  const view = useElementTable(ZSET)
  const insert = () => view.dialogs.form('tips.5', ZSET_FIELDS, (v) => view.table.add('zadd', [v.score, v.member]))
  return { ...view, insert }
}

const LIST_INSERT_FIELDS: readonly ItemField[] = [
  { name: 'value', label: 'keyForm.label.1', input: 'textarea', required: 'keyForm.msg.1' },
  { name: 'direction', label: 'keyForm.label.4', input: 'select', options: ['start', 'end'] },
]

// The value may be empty: no rule.
const LIST_EDIT_FIELDS: readonly ItemField[] = [{ name: 'value', label: 'keyForm.label.1', input: 'textarea' }]

export function useListView() {
  const req = useReqStore()
  const text = useValueTexts()
  const pages = createListPages({ ...useCollectionDeps(), text })
  const dialogs = useItemDialogs()
  onMounted(() => void pages.load())

  function insert(): void {
    dialogs.form(
      'tips.5',
      LIST_INSERT_FIELDS,
      (v) => pages.insert(v.value, v.direction === 'start' ? 'start' : 'end'),
      { value: '', direction: 'end' },
    )
  }

  function edit(row: ListRow): void {
    if (!pages.canEdit(row) || typeof row.value !== 'string') return
    dialogs.form('tips.6', LIST_EDIT_FIELDS, (v) => pages.edit(row, v.value), { value: row.value })
  }

  return { pages, dialogs, insert, edit, loading: computed(() => req.reqLoading), height: useTableHeight(190) }
}
