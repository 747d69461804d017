// The page's first interactive frame, as measured start-up reads it from
// the page's performance timeline.

export const INTERACTIVE_MARK = 'keyvale:interactive'

interface Timeline {
  mark(name: string): unknown
  getEntriesByName(name: string): readonly unknown[]
}

// Marks the frame that draws what was just shown (the home view, once it
// shows the saved hosts): the mark is taken in the second animation frame,
// which starts only after the first has been drawn. A page is marked once;
// later calls change nothing.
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
