const UNITS = ['Bytes', 'KB', 'MB', 'GB', 'TB'] as const

// Text of a byte count: "1 Bytes", "2 KB", "1 MB". The value is read from its
// leading decimal digits, anything after them ignored; nothing readable,
// negative or zero gives "0 B". The unit is the largest power of 1024 not
// above the value, found by counting rather than with logarithms, so values
// just below a power of 1024 cannot be rounded up into the next unit. Units
// stop at TB: larger values are shown as thousands of TB.
export function formatSize(value: string | number): string {
  const n = Number.parseInt(String(value), 10)
  if (!Number.isFinite(n) || n <= 0) return '0 B'
  let unit = 0
  let scale = 1
  while (unit < UNITS.length - 1 && n >= scale * 1024) {
    scale *= 1024
    unit++
  }
  return `${Math.round(n / scale)} ${UNITS[unit]}`
}
