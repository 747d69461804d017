// The bridge in the browser mode: `request` PING sent from the page through
// its own bridge module (WebSocket to `keyvale --serve`) and back, against
// the same request run in process (bench's inprocess_request), interleaved
// in rounds against one loopback redis-server. Also a bare command
// (`app_version`) through the bridge, which is what the bridge alone costs,
// and a bare WebSocket echo from the same page: a message to a server that
// only sends it back (written here on Node's sockets, the page's policy on
// connections lifted for it), which no bridge over a WebSocket can go below.
//
// Run: node bench/bridge/bridge.mjs   (KEYVALE_BIN, INPROCESS_BIN, ROUNDS)
// Last lines: `bridge/inprocess = R page=… us inprocess=… us bare=… us echo=… us (browser)`,
// then `bridge/(echo+inprocess) = R` (goal R ≤ 1.5)
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { createServer } from 'node:http'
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

// A WebSocket server on loopback that sends every text message back as it
// came, answering within the same turn of Node's loop.
async function startEcho() {
  const server = createServer((req, res) => res.writeHead(426).end())
  server.on('upgrade', (req, socket) => {
    const accept = createHash('sha1')
      .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
      .digest('base64')
    socket.setNoDelay(true)
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    )
    let pending = Buffer.alloc(0)
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk])
      for (;;) {
        if (pending.length < 2) return
        const opcode = pending[0] & 0x0f
        let length = pending[1] & 0x7f
        let at = 2
        if (length === 126) {
          if (pending.length < 4) return
          length = pending.readUInt16BE(2)
          at = 4
        } else if (length === 127) {
          if (pending.length < 10) return
          length = Number(pending.readBigUInt64BE(2))
          at = 10
        }
        if (pending.length < at + 4 + length) return
        const mask = pending.subarray(at, at + 4)
        const payload = Buffer.from(pending.subarray(at + 4, at + 4 + length))
        pending = pending.subarray(at + 4 + length)
        for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3]
        if (opcode === 8) return socket.end()
        if (opcode !== 1) continue
        const head =
          payload.length < 126
            ? Buffer.from([0x81, payload.length])
            : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 0xff])
        socket.write(Buffer.concat([head, payload]))
      }
    })
    socket.on('error', () => {})
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { url: `ws://127.0.0.1:${server.address().port}/`, stop: () => server.close() }
}

const redis = await startRedis()
const keyvale = await startKeyvale()
const echo = await startEcho()
const context = await launchBrowser()
try {
  const page = await context.newPage()
  // The page may only connect to its own server; the echo is another one.
  await (await context.newCDPSession(page)).send('Page.setBypassCSP', { enabled: true })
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
  // The same sequence of messages over a WebSocket of the page's own to the
  // echo server, each the size of a `request` call.
  const echoRound = (text) =>
    frame.evaluate(
      async ([url, text, n]) => {
        const socket = new WebSocket(url)
        await new Promise((resolve, reject) => {
          socket.onopen = resolve
          socket.onerror = () => reject(new Error('the echo server cannot be reached'))
        })
        let answer = null
        socket.onmessage = (m) => answer?.(m.data)
        const once = () => new Promise((resolve) => (answer = resolve))
        const first = once()
        socket.send(text)
        await first
        const t = performance.now()
        for (let i = 0; i < n; i++) {
          const back = once()
          socket.send(text)
          if ((await back) !== text) throw new Error('the echo changed the message')
        }
        const us = ((performance.now() - t) * 1000) / n
        socket.close()
        return us
      },
      [echo.url, text, PER_ROUND],
    )
  const inprocessRound = () =>
    Number(execFileSync(INPROCESS_BIN, [String(redis.port), '1', String(PER_ROUND)], { encoding: 'utf8' }).trim())

  const request = { path: '/cmd', connectionInfo, data: '["ping"]' }
  const pageTimes = []
  const inTimes = []
  const bareTimes = []
  const echoTimes = []
  const callText = JSON.stringify({ id: 1, cmd: 'request', args: request })
  console.log(`bridge (browser): ${ROUNDS} rounds of ${PER_ROUND} PINGs each way, mean µs per request of each round`)
  for (let round = -1; round < ROUNDS; round++) {
    const inproc = inprocessRound()
    const through = await pageRound('request', request)
    const bare = await pageRound('app_version', {})
    const echoed = await echoRound(callText)
    if (round < 0) continue
    inTimes.push(inproc)
    pageTimes.push(through)
    bareTimes.push(bare)
    echoTimes.push(echoed)
    console.log(
      `  round ${String(round + 1).padStart(2)}  in process ${inproc.toFixed(1).padStart(6)} µs` +
        `  through the bridge ${through.toFixed(1).padStart(7)} µs  (a bare command ${bare.toFixed(1).padStart(6)} µs,` +
        ` a WebSocket echo ${echoed.toFixed(1).padStart(6)} µs)`,
    )
  }
  const pg = median(pageTimes)
  const inp = median(inTimes)
  const ec = median(echoTimes)
  console.log(
    `bridge/inprocess = ${(pg / inp).toFixed(2)} page=${pg.toFixed(1)} us inprocess=${inp.toFixed(1)} us` +
      ` bare=${median(bareTimes).toFixed(1)} us echo=${ec.toFixed(1)} us (browser)`,
  )
  console.log(`bridge/(echo+inprocess) = ${(pg / (ec + inp)).toFixed(2)}`)
} finally {
  echo.stop()
  await context.close()
  await keyvale.stop()
  await redis.stop()
}
