// Columns of the element tables, one row an element: text cells cut with an
// ellipsis (full text in a tooltip) and the row's action buttons.
import { h } from 'vue'
import { NButton, type DataTableColumn } from 'naive-ui'
import { CUT_MARK, drawnValue, type Drawn } from '@/app/drawnText'
import type { ExactValue } from '@/app/exact'

export function numberColumn<Row>(no: (row: Row) => number, width?: number): DataTableColumn<Row> {
  return { title: '#', key: 'no', width, render: (row) => String(no(row)) }
}

// `text` gives the shown text (escaped by `displayText` for stored values).
export function textColumn<Row>(title: string, key: string, text: (row: Row) => string, width?: number): DataTableColumn<Row> {
  return { title, key, width, ellipsis: { tooltip: true }, render: (row) => text(row) }
}

// A stored value's column: its display text (`displayText`), and for a value
// too long to draw, its first characters and its length (`note`), so that a
// member of many megabytes costs no more to draw than a short one. Each
// row's cut is made once, when the row is first drawn.
export function valueColumn<Row extends object>(
  title: string,
  key: string,
  value: (row: Row) => ExactValue,
  note: (bytes: number) => string,
  width?: number,
): DataTableColumn<Row> {
  const drawn = new WeakMap<Row, Drawn>()
  const of = (row: Row): Drawn => {
    let cut = drawn.get(row)
    if (cut === undefined) {
      cut = drawnValue(value(row))
      drawn.set(row, cut)
    }
    return cut
  }
  return {
    title,
    key,
    width,
    ellipsis: { tooltip: true },
    render: (row) => {
      const cut = of(row)
      if (cut.bytes === null) return cut.text
      return h('span', { class: 'drawn-cut' }, [
        h('span', { class: 'drawn-text' }, cut.text + CUT_MARK),
        h('span', { class: 'drawn-note', 'data-part': 'cut' }, note(cut.bytes)),
      ])
    },
  }
}

export interface RowAction<Row> {
  label: string
  type: 'warning' | 'primary'
  action: string // data-action, for tests and styling
  run: (row: Row) => void
}

export function operateColumn<Row>(title: string, width: number, actions: readonly RowAction<Row>[]): DataTableColumn<Row> {
  return {
    title,
    key: 'operate',
    width,
    render: (row) =>
      h(
        'div',
        { class: 'row-actions' },
        actions.map((a) =>
          h(NButton, { size: 'tiny', text: true, type: a.type, 'data-action': a.action, onClick: () => a.run(row) }, () => a.label),
        ),
      ),
  }
}

// Each row carries its place on screen (from 1 in the element tables, from
// 0 on a list page), for tests and styling.
export function elementRowProps(row: { no: number }) {
  return { class: 'collection-row', 'data-row': String(row.no) }
}
