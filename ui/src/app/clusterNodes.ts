// The nodes of a Redis Cluster as the page needs them: every master (the key
// tree scans each in turn) and every replica (the status page's picker), with
// its role and slot ranges.
//
// They are learned from one seed at a time, asked with that seed's own
// description: CLUSTER SHARDS, or CLUSTER SLOTS from a server too old to know
// it. The first seed that answers gives the map; a seed that can't be reached
// is passed over quietly while another one remains to try.
import type { ExactRequest } from './exact'
import type { NodeAddress } from './nodeConnection'
import { replyNumber } from './replies'

export type NodeRole = 'master' | 'replica'

export interface ClusterNode extends NodeAddress {
  role: NodeRole
  // Inclusive slot ranges served by the node's shard, in the server's order.
  slots: [number, number][]
}

// A reply's map, in either protocol's form: a flat [k, v, …] array (RESP2)
// or {"map": [k, v, …]}.
function fieldsOf(reply: unknown): Map<string, unknown> | undefined {
  const flat: unknown =
    Array.isArray(reply) ? reply : typeof reply === 'object' && reply !== null ? (reply as { map?: unknown }).map : undefined
  if (!Array.isArray(flat) || flat.length % 2 !== 0) return undefined
  const out = new Map<string, unknown>()
  for (let i = 0; i < flat.length; i += 2) {
    const key: unknown = flat[i]
    if (typeof key === 'string') out.set(key, flat[i + 1])
  }
  return out
}

function portText(value: unknown): string | undefined {
  const n = replyNumber(value)
  return n !== undefined && Number.isSafeInteger(n) && n > 0 && n <= 65535 ? String(n) : undefined
}

function addressText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' && value !== '?' ? value : undefined
}

function slotPairs(values: unknown[]): [number, number][] | undefined {
  const out: [number, number][] = []
  for (let i = 0; i + 1 < values.length; i += 2) {
    const start = replyNumber(values[i])
    const end = replyNumber(values[i + 1])
    if (start === undefined || end === undefined) return undefined
    out.push([start, end])
  }
  return out
}

// CLUSTER SHARDS: per shard {slots: [start, end, …], nodes: [{ip, endpoint,
// port, tls-port, role, health, …}]}. With `tls`, a node's TLS port is the
// one to use when it announces one. Nodes that are failed or have no usable
// address are left out.
export function readShards(reply: unknown, tls = false): ClusterNode[] | undefined {
  if (!Array.isArray(reply)) return undefined
  const nodes: ClusterNode[] = []
  for (const shard of reply) {
    const fields = fieldsOf(shard)
    const slotList = fields?.get('slots')
    const members = fields?.get('nodes')
    if (!Array.isArray(slotList) || !Array.isArray(members)) return undefined
    const slots = slotPairs(slotList)
    if (!slots) return undefined
    for (const member of members) {
      const node = fieldsOf(member)
      if (!node) return undefined
      const host = addressText(node.get('endpoint')) ?? addressText(node.get('ip'))
      const port = (tls ? portText(node.get('tls-port')) : undefined) ?? portText(node.get('port'))
      const role = node.get('role')
      if (host === undefined || port === undefined || node.get('health') === 'fail') continue
      if (role !== 'master' && role !== 'replica') continue
      nodes.push({ host, port, role, slots: slots.map(([a, b]) => [a, b]) })
    }
  }
  return nodes
}

// CLUSTER SLOTS: per slot range [start, end, [ip, port, id, …] (the master),
// [ip, port, id, …] (each replica)]. A node serving several ranges is one
// node with all of them.
export function readSlots(reply: unknown): ClusterNode[] | undefined {
  if (!Array.isArray(reply)) return undefined
  const byAddress = new Map<string, ClusterNode>()
  for (const range of reply) {
    if (!Array.isArray(range) || range.length < 3) return undefined
    const start = replyNumber(range[0])
    const end = replyNumber(range[1])
    if (start === undefined || end === undefined) return undefined
    for (let i = 2; i < range.length; i++) {
      const member: unknown = range[i]
      if (!Array.isArray(member)) return undefined
      const host = addressText(member[0])
      const port = portText(member[1])
      if (host === undefined || port === undefined) continue
      const key = `${host}\n${port}`
      let node = byAddress.get(key)
      if (!node) {
        node = { host, port, role: i === 2 ? 'master' : 'replica', slots: [] }
        byAddress.set(key, node)
      }
      node.slots.push([start, end])
    }
  }
  return [...byAddress.values()]
}

export function mastersOf(nodes: readonly ClusterNode[]): ClusterNode[] {
  return nodes.filter((n) => n.role === 'master' && n.slots.length > 0)
}

// "0-5460, 10923-16383".
export function slotText(slots: readonly [number, number][]): string {
  return slots.map(([a, b]) => (a === b ? String(a) : `${a}-${b}`)).join(', ')
}

// Masters first, then replicas, each by the first slot they serve: the
// order the map reads in, whatever order the server listed its shards.
export function inSlotOrder(nodes: readonly ClusterNode[]): ClusterNode[] {
  const first = (n: ClusterNode) => n.slots[0]?.[0] ?? Number.MAX_SAFE_INTEGER
  const rank = (n: ClusterNode) => (n.role === 'master' ? 0 : 1)
  return [...nodes].sort((a, b) => rank(a) - rank(b) || first(a) - first(b))
}

// Asks the seeds in turn for the cluster's nodes; undefined when none
// answered with a map (the last seed's failure has been shown).
export async function learnNodes(exact: ExactRequest, seeds: readonly NodeAddress[], tls = false): Promise<ClusterNode[] | undefined> {
  for (let i = 0; i < seeds.length; i++) {
    const node = seeds[i]
    const quiet = i < seeds.length - 1
    const shards = await exact(['CLUSTER', 'SHARDS'], { node, quiet: true })
    const fromShards = shards === undefined ? undefined : readShards(shards, tls)
    if (fromShards && fromShards.length > 0) return inSlotOrder(fromShards)
    const slots = await exact(['CLUSTER', 'SLOTS'], { node, quiet })
    const fromSlots = slots === undefined ? undefined : readSlots(slots)
    if (fromSlots && fromSlots.length > 0) return inSlotOrder(fromSlots)
  }
  return undefined
}
