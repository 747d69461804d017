// A value as the formats read it: its bytes and its UTF-8 text, each made
// once and only when asked for. A value that arrived as a string is its own
// text and its own shown string, so a large text value opens without a trip
// through bytes.
import { toBytes, type ExactValue } from '@/app/exact'
import { shownBytes } from '@/app/display'

let strict: TextDecoder | undefined

export class ValueSource {
  private cachedBytes: Uint8Array | undefined
  private cachedText: string | null | undefined // null: not UTF-8
  private cachedJson: boolean | undefined

  private constructor(value: ExactValue | undefined, bytes: Uint8Array | undefined) {
    if (typeof value === 'string') this.cachedText = value
    else if (value !== undefined) this.cachedBytes = toBytes(value)
    if (bytes !== undefined) this.cachedBytes = bytes
    this.value = value
  }

  private readonly value: ExactValue | undefined

  static of(value: ExactValue): ValueSource {
    return new ValueSource(value, undefined)
  }

  static ofBytes(bytes: Uint8Array): ValueSource {
    return new ValueSource(undefined, bytes)
  }

  get bytes(): Uint8Array {
    if (this.cachedBytes === undefined) this.cachedBytes = toBytes(this.value ?? '')
    return this.cachedBytes
  }

  // The first bytes, without encoding a whole text value.
  head(length: number): Uint8Array {
    if (this.cachedBytes !== undefined || typeof this.value !== 'string') return this.bytes.subarray(0, length)
    return toBytes(this.value.slice(0, length)).subarray(0, length)
  }

  get length(): number {
    return this.bytes.length
  }

  // The UTF-8 text, or undefined when the bytes are not UTF-8.
  get text(): string | undefined {
    if (this.cachedText === undefined) {
      strict ??= new TextDecoder('utf-8', { fatal: true, ignoreBOM: true })
      try {
        this.cachedText = strict.decode(this.bytes)
      } catch {
        this.cachedText = null
      }
    }
    return this.cachedText ?? undefined
  }

  get shown(): string {
    return this.text ?? shownBytes(this.bytes)
  }

  // Whether the text parses as JSON (asked once: a large document is
  // parsed by detection and again by opening otherwise).
  get parsesAsJson(): boolean {
    if (this.cachedJson === undefined) {
      const text = this.text
      try {
        if (text === undefined) throw new Error('not text')
        JSON.parse(text)
        this.cachedJson = true
      } catch {
        this.cachedJson = false
      }
    }
    return this.cachedJson
  }
}

export function sourceOf(input: ValueSource | Uint8Array): ValueSource {
  return input instanceof ValueSource ? input : ValueSource.ofBytes(input)
}
