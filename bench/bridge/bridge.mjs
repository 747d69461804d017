// The bridge in the browser mode: `request` PING sent from the page through
// its own bridge module (WebSocket to `keyvale --serve`) and back, against
// the same request run in process (bench's inprocess_request), interleaved
// in rounds against one loopback redis-server. Also a bare command
// (`app_version`) through the bridge, which is what the bridge alone costs.
//
// Run: node bench/bridge/bridge.mjs   (KEYVALE_BIN, INPROCESS_BIN, ROUNDS)
// Last line: `bridge/inprocess = R page=… us inprocess=… us bare=… us (browser)`
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { launchBrowser, loadBridge, openKeyvale } from '../../tests/e2e/harness/browser.mjs'
import { startKeyvale } from '../../tests/e2e/harness/keyvale.mjs'
import { ROOT } from '../../tests/e2e/harness/paths.mjs'
import { startRedis } from '../../ui/src/testing/redis.mjs'

const ROUNDS = Number(process.env.ROUNDS || 10)
const PER_ROUND = 200
const INPROCESS_BIN = process.env.INPROCESS_BIN || join(ROOT, 'build-bench', 'bench', 'inprocess_request')

const median = (v) => {
  const s = [...v].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

const redis = await startRedis()
const keyvale = await startKeyvale()
const context = await launchBrowser()
try {
  const page = await context.newPage()
  const frame = await openKeyvale(page, keyvale)
  await loadBridge(frame)
  const connectionInfo = redis.connectionInfo()
  // Sequential calls from inside the page, timed there: the mean µs of a round.
  const pageRound = (cmd, args) =>
    frame.evaluate(
      async ([cmd, args, n]) => {
        const bridge = window.__keyvaleE2eBridge
        const t = performance.now()
        for (let i = 0; i < n; i++) {
          const v = await bridge.invoke(cmd, args)
          if (cmd === 'request' && JSON.parse(v).data !== 'PONG') throw new Error(`bad reply ${v}`)
        }
        return ((performance.now() - t) * 1000) / n
      },
      [cmd, args, PER_ROUND],
    )
  const inprocessRound = () =>
    Number(execFileSync(INPROCESS_BIN, [String(redis.port), '1', String(PER_ROUND)], { encoding: 'utf8' }).trim())

  const request = { path: '/cmd', connectionInfo, data: '["ping"]' }
  const pageTimes = []
  const inTimes = []
  const bareTimes = []
  console.log(`bridge (browser): ${ROUNDS} rounds of ${PER_ROUND} PINGs each way, mean µs per request of each round`)
  for (let round = -1; round < ROUNDS; round++) {
    const inproc = inprocessRound()
    const through = await pageRound('request', request)
    const bare = await pageRound('app_version', {})
    if (round < 0) continue
    inTimes.push(inproc)
    pageTimes.push(through)
    bareTimes.push(bare)
    console.log(
      `  round ${String(round + 1).padStart(2)}  in process ${inproc.toFixed(1).padStart(6)} µs` +
        `  through the bridge ${through.toFixed(1).padStart(7)} µs  (a bare command ${bare.toFixed(1).padStart(6)} µs)`,
    )
  }
  const pg = median(pageTimes)
  const inp = median(inTimes)
  console.log(
    `bridge/inprocess = ${(pg / inp).toFixed(2)} page=${pg.toFixed(1)} us inprocess=${inp.toFixed(1)} us` +
      ` bare=${median(bareTimes).toFixed(1)} us (browser)`,
  )
} finally {
  await context.close()
  await keyvale.stop()
  await redis.stop()
}
