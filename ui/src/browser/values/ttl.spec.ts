import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { startCountdown, ttlText } from './ttl'

const EN = ['d', 'h', 'm', 's', 'mill', 'never']
const DAY_HOUR_MIN_SEC_MS = 86400_000 + 3600_000 + 60_000 + 1000 + 1

describe('time-to-live text', () => {
  it.each([
    [-1, 'never'],
    [-2, 'never'],
    [0, '0d0h0m0s'],
    [999, '0d0h0m0s'],
    [1000, '0d0h0m1s'],
    [59_999, '0d0h0m59s'],
    [3600_000, '0d1h0m0s'],
    [DAY_HOUR_MIN_SEC_MS, '1d1h1m1s'],
    [400 * 86400_000, '400d0h0m0s'],
  ])('%d ms reads %s', (ms, text) => {
    expect(ttlText(ms, EN)).toBe(text)
  })

  it('uses the units it is given', () => {
    expect(ttlText(DAY_HOUR_MIN_SEC_MS, ['天', '时', '分', '秒', '毫秒', '永不过期'])).toBe('1天1时1分1秒')
    expect(ttlText(-1, ['天', '时', '分', '秒', '毫秒', '永不过期'])).toBe('永不过期')
  })
})

describe('countdown', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('does not count down from one second or less, nor from no expiry', () => {
    for (const start of [1000, 500, -1, -2]) {
      const remaining = ref(start)
      const expired = vi.fn()
      startCountdown(remaining, expired)
      vi.advanceTimersByTime(5000)
      expect(remaining.value).toBe(start)
      expect(expired).not.toHaveBeenCalled()
    }
  })

  it('counts down by a second and stops at zero, showing zero time, then reports the expiry once', () => {
    const remaining = ref(DAY_HOUR_MIN_SEC_MS)
    const expired = vi.fn()
    startCountdown(remaining, expired)
    vi.advanceTimersByTime(1000)
    expect(ttlText(remaining.value, EN)).toBe('1d1h1m0s')

    remaining.value = 1001
    vi.advanceTimersByTime(1000)
    expect(remaining.value).toBe(1)
    expect(expired).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1000)
    expect(remaining.value).toBe(0)
    expect(ttlText(remaining.value, EN)).toBe('0d0h0m0s')
    vi.advanceTimersByTime(5000)
    expect(expired).toHaveBeenCalledTimes(1)
  })

  it('stops when asked (the header is removed)', () => {
    const remaining = ref(10_000)
    const expired = vi.fn()
    const stop = startCountdown(remaining, expired)
    vi.advanceTimersByTime(2000)
    stop()
    vi.advanceTimersByTime(20_000)
    expect(remaining.value).toBe(8000)
    expect(expired).not.toHaveBeenCalled()
  })
})
