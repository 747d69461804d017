// Compressed values: reading them, and writing an edited value back with
// the same method.
//
// gzip keeps the original header byte for byte (time stamp, flags, system,
// file name, comment), so an edit changes the compressed data and its
// trailer only; the level comes from the header's XFL hint. zlib keeps its
// level hint (FLEVEL) too. Raw deflate has no header and is written at the
// usual level. zstd and brotli are read only: no well-kept compressor for
// them runs in the page.
import { deflateSync, gunzipSync, inflateSync, unzlibSync, zlibSync } from 'fflate'
import { decompress as zstdDecompress } from 'fzstd'

// The brotli decoder brings a large dictionary: it is fetched only when a
// value is first viewed as brotli (`loadCodec`).
let brotliDecompress: ((bytes: Uint8Array) => Uint8Array | null | undefined) | undefined

// Makes a method ready for `decodeCodec`; only brotli needs it.
export async function loadCodec(codec: Codec): Promise<void> {
  if (codec === 'brotli' && brotliDecompress === undefined) brotliDecompress = (await import('brotli/decompress')).decompress
}

export const CODECS = ['none', 'gzip', 'zlib', 'deflate', 'zstd', 'brotli'] as const
export type Codec = (typeof CODECS)[number]

type Level = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9

// Raises an Error whose message says why when the bytes are not of the
// method (a bad header, a broken stream, trailing bytes).
export function decodeCodec(codec: Codec, bytes: Uint8Array): Uint8Array {
  switch (codec) {
    case 'none':
      return bytes
    case 'gzip':
      gzipHeaderLength(bytes)
      return gunzipSync(bytes)
    case 'zlib':
      if (!isZlibHeader(bytes)) throw new Error('no zlib header')
      if ((bytes[1] & 0x20) !== 0) throw new Error('zlib with a preset dictionary')
      return unzlibSync(bytes)
    case 'deflate':
      return inflateSync(bytes)
    case 'zstd':
      if (!isZstd(bytes)) throw new Error('no zstd frame')
      return zstdDecompress(bytes)
    case 'brotli': {
      if (brotliDecompress === undefined) throw new Error('the brotli decoder is not loaded')
      const out = brotliDecompress(bytes)
      if (out === undefined || out === null) throw new Error('not brotli')
      return out instanceof Uint8Array ? out : Uint8Array.from(out)
    }
  }
}

// The compressor for an edited value, shaped by the original; undefined for
// the read-only methods.
export function encoderFor(codec: Codec, original: Uint8Array): ((bytes: Uint8Array) => Uint8Array) | undefined {
  switch (codec) {
    case 'none':
      return (bytes) => bytes
    case 'gzip': {
      const header = original.subarray(0, gzipHeaderLength(original))
      const level = gzipLevel(original[8])
      return (bytes) => gzipWithHeader(header, bytes, level)
    }
    case 'zlib': {
      const level = ZLIB_LEVELS[original[1] >> 6]
      return (bytes) => zlibSync(bytes, { level })
    }
    case 'deflate':
      return (bytes) => deflateSync(bytes, { level: 6 })
    case 'zstd':
    case 'brotli':
      return undefined
  }
}

// The method a value's first bytes announce: gzip's and zstd's magic
// numbers, a zlib header. Raw deflate and brotli have none and are only
// ever chosen by hand.
export function sniffCodec(bytes: Uint8Array): Codec {
  if (bytes.length >= 18 && bytes[0] === 0x1f && bytes[1] === 0x8b && bytes[2] === 8) return 'gzip'
  if (isZstd(bytes)) return 'zstd'
  if (bytes.length >= 6 && isZlibHeader(bytes) && (bytes[1] & 0x20) === 0) return 'zlib'
  return 'none'
}

function isZstd(bytes: Uint8Array): boolean {
  return bytes.length >= 9 && bytes[0] === 0x28 && bytes[1] === 0xb5 && bytes[2] === 0x2f && bytes[3] === 0xfd
}

// CM 8 (deflate) with a window of at most 32 KiB, and the check bits.
function isZlibHeader(bytes: Uint8Array): boolean {
  if (bytes.length < 2) return false
  const cmf = bytes[0]
  return (cmf & 0x0f) === 8 && cmf >> 4 <= 7 && ((cmf << 8) | bytes[1]) % 31 === 0
}

// FLEVEL 0 to 3: fastest, fast, default, best.
const ZLIB_LEVELS: readonly Level[] = [1, 5, 6, 9]

// XFL 2: the best compression, 4: the fastest.
function gzipLevel(xfl: number): Level {
  return xfl === 2 ? 9 : xfl === 4 ? 1 : 6
}

const FHCRC = 2
const FEXTRA = 4
const FNAME = 8
const FCOMMENT = 16

// Length of a gzip member's header, with its optional fields.
export function gzipHeaderLength(bytes: Uint8Array): number {
  if (bytes.length < 18 || bytes[0] !== 0x1f || bytes[1] !== 0x8b || bytes[2] !== 8) throw new Error('no gzip header')
  const flags = bytes[3]
  let at = 10
  if (flags & FEXTRA) at += 2 + (bytes[10] | (bytes[11] << 8))
  const skipZero = () => {
    while (at < bytes.length && bytes[at] !== 0) at++
    at++
  }
  if (flags & FNAME) skipZero()
  if (flags & FCOMMENT) skipZero()
  if (flags & FHCRC) at += 2
  if (at + 8 > bytes.length) throw new Error('gzip header runs past the data')
  return at
}

function gzipWithHeader(header: Uint8Array, bytes: Uint8Array, level: Level): Uint8Array {
  const body = deflateSync(bytes, { level })
  const out = new Uint8Array(header.length + body.length + 8)
  out.set(header, 0)
  out.set(body, header.length)
  const view = new DataView(out.buffer)
  view.setUint32(header.length + body.length, crc32(bytes), true)
  view.setUint32(header.length + body.length + 4, bytes.length >>> 0, true)
  return out
}

let crcTable: Uint32Array | undefined

export function crc32(bytes: Uint8Array): number {
  if (crcTable === undefined) {
    crcTable = new Uint32Array(256)
    for (let n = 0; n < 256; n++) {
      let c = n
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
      crcTable[n] = c >>> 0
    }
  }
  let crc = 0xffffffff
  for (let i = 0; i < bytes.length; i++) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8)
  return (crc ^ 0xffffffff) >>> 0
}
