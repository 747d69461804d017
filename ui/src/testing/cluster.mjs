// A Redis Cluster and a Sentinel-managed master for tests and benchmarks,
// from Debian's redis-server and redis-cli, on free loopback ports, nothing
// saved. Plain JavaScript, shared like redis.mjs.
//
//   startCluster({ masters: 3 })  masters joined by redis-cli --cluster create,
//                                 slots spread evenly, no replicas
//   startSentinel()               a master, one replica and three sentinels
//                                 watching it under the name "keyvale-master"
import { execFile } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { freePort } from './processes.mjs'
import { rawCommand, startRedis } from './redis.mjs'

const run = promisify(execFile)

async function until(fn, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs
  for (;;) {
    try {
      if (await fn()) return
    } catch {
      // not yet
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

async function stopAll(nodes) {
  for (const n of nodes.reverse()) await n.stop()
}

export async function startCluster({ masters = 3 } = {}) {
  const nodes = []
  try {
    for (let i = 0; i < masters; i++) {
      // The bus port is chosen free too, not the port plus 10000.
      const bus = await freePort()
      nodes.push(
        await startRedis({
          args: ['--cluster-enabled', 'yes', '--cluster-config-file', 'nodes.conf', '--cluster-port', String(bus), '--cluster-node-timeout', '5000'],
          what: 'cluster node',
        }),
      )
    }
    const addresses = nodes.map((n) => `127.0.0.1:${n.port}`)
    await run('redis-cli', ['--cluster', 'create', ...addresses, '--cluster-replicas', '0', '--cluster-yes'], { timeout: 30000 })
    // Every node must know the whole map before a client can trust one.
    for (const n of nodes) {
      await until(async () => String(await rawCommand(n.port, 'cluster', 'info')).includes('cluster_state:ok'), 'the cluster to agree')
    }
  } catch (err) {
    await stopAll(nodes)
    throw err
  }
  return {
    host: '127.0.0.1',
    ports: nodes.map((n) => n.port),
    stop: () => stopAll([...nodes]),
  }
}

export const SENTINEL_MASTER = 'keyvale-master'

export async function startSentinel({ sentinels = 3 } = {}) {
  const nodes = []
  try {
    const master = await startRedis({ what: 'sentinel master' })
    nodes.push(master)
    const replica = await startRedis({ args: ['--replicaof', '127.0.0.1', String(master.port)], what: 'replica' })
    nodes.push(replica)
    await until(async () => String(await rawCommand(replica.port, 'info', 'replication')).includes('master_link_status:up'), 'the replica to sync')
    const watching = []
    for (let i = 0; i < sentinels; i++) {
      const s = await startRedis({
        config: (port, dir) => {
          const conf = join(dir, 'sentinel.conf')
          writeFileSync(
            conf,
            [
              `port ${port}`,
              'bind 127.0.0.1',
              `dir ${dir}`,
              `sentinel monitor ${SENTINEL_MASTER} 127.0.0.1 ${master.port} 2`,
              `sentinel down-after-milliseconds ${SENTINEL_MASTER} 2000`,
              `sentinel failover-timeout ${SENTINEL_MASTER} 10000`,
              '',
            ].join('\n'),
          )
          return conf
        },
        args: ['--sentinel'],
        what: 'sentinel',
        pattern: /Sentinel ID is|monitor master/,
      })
      nodes.push(s)
      watching.push(s.port)
    }
    for (const port of watching) {
      await until(async () => {
        const reply = await rawCommand(port, 'sentinel', 'get-master-addr-by-name', SENTINEL_MASTER)
        return Array.isArray(reply) && String(reply[1]) === String(master.port)
      }, 'the sentinels to watch the master')
    }
    return {
      host: '127.0.0.1',
      masterPort: master.port,
      replicaPort: replica.port,
      sentinelPorts: watching,
      stop: () => stopAll([...nodes]),
    }
  } catch (err) {
    await stopAll(nodes)
    throw err
  }
}
