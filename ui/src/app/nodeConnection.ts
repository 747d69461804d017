// The connection description of one node of a Redis Cluster host.
//
// Only "/exact" and "/console" take a cluster's description (the core then
// routes each keyed command by its slot). Whatever the page asks of one node
// in particular (SCAN, DBSIZE, INFO, the cluster's own map, a test of a seed)
// goes with a description of that node alone: node 0's authentication, TLS
// and SSH (the ones every node of the cluster uses), that node's address,
// database 0 (a cluster has no other), and `cluster` false.
import type { ConnectionImpl, ConnectionInfo } from './types'

export interface NodeAddress {
  host: string
  port: string
}

export interface ClusterHost {
  id?: number | null
  name: string
  node: ConnectionImpl['node']
}

export function singleNodeConnection(host: ClusterHost, at: NodeAddress): ConnectionImpl {
  const first = host.node[0]
  const node: ConnectionInfo = { host: at.host, port: at.port, db: '', username: first?.username ?? '', password: first?.password ?? '' }
  if (first?.tls) node.tls = { ...first.tls }
  if (first?.ssh) node.ssh = { ...first.ssh }
  const description: ConnectionImpl = { name: host.name, node: [node], cluster: false }
  if (host.id !== undefined && host.id !== null) description.id = host.id
  return description
}

// The seeds a cluster host was saved with, in order.
export function seedsOf(host: ClusterHost): NodeAddress[] {
  return host.node.map((n) => ({ host: n.host, port: n.port }))
}
