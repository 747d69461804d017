// The list view's state: one page of a list key's elements by position,
// with the list's length, and Delete, Edit and Insert on it.
//
// Every element remembers the position it was read from. Delete and Edit
// act on that position only while it still holds the element's exact value
// (see listEdits.ts); when the list has changed meanwhile nothing is
// changed, a warning says so and the page is read again.
import { reactive, shallowRef, type ShallowRef } from 'vue'
import type { ExactValue } from '@/app/exact'
import type { OwnTexts } from '@/app/i18n'
import { showFailure } from '@/app/notices'
import { readExactValues } from '@/app/replies'
import { listElements, pageCount, pageStart, pageStop, type ListElement } from './elements'
import type { CollectionDeps } from './elementTable'
import { deleteAtArgs, setAtArgs } from './listEdits'

export const PAGE_SIZES = [10, 20, 50, 100] as const

export interface ListDeps extends CollectionDeps {
  // The list view's own text of `key`, in the page's language.
  text: (key: keyof OwnTexts['listView']) => string
}

export interface ListPagerState {
  page: number
  pageSize: number
  itemCount: number
  pageCount: number
}

export type Direction = 'start' | 'end'

export interface ListPages {
  state: ListPagerState
  elements: ShallowRef<ListElement[]>
  load(): Promise<void>
  setPage(page: number): Promise<void>
  setPageSize(pageSize: number): Promise<void>
  remove(element: ListElement): Promise<void>
  // False (after a warning) for an element that is not UTF-8 text: a text
  // field can't hold its bytes, so editing would change them.
  // True when the dialog may close: saved, or refused because the list changed.
  // Any element can be edited: the value editor writes exact bytes.
  edit(element: ListElement, value: ExactValue): Promise<boolean>
  insert(value: string, direction: Direction): Promise<boolean>
}

export function createListPages(deps: ListDeps): ListPages {
  const state = reactive<ListPagerState>({ page: 1, pageSize: PAGE_SIZES[0], itemCount: 0, pageCount: 0 })
  const elements = shallowRef<ListElement[]>([])
  let latest = 0

  async function load(): Promise<void> {
    const key = deps.key
    if (key === undefined) return
    const mine = ++latest
    const { page, pageSize } = state
    const length = await deps.exact(['llen', key])
    if (mine !== latest || length === undefined) return
    const itemCount = typeof length === 'number' ? length : Number(length)
    state.itemCount = itemCount
    state.pageCount = pageCount(itemCount, pageSize)
    const data = await deps.exact(['lrange', key, String(pageStart(page, pageSize)), String(pageStop(page, pageSize))])
    if (mine !== latest) return
    const values = readExactValues(data)
    if (values) elements.value = listElements(values, page, pageSize)
  }

  async function setPage(page: number): Promise<void> {
    state.page = page
    await load()
  }

  async function setPageSize(pageSize: number): Promise<void> {
    state.pageSize = pageSize
    state.page = 1
    await load()
  }

  function listChanged(): void {
    showFailure(deps.notices(), 'warning', deps.text('listChanged'))
  }

  async function remove(element: ListElement): Promise<void> {
    const key = deps.key
    if (key === undefined) return
    const removed = await deps.exact(deleteAtArgs(key, element))
    if (removed === undefined) return
    if (removed === 0) {
      listChanged()
      await load()
      return
    }
    // The key vanishes with its last element; the check fails while it exists.
    await deps.checkKeyIsExist(key, true, true).catch(() => undefined)
    await load()
  }

  async function edit(element: ListElement, value: ExactValue): Promise<boolean> {
    const key = deps.key
    if (key === undefined) return false
    const set = await deps.exact(setAtArgs(key, element, value))
    if (set === undefined) return false
    if (set === 0) {
      listChanged()
    } else {
      succeeded()
    }
    void load()
    return true
  }

  async function insert(value: string, direction: Direction): Promise<boolean> {
    const key = deps.key
    if (key === undefined) return false
    if ((await deps.exact([direction === 'start' ? 'lpushx' : 'rpushx', key, value])) === undefined) return false
    succeeded()
    void load()
    return true
  }

  function succeeded(): void {
    const notices = deps.notices()
    notices.destroyAll()
    notices.success('ok')
  }

  return { state, elements, load, setPage, setPageSize, remove, edit, insert }
}
