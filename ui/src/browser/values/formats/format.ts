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
import { CODECS, decodeCodec, encoderFor, sniffCodec, type Codec } from './codecs'
import { fromHex, toHexLines } from './hex'
import { isJsonDocument, prettyJson } from './json'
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

let strict: TextDecoder | undefined
function utf8(bytes: Uint8Array): string | undefined {
  strict ??= new TextDecoder('utf-8', { fatal: true, ignoreBOM: true })
  try {
    return strict.decode(bytes)
  } catch {
    return undefined
  }
}

// The bytes of the value inside its compression; raises FormatError.
function unpack(codec: Codec, bytes: Uint8Array): Uint8Array {
  try {
    return decodeCodec(codec, bytes)
  } catch (error) {
    throw new FormatError('notCompressed', error instanceof Error ? error.message : '')
  }
}

export function openAs(bytes: Uint8Array, format: Format): Opened {
  const inner = unpack(format.codec, bytes)
  const compressedReadOnly = encoderFor(format.codec, bytes) === undefined
  const opened = (text: string, language: Language, readOnly = false): Opened => ({
    format,
    text,
    language,
    readOnly: readOnly || compressedReadOnly,
  })
  switch (format.as) {
    case 'text':
      return opened(shownBytes(inner), 'text')
    case 'json': {
      const text = utf8(inner)
      if (text === undefined) throw new FormatError('notUtf8')
      try {
        JSON.parse(text)
      } catch (error) {
        throw new FormatError('notJson', error instanceof Error ? error.message : '')
      }
      return opened(prettyJson(text), 'json')
    }
    case 'hex':
      return opened(toHexLines(inner), 'hex')
    case 'base64':
      return opened(toBase64Lines(inner), 'text')
    case 'msgpack': {
      let json: string
      try {
        json = msgpackJson(decodeMsgpack(inner))
      } catch (error) {
        throw new FormatError('notMsgpack', error instanceof Error ? error.message : '')
      }
      return opened(json, 'json', !msgpackEditable(inner, json))
    }
  }
}

// The bytes an edited text means, or 'unchanged' when nothing is to be
// written. Raises FormatError for text the presentation can't read.
export function saveAs(opened: Opened, text: string, original: Uint8Array): Uint8Array | 'unchanged' {
  if (text === opened.text) return 'unchanged'
  if (opened.readOnly) throw new FormatError('readOnly')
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
export function detectFormat(bytes: Uint8Array): Format {
  const codec = sniffCodec(bytes)
  if (codec !== 'none') {
    try {
      return { codec, as: detectPresentation(decodeCodec(codec, bytes)) }
    } catch {
      // Not what its first bytes said: look at the bytes themselves.
    }
  }
  return { codec: 'none', as: detectPresentation(bytes) }
}

export function detectPresentation(bytes: Uint8Array): Presentation {
  const text = utf8(bytes)
  if (text !== undefined) return isJsonDocument(text) ? 'json' : 'text'
  try {
    decodeMsgpack(bytes)
    return 'msgpack'
  } catch {
    // not MessagePack
  }
  return mostlyText(bytes) ? 'text' : 'hex'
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
export function openBest(bytes: Uint8Array, wanted: Format | undefined): { opened: Opened; fellBack: boolean } {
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
