// A value's bytes as one of the views of "View as", and an edit of that
// view back to bytes.
//
// A format is a compression method (or none) and a presentation of the
// bytes it yields. Opening gives the editor's text; saving parses the text
// the way the presentation means it and compresses it again with the same
// method. Nothing is written back unless the text changed, and an edit that
// comes to the original bytes writes nothing either.
import { bytesEqual } from '@/app/exact'
import { shownBytes, shownToBytes } from '@/app/display'
import { fromBase64Text, toBase64Lines } from './base64'
import { sourceOf, ValueSource } from './source'
import { CODECS, decodeCodec, encoderFor, sniffCodec, type Codec } from './codecs'
import { fromHex, toHexLines } from './hex'
import { isLaidOut, looksLikeDocument, prettyJson } from './json'
import { decodeMsgpack, encodeMsgpackJson, msgpackEditable, msgpackJson } from './msgpack'

export const PRESENTATIONS = ['text', 'json', 'hex', 'base64', 'msgpack'] as const
export type Presentation = (typeof PRESENTATIONS)[number]

export interface Format {
  codec: Codec
  as: Presentation
}

// Why a format can't show a value, or can't save an edit.
export type FormatProblem =
  | 'notUtf8' // JSON must be UTF-8 text
  | 'notJson'
  | 'notMsgpack'
  | 'notCompressed' // the bytes are not of the chosen method
  | 'badHex'
  | 'badBase64'
  | 'badJson'
  | 'readOnly'

export class FormatError extends Error {
  constructor(
    readonly problem: FormatProblem,
    detail = '',
  ) {
    super(detail || problem)
  }
}

// How the editor draws the text.
export type Language = 'text' | 'json' | 'hex'

export interface Opened {
  format: Format
  text: string
  language: Language
  // Set when the value can be read in this format but not written back:
  // a method without a compressor here, or MessagePack that JSON can't hold.
  readOnly: boolean
}

export function formatId(format: Format): string {
  return format.codec === 'none' ? format.as : `${format.codec}/${format.as}`
}

export function parseFormatId(id: string): Format | undefined {
  const [first, second] = id.split('/')
  const codec = second === undefined ? 'none' : first
  const as = second === undefined ? first : second
  if (!(CODECS as readonly string[]).includes(codec) || !(PRESENTATIONS as readonly string[]).includes(as)) return undefined
  return { codec: codec as Codec, as: as as Presentation }
}

// The value inside its compression; raises FormatError.
function unpack(codec: Codec, source: ValueSource): ValueSource {
  if (codec === 'none') return source
  try {
    return ValueSource.ofBytes(decodeCodec(codec, source.bytes))
  } catch (error) {
    throw new FormatError('notCompressed', error instanceof Error ? error.message : '')
  }
}

export function openAs(input: ValueSource | Uint8Array, format: Format): Opened {
  const source = sourceOf(input)
  const inner = unpack(format.codec, source)
  const compressedReadOnly = format.codec !== 'none' && encoderFor(format.codec, source.bytes) === undefined
  const opened = (text: string, language: Language, readOnly = false): Opened => ({
    format,
    text,
    language,
    readOnly: readOnly || compressedReadOnly,
  })
  switch (format.as) {
    case 'text':
      return opened(inner.shown, 'text')
    case 'json': {
      const text = inner.text
      if (text === undefined) throw new FormatError('notUtf8')
      if (!inner.parsesAsJson) throw new FormatError('notJson')
      return opened(isLaidOut(text) ? text : prettyJson(text), 'json')
    }
    case 'hex':
      return opened(toHexLines(inner.bytes), 'hex')
    case 'base64':
      return opened(toBase64Lines(inner.bytes), 'text')
    case 'msgpack': {
      let json: string
      try {
        json = msgpackJson(decodeMsgpack(inner.bytes))
      } catch (error) {
        throw new FormatError('notMsgpack', error instanceof Error ? error.message : '')
      }
      return opened(json, 'json', !msgpackEditable(inner.bytes, json))
    }
  }
}

