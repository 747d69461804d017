// The console printing a reply of a million lines, end to end: a
// redis-server holding a list of 1,000,000 elements, `keyvale --serve`, and
// a host tab's console in Debian's Chromium. Times LRANGE big 0 -1 from the
// Enter that runs it until the reply's last line is on screen, against the
// same request sent from the same tab through the page's bridge without
// printing (the envelope's text in hand); runs alternate. Watches the page's
// main thread for long tasks while the console prints.
//
// Run: node bench/console/console_print.mjs   (see README.md)
// Environment: KEYVALE_BIN (default build/keyvale), CHROMIUM, ELEMENTS
// (default 1000000), RUNS (default 5, after one warm-up round not counted); PROFILE=1 and TIMELINE=1 add where
// the main thread's time went in the last run (see ../load_all/diagnose.mjs).
import { launchBrowser, loadBridge, openKeyvale } from '../../tests/e2e/harness/browser.mjs'
import { startKeyvale } from '../../tests/e2e/harness/keyvale.mjs'
import { saveAndConnect, until } from '../../tests/e2e/harness/steps.mjs'
import { respClient, startRedis } from '../../ui/src/testing/redis.mjs'
import { startDiagnosis } from '../load_all/diagnose.mjs'

const ELEMENTS = Number(process.env.ELEMENTS || 1_000_000)
const RUNS = Number(process.env.RUNS || 5)

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

const redis = await startRedis()
const keyvale = await startKeyvale()
const browser = await launchBrowser()
const client = respClient(redis.port)
try {
  await client.ready
  // Elements of 9 to 14 bytes, as a list of ids or names would hold.
  const batch = 10_000
  const pending = []
  for (let i = 0; i < ELEMENTS; i += batch) {
    const items = Array.from({ length: Math.min(batch, ELEMENTS - i) }, (_, k) => `element:${i + k}`)
    pending.push(client.call('rpush', 'big', ...items))
    if (pending.length >= 20) await pending.shift()
  }
  await Promise.all(pending)
  console.log(`list of ${await client.call('llen', 'big')} elements`)

  const page = await browser.newPage()
  const main = await openKeyvale(page, keyvale)
  const tab = await saveAndConnect(page, main, { name: 'bench', port: redis.port })
  await tab.locator('[data-tab=console] > .n-icon').click()
  await tab.locator('[data-view=console]').waitFor()
  await until(async () => (await tab.locator('[data-field=prompt]').innerText()).includes(String(redis.port)), { what: 'the prompt' })
  const input = tab.locator('[data-field=console-input]')
  const bridge = await loadBridge(tab)

  const watchLongTasks = () => {
    window.__benchTasks = []
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__benchTasks.push([performance.timeOrigin + e.startTime, e.duration])
    }).observe({ type: 'longtask' })
  }
  await page.evaluate(watchLongTasks)
  await tab.evaluate(watchLongTasks)
  // The Enter that runs the line, and the first moment the last line shows.
  await tab.evaluate((last) => {
    const w = window
    w.__bench = { start: 0, done: 0 }
    const now = () => performance.timeOrigin + performance.now()
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && e.target instanceof HTMLTextAreaElement) w.__bench = { start: now(), done: 0 }
    }, true)
    const output = document.querySelector('[data-part=console-output]')
    new MutationObserver(() => {
      if (w.__bench.start === 0 || w.__bench.done !== 0) return
      for (const line of output.querySelectorAll('.line')) if (line.textContent.startsWith(last)) w.__bench.done = now()
    }).observe(output, { subtree: true, childList: true, characterData: true })
  }, `${ELEMENTS}) "element:${ELEMENTS - 1}"`)

  const printed = []
  const requested = []
  const parsed = []
  let longest = 0
  // Round 0 warms up: the printer's worker starts, the engines compile.
  for (let run = 0; run <= RUNS; run++) {
    // The same request, through the bridge, the reply's text in hand.
    const viaBridge = await tab.evaluate(async (connectionInfo) => {
      const data = JSON.stringify({ command: ['LRANGE', 'big', '0', '-1'], protocol: 2 })
      const start = performance.now()
      const text = await window.__keyvaleE2eBridge.invoke('request', { path: '/console', connectionInfo, data })
      const got = performance.now()
      const reply = JSON.parse(text)
      const length = reply.data.length
      return { request: got - start, parse: performance.now() - got, length, from: performance.timeOrigin + start, to: performance.timeOrigin + got }
    }, redis.connectionInfo())
    await new Promise((r) => setTimeout(r, 300))
    const bridgeTasks = [...(await page.evaluate(() => window.__benchTasks)), ...(await tab.evaluate(() => window.__benchTasks))]
      .filter(([at, ms]) => at + ms > viaBridge.from && at < viaBridge.to)
    const bridgeLongest = Math.max(0, ...bridgeTasks.map(([, ms]) => ms))
    if (viaBridge.length !== ELEMENTS) throw new Error(`the bridge got ${viaBridge.length} elements`)

    await input.press('Control+l')
    await input.fill('LRANGE big 0 -1')
    const diagnose = run === RUNS && (process.env.PROFILE || process.env.TIMELINE)
    const diagnosis = diagnose
      ? await startDiagnosis(await page.context().newCDPSession(page), { profile: !!process.env.PROFILE, timeline: !!process.env.TIMELINE })
      : undefined
    await input.press('Enter')
    await until(() => tab.evaluate(() => window.__bench.done !== 0), { timeout: 300000, interval: 100, what: 'the last line' })
    const { start, done } = await tab.evaluate(() => window.__bench)
    await diagnosis?.report()
    await new Promise((r) => setTimeout(r, 500))
    const tasks = [...(await page.evaluate(() => window.__benchTasks)), ...(await tab.evaluate(() => window.__benchTasks))]
      .filter(([at, ms]) => at + ms > start && at < done)
    const runLongest = Math.max(0, ...tasks.map(([, ms]) => ms))
    if (run > 0) {
      printed.push(done - start)
      requested.push(viaBridge.request)
      parsed.push(viaBridge.request + viaBridge.parse)
      longest = Math.max(longest, runLongest)
    }
    console.log(
      `${run === 0 ? 'warm-up' : `run ${run}`}: printed in ${(done - start).toFixed(0)} ms, longest task ${runLongest.toFixed(0)} ms; ` +
        `the bridge alone ${viaBridge.request.toFixed(0)} ms (${(viaBridge.request + viaBridge.parse).toFixed(0)} ms with JSON.parse), ` +
        `its longest task ${bridgeLongest.toFixed(0)} ms`,
    )
  }
  await bridge.invoke('app_version')
  const request = median(requested)
  console.log(`medians: console ${median(printed).toFixed(0)} ms, request ${request.toFixed(0)} ms, request + JSON.parse ${median(parsed).toFixed(0)} ms`)
  console.log(`console_print/request = ${(median(printed) / request).toFixed(2)} longest_task=${longest.toFixed(0)} ms`)
} finally {
  client.close()
  await browser.close()
  await keyvale.stop()
  await redis.stop()
}
