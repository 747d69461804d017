// The key tree of a Redis Cluster host: one SCAN walk per master, the masters
// one after another, seen by the key lists as one walk with one cursor.
//
// SCAN is not routed by the core (it has no key); each master is asked with
// its own description. The list's cursor names the master being walked and
// that master's own cursor in one decimal number, as a server's cursor is
// (the key lists read it so): cursor × masters + master index. "0" is the
// start, the first master from 0. A master's walk that comes back to 0 hands
// over to the next master from 0; the last one's ends the list with "0". So
// Load more goes on across masters, Refresh starts over from the first one,
// and Load all's check for a cursor that comes back holds per master.
//
// The masters are learned anew each time a walk starts ("0"), and only then,
// so the numbers of one walk always count the same masters; a tree refreshed
// after a resharding or a failover follows it. DBSIZE is the sum of
// the masters' sizes (Load all counts keys loaded of it). A DEL of several
// keys (a pattern's batch) goes as one DEL per key, since its keys lie in
// many slots. Every other command goes to the cluster, which routes it by
// its key.
import type { ExactOptions, ExactRequest, ExactValue } from '@/app/exact'
import { replyNumber, readScanReply } from '@/app/replies'
import { learnNodes, mastersOf } from '@/app/clusterNodes'
import type { NodeAddress } from '@/app/nodeConnection'

const DELETES_AT_ONCE = 8

export interface MasterCursor {
  master: number
  cursor: string
}

// The list's cursor `text` over `count` masters; undefined when it is no
// cursor.
export function readCursor(text: string, count: number): MasterCursor | undefined {
  if (!/^\d+$/.test(text) || count < 1) return undefined
  const n = BigInt(text)
  const masters = BigInt(count)
  return { master: Number(n % masters), cursor: String(n / masters) }
}

// The list's next cursor after master `master` answered `next`, of `count`.
export function nextCursor(master: number, next: string, count: number): string {
  if (next !== '0') return String(BigInt(next) * BigInt(count) + BigInt(master))
  return master + 1 < count ? String(master + 1) : '0'
}

// The COUNT a SCAN asks for (Redis's default, 10, when none).
function countOf(args: readonly ExactValue[]): number {
  for (let i = 2; i + 1 < args.length; i++) {
    const word = args[i]
    if (typeof word === 'string' && word.toLowerCase() === 'count') {
      const n = Number(args[i + 1])
      return Number.isSafeInteger(n) && n > 0 ? n : 10
    }
  }
  return 10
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
    const cursor = args[1]
    if (typeof cursor !== 'string' || !/^\d+$/.test(cursor)) return deps.exact(args, options)
    const list = await known(cursor === '0')
    if (list === undefined || list.length === 0) return undefined
    const at = readCursor(cursor, list.length)
    if (at === undefined) return undefined
    // A master whose walk ends before the batch is full hands over at once:
    // small masters fill one batch together, as one server's keys would.
    const wanted = countOf(args)
    const keys: unknown[] = []
    let { master, cursor: from } = at
    for (;;) {
      const reply = await deps.exact(['scan', from, ...args.slice(2)], { ...options, node: list[master] })
      const read = readScanReply(reply)
      if (read === undefined) return keys.length === 0 ? reply : undefined
      for (const key of read.values) keys.push(key)
      const next = nextCursor(master, read.cursor, list.length)
      if (read.cursor !== '0' || next === '0' || keys.length >= wanted) return [next, keys]
      master++
      from = '0'
    }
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

  // One DEL per key, a few at a time; the number deleted, or undefined once
  // one fails (its notice is shown; the keys deleted until then stay so).
  async function deleteEach(name: string, keys: readonly ExactValue[], options: ExactOptions): Promise<unknown> {
    let deleted = 0
    let failed = false
    let next = 0
    const worker = async () => {
      while (!failed && next < keys.length) {
        const key = keys[next++]
        const n = replyNumber(await deps.exact([name, key], options))
        if (n === undefined) failed = true
        else deleted += n
      }
    }
    await Promise.all(Array.from({ length: Math.min(DELETES_AT_ONCE, keys.length) }, worker))
    return failed ? undefined : deleted
  }

  return (args, options = {}) => {
    const name = typeof args[0] === 'string' ? args[0].toLowerCase() : ''
    if (name === 'scan') return scan(args, options)
    if (name === 'dbsize' && args.length === 1) return size(options)
    if ((name === 'del' || name === 'unlink') && args.length > 2) return deleteEach(args[0] as string, args.slice(1), options)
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
