// Columns of the element tables, one row an element: text cells cut with an
// ellipsis (full text in a tooltip) and the row's action buttons.
import { h } from 'vue'
import { NButton, type DataTableColumn } from 'naive-ui'
import type { ExactValue } from '@/app/exact'
import ExactText from '@/app/ExactText.vue'

// A cell reads the first characters of a value only; the rest is behind
// the ellipsis, and Look shows it whole.
const CELL_LIMIT = 400

export function numberColumn<Row>(no: (row: Row) => number, width?: number): DataTableColumn<Row> {
  return { title: '#', key: 'no', width, render: (row) => String(no(row)) }
}

// A stored value as it is stored, on one line: a line break shows as a
// marked ↵, bytes that are not text as marked \xNN.
export function textColumn<Row>(title: string, key: string, value: (row: Row) => ExactValue, width?: number): DataTableColumn<Row> {
  return {
    title,
    key,
    width,
    ellipsis: { tooltip: true },
    render: (row) => h(ExactText, { value: value(row), oneLine: true, limit: CELL_LIMIT }),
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
