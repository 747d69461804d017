// The key header's time to live: its text, and the countdown that keeps it
// current while the key is open.
import type { Ref } from 'vue'

// Units of the time-to-live text by position: day, hour, minute, second,
// (milliseconds, unused), and the word for a key without expiry.
export type TimeUnits = readonly string[]

// Text of a remaining time in milliseconds: "never" for a negative time (the
// server's -1 for no expiry, -2 for no key), else days, hours, minutes and
// seconds with their units, milliseconds dropped.
export function ttlText(ms: number, units: TimeUnits): string {
  if (ms < 0) return units[5] ?? ''
  const s = Math.floor(ms / 1000)
  const days = Math.floor(s / 86400)
  const hours = Math.floor(s / 3600) % 24
  const minutes = Math.floor(s / 60) % 60
  const seconds = s % 60
  return `${days}${units[0]}${hours}${units[1]}${minutes}${units[2]}${seconds}${units[3]}`
}

export const TICK_MS = 1000

// Counts `remaining` down by a second every second while it is above one
// second. Once it reaches zero or less it stays at zero and `onExpired`
// runs: the key is gone or about to go. Returns the stop function.
export function startCountdown(remaining: Ref<number>, onExpired: () => void): () => void {
  if (remaining.value <= TICK_MS) return () => {}
  const timer = setInterval(() => {
    const next = remaining.value - TICK_MS
    if (next > 0) {
      remaining.value = next
      return
    }
    remaining.value = 0
    clearInterval(timer)
    onExpired()
  }, TICK_MS)
  return () => clearInterval(timer)
}
