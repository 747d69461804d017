// The key header's state: memory usage and time to live of the route's key,
// requested side by side, the time-to-live countdown, and (for a view
// without a type of its own) the type the server names.
import { onScopeDispose, ref } from 'vue'
import type { ExactRequest, ExactValue } from '@/app/exact'
import { replyNumber } from '@/app/replies'
import { startCountdown } from './ttl'

export interface KeyHeaderDeps {
  exact: ExactRequest
  // Called once the countdown has reached zero.
  onExpired: () => void
  // The memory usage, once known; `failed` when it could not be read.
  onSize: (size: number | undefined, failed: boolean) => void
}

// Until the replies come: no memory usage, zero time (not "never").
export function useKeyHeader(key: ExactValue | undefined, withType: boolean, deps: KeyHeaderDeps) {
  const memory = ref<number | undefined>(undefined)
  const remaining = ref(0)
  const serverType = ref('')
  let stop: () => void = () => {}
  let alive = true

  if (key !== undefined) {
    // Neither waits for the other: a server that refuses MEMORY still shows
    // the time to live.
    void deps.exact(['memory', 'usage', key]).then((data) => {
      if (!alive) return
      const n = replyNumber(data)
      memory.value = n
      deps.onSize(n, n === undefined)
    })
    void readTtl()
    if (withType) {
      void deps.exact(['type', key]).then((data) => {
        if (alive && typeof data === 'string') serverType.value = data
      })
    }
  }

  // The time to live, read again when the key's expiry was changed.
  async function readTtl(): Promise<void> {
    if (key === undefined) return
    const n = replyNumber(await deps.exact(['pttl', key]))
    if (!alive || n === undefined) return
    stop()
    remaining.value = n
    stop = startCountdown(remaining, deps.onExpired)
  }

  onScopeDispose(() => {
    alive = false
    stop()
  })

  return { memory, remaining, serverType, readTtl }
}
