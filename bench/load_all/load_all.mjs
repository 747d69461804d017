// Load all, end to end: a redis-server holding 1,000,000 keys, `keyvale
// --serve`, and the Data page in Debian's Chromium. Times the key tree's
// Load all from the click that starts it until the count shows every key,
// against a plain SCAN … COUNT 5000 loop over one raw connection to the same
// server; watches the page's main thread for long tasks meanwhile, and
// weighs the page's JS heap before and after.
//
// Run: node bench/load_all/load_all.mjs   (see README.md)
// Environment: KEYVALE_BIN (default build/keyvale), CHROMIUM, KEYS (default
// 1000000); PROFILE=1 and TIMELINE=1 add where the main thread's time went
// (see diagnose.mjs).
import { launchBrowser, loadBridge, openKeyvale } from '../../tests/e2e/harness/browser.mjs'
import { startKeyvale } from '../../tests/e2e/harness/keyvale.mjs'
import { openDataPage, saveAndConnect, until } from '../../tests/e2e/harness/steps.mjs'
import { respClient, startRedis } from '../../ui/src/testing/redis.mjs'
import { benchKeys, loadAllMarks, markLoadAll, median, scanLoop } from './common.mjs'
import { startDiagnosis } from './diagnose.mjs'

const TOTAL = Number(process.env.KEYS || 1_000_000)
const SCAN_RUNS = 3

// The keys written with pipelined MSETs of 1,000 keys, at most 50
// unanswered at a time.
async function fill(client, total) {
  let args = ['mset']
  const inFlight = []
  for (const key of benchKeys(total)) {
    args.push(key, 'v')
    if (args.length === 2001) {
      inFlight.push(client.call(...args))
      args = ['mset']
      if (inFlight.length >= 50) await inFlight.shift()
    }
  }
  if (args.length > 1) inFlight.push(client.call(...args))
  await Promise.all(inFlight)
}

const redis = await startRedis()
const keyvale = await startKeyvale()
const browser = await launchBrowser()
const client = respClient(redis.port)
try {
  await client.ready
  let t = performance.now()
  await fill(client, TOTAL)
  const dbsize = await client.call('dbsize')
  console.log(`filled ${dbsize} keys in ${((performance.now() - t) / 1000).toFixed(1)} s`)
  // Let the server finish growing its table before anything is timed.
  await new Promise((r) => setTimeout(r, 1500))

  const scans = []
  const scan = await scanLoop(client)
  scans.push(scan.ms)
  console.log(`scan loop: ${scan.keys} keys in ${scan.ms.toFixed(0)} ms`)

  const page = await browser.newPage()
  const main = await openKeyvale(page, keyvale)
  const tab = await saveAndConnect(page, main, { name: 'bench', port: redis.port })
  await tab.locator('[data-view=host-info]').waitFor()
  const tree = await openDataPage(tab)
  await tree.locator('[data-action=load-all]').waitFor()
  await until(async () => (await tree.locator('.n-button--loading').count()) === 0, { what: 'the first batch' })
  const firstText = await tree.locator('[data-field=loaded]').innerText()
  const first = Number(firstText.replace(/[^\d]/g, ''))

  const cdp = await page.context().newCDPSession(page)
  async function heap() {
    await cdp.send('HeapProfiler.collectGarbage')
    await cdp.send('HeapProfiler.collectGarbage')
    return (await cdp.send('Runtime.getHeapUsage')).usedSize
  }
  const heapBefore = await heap()

  // Long tasks of the renderer's main thread (the tab's frame and the host
  // document around it share it), in wall-clock milliseconds.
  const watchLongTasks = () => {
    window.__benchTasks = []
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__benchTasks.push([performance.timeOrigin + e.startTime, e.duration])
    }).observe({ type: 'longtask' })
  }
  await page.evaluate(watchLongTasks)
  await tab.evaluate(watchLongTasks)
  await markLoadAll(tab, dbsize)

  await tree.locator('[data-action=load-all]').click()
  const diagnosis = await startDiagnosis(cdp, { profile: !!process.env.PROFILE, timeline: !!process.env.TIMELINE })
  if (dbsize > 100_000) await tab.locator('.n-dialog__action .n-button').last().click()
  await until(() => tab.evaluate(() => window.__bench.done !== 0), { timeout: 600000, interval: 200, what: 'Load all' })
  const result = await loadAllMarks(tab)
  await diagnosis.report()
  const loadMs = result.done - result.start
  // Observers report a little after the task: give them a moment.
  await new Promise((r) => setTimeout(r, 500))
  const tasks = [...(await page.evaluate(() => window.__benchTasks)), ...(await tab.evaluate(() => window.__benchTasks))]
    .filter(([at, ms]) => at + ms > result.start && at < result.done)
  const longest = Math.max(0, ...tasks.map(([, ms]) => ms))
  await until(async () => (await tree.locator('[data-action=refresh]').count()) === 1, { timeout: 60000, what: 'the end of Load all' })
  const loaded = Number((await tree.locator('[data-field=loaded]').innerText()).replace(/[^\d]/g, ''))
  const heapAfter = await heap()
  const perKey = (heapAfter - heapBefore) / (loaded - first)
  console.log(
    `load all: ${loaded} keys in ${loadMs.toFixed(0)} ms from the click that starts it; long tasks (ms, at ms from the start): ${tasks.map(([at, ms]) => `${ms.toFixed(0)}@${(at - result.start).toFixed(0)}`).join(' ') || 'none'}`,
  )
  console.log(`page heap: ${(heapBefore / 1e6).toFixed(1)} MB after the first batch of ${first}, ${(heapAfter / 1e6).toFixed(1)} MB after all`)

  // The same SCAN loop sent from the tab through keyvale's request path (the
  // bridge, the "/exact" route, JSON both ways) and nothing else: what the
  // page pays before its tree sees a key.
  await loadBridge(tab)
  const viaKeyvale = await tab.evaluate(async (connectionInfo) => {
    const start = performance.now()
    let cursor = '0'
    let keys = 0
    do {
      const args = { path: '/exact', data: JSON.stringify(['scan', cursor, 'MATCH', '*', 'COUNT', '5000']), connectionInfo }
      const reply = JSON.parse(await window.__keyvaleE2eBridge.invoke('request', args))
      cursor = reply.data[0]
      keys += reply.data[1].length
    } while (cursor !== '0')
    return { ms: performance.now() - start, keys }
  }, redis.connectionInfo())
  console.log(`scan loop through keyvale's request path: ${viaKeyvale.keys} keys in ${viaKeyvale.ms.toFixed(0)} ms`)

  for (let i = 1; i < SCAN_RUNS; i++) scans.push((await scanLoop(client)).ms)
  const floor = median(scans)
  console.log(`scan loop runs: ${scans.map((ms) => ms.toFixed(0)).join(', ')} ms`)
  console.log(
    `load_all/scan_loop = ${(loadMs / floor).toFixed(2)} longest_task=${longest.toFixed(0)} ms heap_per_key=${perKey.toFixed(0)} B`,
  )
} finally {
  client.close()
  await browser.close()
  await keyvale.stop()
  await redis.stop()
}
