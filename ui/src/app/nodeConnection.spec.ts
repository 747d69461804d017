import { describe, expect, it } from 'vitest'
import { singleNodeConnection } from './nodeConnection'
import { describeFor, type SavedHost } from './request'
import { readShards, readSlots } from './clusterNodes'

const tls = { ca: 'CA', cert: '', key: '', passphrase: '', servername: 'redis.internal', verify: true }
const ssh = { host: 'bastion', port: '22', username: 'u', password: 'p', key: '', passphrase: '' }
const cluster: SavedHost = {
  id: 4,
  name: 'c',
  cluster: true,
  node: [
    { host: 'seed1', port: '7000', db: '0', username: 'app', password: 'pw', tls, ssh },
    { host: 'seed2', port: '7001', db: '', username: '', password: '' },
  ],
}

describe('a description of one node of a cluster', () => {
  it("carries node 0's sign-in, TLS and SSH, the node's address, and no cluster flag", () => {
    const one = singleNodeConnection(cluster, { host: '10.0.0.3', port: '7002' })
    expect(one).toEqual({
      id: 4,
      name: 'c',
      cluster: false,
      node: [{ host: '10.0.0.3', port: '7002', db: '', username: 'app', password: 'pw', tls, ssh }],
    })
    // A copy: changing it leaves the host as saved.
    one.node[0].tls!.ca = 'other'
    expect(cluster.node[0].tls?.ca).toBe('CA')
  })

  it.each([
    ['/exact', undefined, true, 'seed1'],
    ['/console', undefined, true, 'seed1'],
    ['/cmd', undefined, false, 'seed1'],
    ['/info', undefined, false, 'seed1'],
    ['/status', undefined, false, 'seed1'],
    ['/info', { host: 'n3', port: '7005' }, false, 'n3'],
    ['/exact', { host: 'n3', port: '7005' }, false, 'n3'],
  ])('sends %s (node %j) with cluster %s to %s', (path, at, flag, host) => {
    const d = describeFor(cluster, path, '5', at)
    expect([d.cluster, d.node[0].host]).toEqual([flag, host])
    if (!flag) expect(d.node).toHaveLength(1)
  })

  it('keeps a Sentinel host as it is, with its part', () => {
    const managed: SavedHost = { ...cluster, cluster: false, sentinel: { master: 'm', username: '', password: 's' } }
    const d = describeFor(managed, '/info', '2')
    expect([d.cluster, d.sentinel, d.node.length, d.node[0].db]).toEqual([false, { master: 'm', username: '', password: 's' }, 2, '2'])
  })
})

describe("reading a cluster's map", () => {
  it('reads CLUSTER SHARDS in either protocol, leaving failed nodes out', () => {
    const node = (port: number, role: string, health = 'online') => ['id', 'x', 'port', port, 'ip', '127.0.0.1', 'endpoint', '127.0.0.1', 'role', role, 'health', health]
    const reply = [
      ['slots', [0, 5460], 'nodes', [node(7000, 'master'), node(7003, 'replica'), node(7006, 'replica', 'fail')]],
      { map: ['slots', [5461, 10922, 12000, 12000], 'nodes', [{ map: node(7001, 'master') }]] },
    ]
    expect(readShards(reply)).toEqual([
      { host: '127.0.0.1', port: '7000', role: 'master', slots: [[0, 5460]] },
      { host: '127.0.0.1', port: '7003', role: 'replica', slots: [[0, 5460]] },
      { host: '127.0.0.1', port: '7001', role: 'master', slots: [[5461, 10922], [12000, 12000]] },
    ])
    expect(readShards('ERR')).toBeUndefined()
  })

  it('reads CLUSTER SLOTS, one node per address with all its ranges', () => {
    const reply = [
      [0, 100, ['127.0.0.1', 7000, 'a'], ['127.0.0.1', 7003, 'd']],
      [101, 200, ['127.0.0.1', 7001, 'b']],
      [201, 300, ['127.0.0.1', 7000, 'a']],
    ]
    expect(readSlots(reply)).toEqual([
      { host: '127.0.0.1', port: '7000', role: 'master', slots: [[0, 100], [201, 300]] },
      { host: '127.0.0.1', port: '7003', role: 'replica', slots: [[0, 100]] },
      { host: '127.0.0.1', port: '7001', role: 'master', slots: [[101, 200]] },
    ])
  })
})
