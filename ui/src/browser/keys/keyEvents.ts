// Tells the open value view that a key was changed from elsewhere (its
// expiry set from the key tree), so its header reads it again.
import type { ExactValue } from '@/app/exact'

type Listener = (key: ExactValue) => void
const listeners = new Set<Listener>()

export function notifyKeyChanged(key: ExactValue): void {
  for (const listener of listeners) listener(key)
}

// Returns the function that stops listening.
export function onKeyChanged(listener: Listener): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}
