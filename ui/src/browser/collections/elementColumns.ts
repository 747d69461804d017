// Columns of the element tables, one row an element: text cells cut with an
// ellipsis (full text in a tooltip) and the row's action buttons.
import { h } from 'vue'
import { NButton, type DataTableColumn } from 'naive-ui'
import { drawnValue, type Drawn } from '@/app/drawnText'
import type { ExactValue } from '@/app/exact'
import ExactText from '@/app/ExactText.vue'

export function numberColumn<Row>(no: (row: Row) => number, width?: number): DataTableColumn<Row> {
  return { title: '#', key: 'no', width, render: (row) => String(no(row)) }
}

// A stored value's column, drawn as it is stored on one line (ExactText: a
// line break as a marked ↵, bytes that are not text as marked \xNN). A value
// too long to draw shows its first characters and its length in bytes, so
// that a member of many megabytes costs no more to draw than a short one;
// Look shows it whole. Each row's cut is made once, when the row is first
// drawn, and kept while the row lives.
export function valueColumn<Row extends object>(
  title: string,
  key: string,
  value: (row: Row) => ExactValue,
  width?: number,
): DataTableColumn<Row> {
  const cuts = new WeakMap<Row, Drawn>()
  const drawnOf = (row: Row): Drawn => {
    let drawn = cuts.get(row)
    if (drawn === undefined) {
      drawn = drawnValue(value(row))
      cuts.set(row, drawn)
    }
    return drawn
  }
  return {
    title,
    key,
    width,
    ellipsis: { tooltip: true },
    render: (row) => h(ExactText, { drawn: drawnOf(row), oneLine: true }),
  }
}

export interface RowAction<Row> {
  label: string
  type: 'warning' | 'primary'
  action: string // data-action, for tests and styling
  run: (row: Row) => void
  disabled?: boolean // a write on a read-only host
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
          h(NButton, { size: 'tiny', text: true, type: a.type, disabled: a.disabled, 'data-action': a.action, onClick: () => a.run(row) }, () => a.label),
        ),
      ),
  }
}

// Each row carries its place on screen (from 1 in the element tables, from
// 0 on a list page), for tests and styling.
export function elementRowProps(row: { no: number }) {
  return { class: 'collection-row', 'data-row': String(row.no) }
}
