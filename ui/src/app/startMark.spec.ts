import { describe, expect, it } from 'vitest'
import { INTERACTIVE_MARK, markInteractive } from './startMark'

function fakeTimeline() {
  const marks: string[] = []
  const frames: (() => void)[] = []
  return {
    marks,
    frames,
    timeline: {
      mark: (name: string) => marks.push(name),
      getEntriesByName: (name: string) => marks.filter((m) => m === name),
    },
    nextFrame: (run: () => void) => frames.push(run),
    runFrame() {
      const due = frames.splice(0)
      due.forEach((f) => f())
    },
  }
}

describe('markInteractive', () => {
  it('marks once, in the second frame after the call, however often it is called', () => {
    const t = fakeTimeline()
    markInteractive(t.timeline, t.nextFrame)
    markInteractive(t.timeline, t.nextFrame)
    t.runFrame()
    expect(t.marks).toEqual([])
    t.runFrame()
    expect(t.marks).toEqual([INTERACTIVE_MARK])
    markInteractive(t.timeline, t.nextFrame)
    t.runFrame()
    t.runFrame()
    expect(t.marks).toEqual([INTERACTIVE_MARK])
  })
})
