// The editor's type and spacing, shared with the places that size it by
// lines of text (Look shows 8 of them) without loading the editor itself.
export const FONT_PX = 13
export const LINE_HEIGHT = 1.5
// Space above the first line and below the last.
export const CONTENT_PAD_PX = 4

// The height the editor needs to show `rows` lines, its padding included.
export function rowsHeight(rows: number): number {
  return rows * FONT_PX * LINE_HEIGHT + 2 * CONTENT_PAD_PX
}
