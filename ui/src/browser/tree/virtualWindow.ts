// Which rows a virtual list draws, and where.
//
// The list is a scrolling viewport over a spacer as tall as all rows; only
// the rows in view (and a few either side) are drawn, in a window moved to
// their place. Browsers cap an element's height (a few tens of millions of
// pixels), below what a million rows of 24 px need, so past MAX_SPACER the
// spacer stays at that height and the scroll position maps to rows by
// proportion: the top of the scroll range is row 0, the bottom the last
// screenful.

export const MAX_SPACER = 8_000_000

export interface VirtualWindow {
  spacer: number // height of the spacer, px
  start: number // first row drawn
  count: number // rows drawn (may run past the end: the tree gives what exists)
  offset: number // top of the first drawn row within the spacer, px
}

export function virtualWindow(
  scrollTop: number,
  viewport: number,
  rowCount: number,
  rowHeight: number,
  overscan = 4,
): VirtualWindow {
  const full = rowCount * rowHeight
  const inView = Math.ceil(viewport / rowHeight) + 1
  if (full <= MAX_SPACER) {
    const start = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan)
    return { spacer: full, start, count: inView + 2 * overscan, offset: start * rowHeight }
  }
  const range = MAX_SPACER - viewport
  const fraction = range > 0 ? Math.min(1, Math.max(0, scrollTop / range)) : 0
  const top = fraction * Math.max(0, rowCount - viewport / rowHeight) // row at the viewport's top, fractional
  const start = Math.max(0, Math.floor(top) - overscan)
  return { spacer: MAX_SPACER, start, count: inView + 2 * overscan, offset: scrollTop - (top - start) * rowHeight }
}
