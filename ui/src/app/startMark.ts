// The page's first interactive frame: once the home view shows the saved
// hosts, the frame that draws them is marked in the page's performance
// timeline as "keyvale:interactive" (measured start-up reads it). The mark
// is taken in the second animation frame, which starts only after the
// first has been drawn.
export const INTERACTIVE_MARK = 'keyvale:interactive'

interface Timeline {
  mark(name: string): unknown
  getEntriesByName(name: string): readonly unknown[]
}

export function markInteractive(
  timeline: Timeline = performance,
  nextFrame: (run: () => void) => unknown = requestAnimationFrame,
): void {
  if (timeline.getEntriesByName(INTERACTIVE_MARK).length) return
  nextFrame(() =>
    nextFrame(() => {
      if (!timeline.getEntriesByName(INTERACTIVE_MARK).length) timeline.mark(INTERACTIVE_MARK)
    }),
  )
}
