// The key tree of a Redis Cluster host: one SCAN walk per master, the masters
// one after another, seen by the key lists as one walk with one cursor.
//
// SCAN is not routed by the core (it has no key); each master is asked with
// its own description. The list's cursor names the master being walked and
// that master's own cursor: "0" is the start (the first master, from 0) and,
// once a walk has begun, "<master index>-<cursor>". A master's walk that
// comes back to 0 hands over to the next master from 0; the last one's ends
// the list with "0". So Load more goes on across masters, Refresh starts over
// from the first one, and Load all's check for a cursor that comes back holds
// per master.
//
// The masters are learned anew each time a walk starts ("0"), so a tree
// refreshed after a resharding or a failover follows it. DBSIZE is the sum of
// the masters' sizes (Load all counts keys loaded of it). Every other command
// goes to the cluster, which routes it by its key.
import type { ExactOptions, ExactRequest, ExactValue } from '@/app/exact'
import { replyNumber, readScanReply } from '@/app/replies'
import { learnNodes, mastersOf } from '@/app/clusterNodes'
import type { NodeAddress } from '@/app/nodeConnection'

export interface MasterCursor {
  master: number
  cursor: string
}

export function readCursor(text: string): MasterCursor | undefined {
  if (text === '0') return { master: 0, cursor: '0' }
  const m = /^(\d+)-(\d+)$/.exec(text)
  return m ? { master: Number(m[1]), cursor: m[2] } : undefined
}

// The list's next cursor after master `master` answered `next`, of `count`.
export function nextCursor(master: number, next: string, count: number): string {
  if (next !== '0') return `${master}-${next}`
  return master + 1 < count ? `${master + 1}-0` : '0'
}

export interface ClusterScanDeps {
  // The cluster's description, or one node's with `options.node`.
  exact: ExactRequest
  // The masters, learned from the seeds; undefined when none answered.
  masters: () => Promise<NodeAddress[] | undefined>
}

export function clusterKeyCalls(deps: ClusterScanDeps): ExactRequest {
  let masters: NodeAddress[] | undefined

  async function known(fresh: boolean): Promise<NodeAddress[] | undefined> {
    if (fresh || masters === undefined) masters = await deps.masters()
    return masters
  }

  async function scan(args: readonly ExactValue[], options: ExactOptions): Promise<unknown> {
    const at = typeof args[1] === 'string' ? readCursor(args[1]) : undefined
    if (at === undefined) return deps.exact(args, options)
    const list = await known(args[1] === '0')
    if (list === undefined || list.length === 0) return undefined
    // A cursor of an earlier map that no longer fits: the walk has ended.
    if (at.master >= list.length) return ['0', []]
    const reply = await deps.exact(['scan', at.cursor, ...args.slice(2)], { ...options, node: list[at.master] })
    const read = readScanReply(reply)
    if (read === undefined) return reply
    return [nextCursor(at.master, read.cursor, list.length), read.values]
  }

  async function size(options: ExactOptions): Promise<unknown> {
    const list = await known(false)
    if (list === undefined || list.length === 0) return undefined
    const sizes = await Promise.all(list.map((node) => deps.exact(['dbsize'], { ...options, node })))
    let total = 0
    for (const s of sizes) {
      const n = replyNumber(s)
      if (n === undefined) return undefined
      total += n
    }
    return total
  }

  return (args, options = {}) => {
    const name = typeof args[0] === 'string' ? args[0].toLowerCase() : ''
    if (name === 'scan') return scan(args, options)
    if (name === 'dbsize' && args.length === 1) return size(options)
    return deps.exact(args, options)
  }
}

export interface ClusterSeeds {
  seeds: NodeAddress[]
  tls: boolean
}

// The key tree's calls for the tab's host: as they are for a single server,
// across the masters for a cluster. Whether the host is a cluster is read at
// each call, as every request reads its host afresh.
export function hostKeyCalls(exact: ExactRequest, cluster: () => Promise<ClusterSeeds | undefined>): ExactRequest {
  let seeds: ClusterSeeds = { seeds: [], tls: false }
  const across = clusterKeyCalls({
    exact,
    masters: async () => {
      const nodes = await learnNodes(exact, seeds.seeds, seeds.tls)
      return nodes && mastersOf(nodes)
    },
  })
  return async (args, options) => {
    const host = await cluster()
    if (host === undefined) return exact(args, options)
    seeds = host
    return across(args, options)
  }
}
