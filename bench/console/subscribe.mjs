// A live stream under load, end to end: a host tab's console in Debian's
// Chromium subscribed to a channel through `keyvale --serve`, and
// `redis-cli SUBSCRIBE` on the same channel of the same redis-server, while
// another client publishes 100,000 messages as fast as the server takes
// them (one pipelined burst). Times each subscriber from the first PUBLISH until its last message
// is in (for the console: until its count says so), checks that the console
// got every message in order and dropped none, and gives messages per
// second for both.
//
// Run: node bench/console/subscribe.mjs   (see README.md)
// Environment: KEYVALE_BIN (default build/keyvale), CHROMIUM, MESSAGES
// (default 100000).
import { spawn } from 'node:child_process'
import { connect } from 'node:net'
import { launchBrowser, openKeyvale } from '../../tests/e2e/harness/browser.mjs'
import { startKeyvale } from '../../tests/e2e/harness/keyvale.mjs'
import { saveAndConnect, until } from '../../tests/e2e/harness/steps.mjs'
import { respClient, startRedis } from '../../ui/src/testing/redis.mjs'

const MESSAGES = Number(process.env.MESSAGES || 100_000)
const now = () => performance.timeOrigin + performance.now()

const redis = await startRedis()
const keyvale = await startKeyvale()
const browser = await launchBrowser()
const publisher = respClient(redis.port)
let cli
try {
  await publisher.ready
  const page = await browser.newPage()
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: keyvale.origin })
  const main = await openKeyvale(page, keyvale)
  const tab = await saveAndConnect(page, main, { name: 'bench', port: redis.port })
  await tab.locator('[data-tab=console] > .n-icon').click()
  await tab.locator('[data-view=console]').waitFor()
  await until(async () => (await tab.locator('[data-field=prompt]').innerText()).includes(String(redis.port)), { what: 'the prompt' })
  const input = tab.locator('[data-field=console-input]')
  await input.fill('SUBSCRIBE bench')
  await input.press('Enter')
  await tab.locator('[data-field=stream-info]').waitFor()
  // The moment the console's count first reads every message and the
  // subscription's own reply.
  await tab.evaluate((total) => {
    const w = window
    w.__bench = { done: 0, dropped: 0 }
    const check = () => {
      const info = document.querySelector('[data-field=stream-info]')
      const [received, dropped] = (info?.textContent.match(/\d+/g) ?? []).map(Number)
      if (w.__bench.done === 0 && received + dropped >= total) w.__bench = { done: performance.timeOrigin + performance.now(), dropped }
    }
    new MutationObserver(check).observe(document.querySelector('[data-view=console]'), { subtree: true, childList: true, characterData: true })
  }, MESSAGES + 1)

  // redis-cli on the same channel: each message is three lines, the payload last.
  cli = spawn('redis-cli', ['-p', String(redis.port), 'SUBSCRIBE', 'bench'], { stdio: ['ignore', 'pipe', 'inherit'] })
  const cliState = { next: 0, inOrder: true, done: 0 }
  let rest = ''
  cli.stdout.setEncoding('utf8')
  cli.stdout.on('data', (chunk) => {
    const lines = (rest + chunk).split('\n')
    rest = lines.pop()
    for (const line of lines) {
      const m = /^m(\d+)$/.exec(line)
      if (!m) continue
      if (Number(m[1]) !== cliState.next) cliState.inOrder = false
      cliState.next++
      if (cliState.next === MESSAGES) cliState.done = now()
    }
  })
  await until(async () => (await publisher.call('pubsub', 'numsub', 'bench'))[1] === 2, { what: 'both subscribers' })

  // All the PUBLISH commands in one pipelined burst on a socket of their
  // own, as fast as the server takes them.
  const burst = []
  for (let i = 0; i < MESSAGES; i++) {
    const payload = `m${i}`
    burst.push(`*3\r\n$7\r\npublish\r\n$5\r\nbench\r\n$${payload.length}\r\n${payload}\r\n`)
  }
  const sock = connect(redis.port, '127.0.0.1')
  await new Promise((r) => sock.once('connect', r))
  let replies = 0
  const allAnswered = new Promise((resolve) => {
    sock.on('data', (chunk) => {
      for (let at = chunk.indexOf(10); at >= 0; at = chunk.indexOf(10, at + 1)) replies++
      if (replies >= MESSAGES) resolve()
    })
  })
  const start = now()
  sock.write(burst.join(''))
  await allAnswered
  const published = now()
  sock.destroy()
  await until(() => cliState.done !== 0, { timeout: 120000, what: "redis-cli's last message" })
  await until(() => tab.evaluate(() => window.__bench.done !== 0), { timeout: 120000, interval: 100, what: "the console's last message" })
  const console_ = await tab.evaluate(() => window.__bench)

  // Every message the console shows, copied out, in the order it shows them.
  await tab.locator('[data-action=copy-all]').click()
  const copied = await tab.evaluate(() => navigator.clipboard.readText())
  const payloads = copied.split('\n').filter((l) => l.includes('  message  "bench"  ')).map((l) => /"m(\d+)"$/.exec(l)?.[1])
  const inOrder = payloads.length === MESSAGES && payloads.every((p, i) => Number(p) === i)
  await tab.locator('[data-action=stop]').click()

  const rate = (at) => MESSAGES / ((at - start) / 1000)
  const streamRate = rate(console_.done)
  const cliRate = rate(cliState.done)
  console.log(`published ${MESSAGES} messages in ${(published - start).toFixed(0)} ms`)
  console.log(`console: all in ${(console_.done - start).toFixed(0)} ms, ${payloads.length} shown, dropped ${console_.dropped}, in order: ${inOrder}`)
  console.log(`redis-cli: all in ${(cliState.done - start).toFixed(0)} ms, in order: ${cliState.inOrder}`)
  console.log(
    `subscribe_stream/redis_cli = ${(streamRate / cliRate).toFixed(2)} stream=${streamRate.toFixed(0)} msg/s ` +
      `redis_cli=${cliRate.toFixed(0)} msg/s dropped=${console_.dropped} in_order=${inOrder ? 'yes' : 'no'}`,
  )
} finally {
  cli?.kill()
  publisher.close()
  await browser.close()
  await keyvale.stop()
  await redis.stop()
}
