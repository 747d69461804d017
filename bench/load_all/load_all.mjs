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
import { seeded } from '../../ui/src/testing/seeded.mjs'
import { startDiagnosis } from './diagnose.mjs'

const TOTAL = Number(process.env.KEYS || 1_000_000)
const SCAN_RUNS = 3

// 50 % user:<n>:<field>, 30 % session:<uuid>, 10 % flat names, 10 %
// cache:<n> beside cache:<n>:meta, the same keys in every run; written with
// pipelined MSETs of 1,000 keys, at most 50 unanswered at a time.
async function fill(client, total) {
  const random = seeded(7)
  const hex = (n) => {
    let s = ''
    for (let i = 0; i < n; i++) s += Math.floor(random() * 16).toString(16)
    return s
  }
  const fields = ['name', 'email', 'age']
  function* keys() {
    for (let n = 0; n < total; n++) {
      const share = n / total
      if (share < 0.5) yield `user:${100000 + Math.floor(n / 3)}:${fields[n % 3]}`
      else if (share < 0.8) yield `session:${hex(8)}-${hex(4)}-4${hex(3)}-a${hex(3)}-${hex(12)}-${n}`
      else if (share < 0.9) yield n % 2 ? `counter_${n}` : `flag-${n}`
      else yield n % 2 ? `cache:${n >> 1}` : `cache:${n >> 1}:meta`
    }
  }
  let args = ['mset']
  const inFlight = []
  for (const key of keys()) {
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

// SCAN from cursor 0 to the end, one batch after another: the floor for
// walking the keyspace over one connection.
async function scanLoop(client) {
  const start = performance.now()
  let cursor = '0'
  let keys = 0
  do {
    const [next, batch] = await client.call('scan', cursor, 'MATCH', '*', 'COUNT', '5000')
    cursor = next.toString()
    keys += batch.length
  } while (cursor !== '0')
  return { ms: performance.now() - start, keys }
}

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
  // In the tab's frame: the moment the load starts (the click on Load all,
  // or on the confirmation when the database is large enough to ask), and
  // the first change that makes the count read every key.
  await tab.evaluate((total) => {
    const w = window
    w.__bench = { start: 0, done: 0 }
    const now = () => performance.timeOrigin + performance.now()
    document.addEventListener(
      'click',
      (e) => {
        if (!(e.target instanceof Element)) return
        if (e.target.closest('[data-action=load-all]')) w.__bench.start = now()
        if (e.target.closest('.n-dialog__action')) w.__bench.start = now()
      },
      true,
    )
    const root = document.querySelector('[data-view=key-tree]')
    const check = () => {
      const field = root.querySelector('[data-field=progress], [data-field=loaded]')
      const first = field?.textContent.match(/\d[\d,.\s\u00a0]*/)
      const n = first ? Number(first[0].replace(/[^\d]/g, '')) : 0
      if (w.__bench.start !== 0 && w.__bench.done === 0 && n >= total) w.__bench.done = now()
    }
    new MutationObserver(check).observe(root, { subtree: true, childList: true, characterData: true })
  }, dbsize)

  await tree.locator('[data-action=load-all]').click()
  const diagnosis = await startDiagnosis(cdp, { profile: !!process.env.PROFILE, timeline: !!process.env.TIMELINE })
  if (dbsize > 100_000) await tab.locator('.n-dialog__action .n-button').last().click()
  await until(() => tab.evaluate(() => window.__bench.done !== 0), { timeout: 600000, interval: 200, what: 'Load all' })
  const result = await tab.evaluate(() => window.__bench)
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
