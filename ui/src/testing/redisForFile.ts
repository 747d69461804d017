// The redis-server of one test file: started before its tests, stopped after
// them, and with `flush` emptied before each test. Call it at the top of the
// file; the server it answers is usable inside the tests and hooks.
import { afterAll, beforeAll, beforeEach } from 'vitest'
import { startRedis, type RedisServer } from './redis.mjs'

export function redisForFile({ args, flush = false }: { args?: string[]; flush?: boolean } = {}): RedisServer {
  let server: RedisServer | undefined
  const live = (): RedisServer => {
    if (server === undefined) throw new Error('the redis-server of this file has not started')
    return server
  }
  beforeAll(async () => {
    server = await startRedis({ args })
  }, 20_000)
  afterAll(async () => {
    await server?.stop()
  })
  if (flush) {
    beforeEach(async () => {
      await live().exact(['flushall'])
    })
  }
  return {
    get port() {
      return live().port
    },
    get host() {
      return live().host
    },
    exact: (args) => live().exact(args),
    command: (...args) => live().command(...args),
    stop: () => live().stop(),
  }
}
