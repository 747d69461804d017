// The route as typed state: a host tab's saved-host id, the Redis key of a
// value view and the selected database. Views read these instead of the raw
// params, and build key routes with `keyPath` so every key survives the trip.
import { computed, type ComputedRef } from 'vue'
import { useRoute, type LocationQuery, type RouteParamsGeneric } from 'vue-router'
import type { ExactValue } from './exact'
import { decodeRouteKey, encodeRouteKey } from './routeKey'

export interface HostRoute {
  // The saved host's id; undefined when the route has none or it is not a
  // decimal integer.
  id: number | undefined
  // The exact Redis key of a value view; undefined outside value views or
  // when the path segment carries no key.
  key: ExactValue | undefined
  // The query `db` as text, when present.
  db: string | undefined
}

// The value views a key can open in, one route each: a view per Redis type,
// "none" for a key that is gone, "unsupported" for any other type, and the
// stream view, which the unsupported-type view offers for a stream.
export const KEY_VIEW_TYPES = ['string', 'set', 'none', 'list', 'hash', 'zset', 'stream', 'unsupported'] as const

export type KeyViewType = (typeof KEY_VIEW_TYPES)[number]

// The types the key tree opens in a view of their own.
const TREE_VIEWS: readonly KeyViewType[] = ['string', 'list', 'set', 'zset', 'hash', 'none']

// The view the key tree opens for a key whose type the server named: the
// type's own view, or "unsupported" (a stream, a module's type).
export function viewForType(type: string): KeyViewType {
  return TREE_VIEWS.find((view) => view === type) ?? 'unsupported'
}

// The query that tells the unsupported-type view the type the key tree
// received, so that it can offer that type's own view without a request.
export const TYPE_QUERY = 'type'

// The query of a key's view: the current one (with `db`), without the type
// of an earlier key; the unsupported-type view gets the key's type.
export function keyQuery(query: LocationQuery, view: KeyViewType, type?: string): LocationQuery {
  const rest = Object.fromEntries(Object.entries(query).filter(([name]) => name !== TYPE_QUERY))
  return view === 'unsupported' && type !== undefined ? { ...rest, [TYPE_QUERY]: type } : rest
}

// The type the key tree gave the unsupported-type view, if any.
export function queryType(query: LocationQuery): string | undefined {
  return first(query[TYPE_QUERY])
}

function first(value: string | readonly (string | null)[] | null | undefined): string | undefined {
  if (typeof value === 'string') return value
  if (Array.isArray(value)) {
    const v: unknown = value[0]
    return typeof v === 'string' ? v : undefined
  }
  return undefined
}

export function readHostRoute(route: { params: RouteParamsGeneric; query: LocationQuery }): HostRoute {
  const idText = first(route.params.id)
  const keyText = first(route.params.key)
  return {
    id: idText !== undefined && /^\d+$/.test(idText) ? Number.parseInt(idText, 10) : undefined,
    key: keyText === undefined ? undefined : decodeRouteKey(keyText),
    db: first(route.query.db),
  }
}

export function useHostRoute(): ComputedRef<HostRoute> {
  const route = useRoute()
  return computed(() => readHostRoute(route))
}

// Path of the value view for `key` in the host tab `id`; pass the current
// query along with it so `db` is kept.
export function keyPath(id: number | string, type: KeyViewType, key: ExactValue): string {
  return `/tab/${id}/main/database/${type}/${encodeRouteKey(key)}`
}
