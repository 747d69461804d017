import { describe, expect, it } from 'vitest'
import { effectScope, nextTick } from 'vue'
import type { ExactValue } from '@/app/exact'
import { useKeyHeader } from './useKeyHeader'

describe('header requests', () => {
  it('reads the time to live even when the memory usage is refused, and never waits for it', async () => {
    const sent: ExactValue[][] = []
    let answerMemory: (v: unknown) => void = () => {}
    const exact = (args: readonly ExactValue[]) => {
      sent.push([...args])
      if (args[0] === 'memory') return new Promise<unknown>((resolve) => (answerMemory = resolve))
      return Promise.resolve(args[0] === 'pttl' ? -1 : 'stream')
    }
    const sizes: [number | undefined, boolean][] = []
    const scope = effectScope()
    const state = scope.run(() =>
      useKeyHeader({ b64: '/w==' }, true, { exact, onExpired: () => {}, onSize: (n, failed) => sizes.push([n, failed]) }),
    )
    await nextTick()
    expect(sent).toEqual([
      ['memory', 'usage', { b64: '/w==' }],
      ['pttl', { b64: '/w==' }],
      ['type', { b64: '/w==' }],
    ])
    expect(state?.remaining.value).toBe(-1)
    expect(state?.serverType.value).toBe('stream')
    answerMemory(undefined)
    await nextTick()
    expect(sizes).toEqual([[undefined, true]])
    scope.stop()
  })
})
