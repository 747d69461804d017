// The format chosen for a key, remembered in the page's storage per host,
// database and key, so the key opens the same way next time. Only the
// latest few hundred keys are kept.
import type { ExactValue } from '@/app/exact'
import { formatId, parseFormatId, type Format } from './format'

const STORAGE_KEY = 'keyvale.viewAs'
const KEEP = 400

type Store = Pick<Storage, 'getItem' | 'setItem'>

export function formatScope(host: number | undefined, db: string | undefined, key: ExactValue): string {
  return `${host ?? ''}/${db ?? ''}/${typeof key === 'string' ? 's:' + key : 'b:' + key.b64}`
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