// The bytes an edited text means, or 'unchanged' when nothing is to be
// written. Raises FormatError for text the presentation can't read.
export function saveAs(opened: Opened, text: string, input: ValueSource | Uint8Array): Uint8Array | 'unchanged' {
  if (text === opened.text) return 'unchanged'
  if (opened.readOnly) throw new FormatError('readOnly')
  const original = sourceOf(input).bytes
  const inner = parseText(opened.format.as, text)
  const encode = encoderFor(opened.format.codec, original)
  if (encode === undefined) throw new FormatError('readOnly')
  const bytes = encode(inner)
  return bytesEqual(bytes, original) ? 'unchanged' : bytes
}

function parseText(as: Presentation, text: string): Uint8Array {
  switch (as) {
    case 'text':
      return shownToBytes(text)
    case 'json':
      checkJson(text)
      return shownToBytes(text)
    case 'hex':
      try {
        return fromHex(text)
      } catch (error) {
        throw new FormatError('badHex', error instanceof Error ? error.message : '')
      }
    case 'base64':
      try {
        return fromBase64Text(text)
      } catch {
        throw new FormatError('badBase64')
      }
    case 'msgpack':
      checkJson(text)
      return encodeMsgpackJson(text)
  }
}

function checkJson(text: string): void {
  try {
    JSON.parse(text)
  } catch (error) {
    throw new FormatError('badJson', error instanceof Error ? error.message : '')
  }
}

// The format a value's bytes suggest: a compression its header announces
// (when the rest decodes), then JSON that parses to an object or array,
// text, MessagePack that decodes to a map or array, and hex for the rest.
export function detectFormat(input: ValueSource | Uint8Array): Format {
  const source = sourceOf(input)
  const codec = sniffCodec(source.head(18))
  if (codec !== 'none') {
    try {
      return { codec, as: detectPresentation(ValueSource.ofBytes(decodeCodec(codec, source.bytes))) }
    } catch {
      // Not what its first bytes said: look at the bytes themselves.
    }
  }
  return { codec: 'none', as: detectPresentation(source) }
}

function detectPresentation(source: ValueSource): Presentation {
  const text = source.text
  if (text !== undefined) return looksLikeDocument(text) && source.parsesAsJson ? 'json' : 'text'
  try {
    decodeMsgpack(source.bytes)
    return 'msgpack'
  } catch {
    // not MessagePack
  }
  return mostlyText(source.bytes) ? 'text' : 'hex'
}

// Text with a few stray bytes reads better as text with marks than as hex:
// at most one byte in twenty outside UTF-8 or a control character.
function mostlyText(bytes: Uint8Array): boolean {
  const shown = shownBytes(bytes)
  let odd = 0
  for (let i = 0; i < shown.length; i++) {
    const c = shown.charCodeAt(i)
    if ((c >= 0xdc80 && c <= 0xdcff) || (c < 0x20 && c !== 0x09 && c !== 0x0a && c !== 0x0d)) odd++
  }
  return odd * 20 <= bytes.length
}

// Opens in the wanted format, or, when the value can't be read that way,
// in the format its bytes suggest (which always opens, as text or hex at
// worst). `fellBack` says the wanted format did not fit.
export function openBest(input: ValueSource | Uint8Array, wanted: Format | undefined): { opened: Opened; fellBack: boolean } {
  const bytes = sourceOf(input)
  if (wanted !== undefined) {
    try {
      return { opened: openAs(bytes, wanted), fellBack: false }
    } catch {
      // falls through to what the bytes suggest
    }
  }
  const detected = detectFormat(bytes)
  try {
    return { opened: openAs(bytes, detected), fellBack: wanted !== undefined }
  } catch {
    return { opened: openAs(bytes, { codec: 'none', as: 'hex' }), fellBack: true }
  }
}
