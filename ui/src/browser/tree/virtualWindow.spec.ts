import { describe, expect, it } from 'vitest'
import { MAX_SPACER, virtualWindow } from './virtualWindow'

describe('virtualWindow', () => {
  it.each([
    ['top of a short list', 0, 100, 10, { spacer: 240, start: 0, offset: 0 }],
    ['scrolled into a long list', 2400, 240, 1000, { spacer: 24_000, start: 96, offset: 96 * 24 }],
    ['no rows', 0, 240, 0, { spacer: 0, start: 0, offset: 0 }],
  ])('%s', (_name, scrollTop, viewport, rows, expected) => {
    const window = virtualWindow(scrollTop, viewport, rows, 24)
    expect(window).toMatchObject(expected)
    expect(window.count * 24).toBeGreaterThanOrEqual(viewport + 24)
  })

  it('maps a capped spacer onto every row of a huge list', () => {
    const rows = 2_000_000
    const viewport = 600
    const top = virtualWindow(0, viewport, rows, 24, 0)
    expect(top).toMatchObject({ spacer: MAX_SPACER, start: 0, offset: 0 })

    // At the bottom the last row ends at the viewport's bottom edge.
    const scrollTop = MAX_SPACER - viewport
    const bottom = virtualWindow(scrollTop, viewport, rows, 24, 0)
    const lastRowBottom = bottom.offset + (rows - bottom.start) * 24
    expect(lastRowBottom).toBeCloseTo(scrollTop + viewport, 6)

    // Half way down shows the middle rows, drawn inside the viewport.
    const middle = virtualWindow(scrollTop / 2, viewport, rows, 24, 0)
    expect(Math.abs(middle.start - (rows - viewport / 24) / 2)).toBeLessThanOrEqual(1)
    expect(middle.offset).toBeLessThanOrEqual(scrollTop / 2)
    expect(middle.offset).toBeGreaterThan(scrollTop / 2 - 24)
  })
})
