// The format chosen for a key, remembered in the page's storage per host,
// database and key, so the key opens the same way next time. Only the
// latest few hundred keys are kept.
import type { ExactValue } from '@/app/exact'
import { formatId, parseFormatId, type Format } from './format'

const STORAGE_KEY = 'keyvale.viewAs'
const KEEP = 400

type Store = Pick<Storage, 'getItem' | 'setItem'>

export function formatScope(host: number | undefined, db: string | undefined, key: ExactValue): string {
  const name = typeof key === 'string' ? 's:' + key : 'b:' + key.b64
  // A long name is kept by a hash of it: the store stays small, and two
  // names that share a hash only share a remembered choice, which falls back
  // to detection when it does not fit.
  return `${host ?? ''}/${db ?? ''}/${name.length > 256 ? 'h:' + hash(name) : name}`
}

// 53 bits of a string (cyrb53), in base 36.
function hash(text: string): string {
  let h1 = 0xdeadbeef
  let h2 = 0x41c6ce57
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    h1 = Math.imul(h1 ^ c, 2654435761)
    h2 = Math.imul(h2 ^ c, 1597334677)
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909)
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909)
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36)
}

function read(store: Store): Record<string, string> {
  try {
    const data: unknown = JSON.parse(store.getItem(STORAGE_KEY) ?? '{}')
    return typeof data === 'object' && data !== null && !Array.isArray(data) ? (data as Record<string, string>) : {}
  } catch {
    return {}
  }
}

export function rememberedFormat(scope: string, store: Store | undefined = globalThis.localStorage): Format | undefined {
  if (store === undefined) return undefined
  const id = read(store)[scope]
  return typeof id === 'string' ? parseFormatId(id) : undefined
}

export function rememberFormat(scope: string, format: Format, store: Store | undefined = globalThis.localStorage): void {
  if (store === undefined) return
  const data = read(store)
  delete data[scope] // the latest goes last
  data[scope] = formatId(format)
  const scopes = Object.keys(data)
  for (const old of scopes.slice(0, Math.max(0, scopes.length - KEEP))) delete data[old]
  try {
    store.setItem(STORAGE_KEY, JSON.stringify(data))
  } catch {
    // storage full or refused: the choice is just not remembered
  }
}
