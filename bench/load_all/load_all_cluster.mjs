// Load all over a Redis Cluster, end to end: three masters holding 1,000,000
// keys between them, `keyvale --serve`, and the Data page in Debian's
// Chromium. Times the key tree's Load all (which walks the masters one after
// another, each with its own cursor) from the click that starts it until the
// count shows every key, against plain SCAN … COUNT 5000 loops over the
// three masters in turn, one raw connection each, in the same run.
//
// Run: node bench/load_all/load_all_cluster.mjs   (see README.md)
// Environment: KEYVALE_BIN (default build/keyvale), CHROMIUM, KEYS (default
// 1000000).
import { launchBrowser, openKeyvale, viewFrame } from '../../tests/e2e/harness/browser.mjs'
import { startKeyvale } from '../../tests/e2e/harness/keyvale.mjs'
import { openDataPage, until } from '../../tests/e2e/harness/steps.mjs'
import { rawCommand, respClient } from '../../ui/src/testing/redis.mjs'
import { startCluster } from '../../ui/src/testing/cluster.mjs'
import { benchKeys, loadAllMarks, markLoadAll, median, scanLoop } from './common.mjs'

const TOTAL = Number(process.env.KEYS || 1_000_000)
const SCAN_RUNS = 3

// CRC16 (XMODEM) of the key, or of its hash tag, modulo 16384: the slot.
const CRC_TABLE = Array.from({ length: 256 }, (_, i) => {
  let c = i << 8
  for (let k = 0; k < 8; k++) c = c & 0x8000 ? ((c << 1) ^ 0x1021) & 0xffff : (c << 1) & 0xffff
  return c
})
function slotOf(key) {
  const open = key.indexOf('{')
  if (open >= 0) {
    const close = key.indexOf('}', open + 1)
    if (close > open + 1) key = key.slice(open + 1, close)
  }
  let crc = 0
  for (const byte of Buffer.from(key)) crc = ((crc << 8) & 0xffff) ^ CRC_TABLE[((crc >> 8) ^ byte) & 0xff]
  return crc % 16384
}

// Each key on the master owning its slot: one MSET per slot (a multi-key
// command must stay in one slot), pipelined, at most 50 unanswered per master.
async function fill(clients, owner, total) {
  const bySlot = Array.from({ length: 16384 }, () => [])
  for (const key of benchKeys(total)) bySlot[slotOf(key)].push(key)
  const inFlight = clients.map(() => [])
  for (let slot = 0; slot < 16384; slot++) {
    const batch = bySlot[slot]
    if (batch.length === 0) continue
    const m = owner[slot]
    const args = ['mset']
    for (const key of batch) args.push(key, 'v')
    inFlight[m].push(clients[m].call(...args))
    if (inFlight[m].length >= 50) await inFlight[m].shift()
  }
  await Promise.all(inFlight.flat())
}

// The SCAN loop on each master in turn, one connection each.
async function scanLoops(clients) {
  let ms = 0
  let keys = 0
  for (const client of clients) {
    const one = await scanLoop(client)
    ms += one.ms
    keys += one.keys
  }
  return { ms, keys }
}

const cluster = await startCluster({ masters: 3 })
const keyvale = await startKeyvale()
const browser = await launchBrowser()
const clients = cluster.ports.map((port) => respClient(port))
try {
  await Promise.all(clients.map((c) => c.ready))
  const owner = new Array(16384)
  for (const [start, end, [, port]] of await rawCommand(cluster.ports[0], 'cluster', 'slots')) {
    for (let s = start; s <= end; s++) owner[s] = cluster.ports.indexOf(port)
  }
  let t = performance.now()
  await fill(clients, owner, TOTAL)
  const sizes = await Promise.all(clients.map((c) => c.call('dbsize')))
  const dbsize = sizes.reduce((a, b) => a + b, 0)
  console.log(`filled ${dbsize} keys (${sizes.join(' + ')}) in ${((performance.now() - t) / 1000).toFixed(1)} s`)
  await new Promise((r) => setTimeout(r, 1500))

  const scans = []
  const scan = await scanLoops(clients)
  scans.push(scan.ms)
  console.log(`scan loops: ${scan.keys} keys in ${scan.ms.toFixed(0)} ms`)

  // The cluster host saved through the form, as a user would: its first
  // master as the seed, the Cluster switch (in the Advanced fold) on.
  const page = await browser.newPage()
  const main = await openKeyvale(page, keyvale)
  await main.locator('[data-view=home]').waitFor()
  await main.locator('[data-field=name] input').fill('bench cluster')
  await main.locator('[data-field=host] input').fill('127.0.0.1')
  await main.locator('[data-field=port] input').fill(String(cluster.ports[0]))
  await main.locator('.host-advanced .n-collapse-item__header').click()
  await main.locator('[data-field=cluster]').click()
  await main.locator('[data-action=save]').click()
  await main.locator('[data-host="1"]').click()
  await main.locator('[data-action=connect]').click()
  const tab = await viewFrame(page, '1')
  await tab.locator('[data-view=host-info]').waitFor()
  const tree = await openDataPage(tab)
  await tree.locator('[data-action=load-all]').waitFor()
  await until(async () => (await tree.locator('.n-button--loading').count()) === 0, { what: 'the first batch' })

  await markLoadAll(tab, dbsize)

  await tree.locator('[data-action=load-all]').click()
  if (dbsize > 100_000) {
    // The question names the sum of the masters' sizes.
    const body = await tab.locator('.n-dialog__content').innerText()
    console.log(`asked: ${body.trim()}`)
    await tab.locator('.n-dialog__action .n-button').last().click()
  }
  await until(() => tab.evaluate(() => window.__bench.done !== 0), { timeout: 600000, interval: 200, what: 'Load all' })
  const result = await loadAllMarks(tab)
  const loadMs = result.done - result.start
  await until(async () => (await tree.locator('[data-action=refresh]').count()) === 1, { timeout: 60000, what: 'the end of Load all' })
  const loaded = Number((await tree.locator('[data-field=loaded]').innerText()).replace(/[^\d]/g, ''))
  console.log(`load all: ${loaded} keys in ${loadMs.toFixed(0)} ms from the click that starts it`)

  for (let i = 1; i < SCAN_RUNS; i++) scans.push((await scanLoops(clients)).ms)
  const floor = median(scans)
  console.log(`scan loops runs: ${scans.map((ms) => ms.toFixed(0)).join(', ')} ms`)
  console.log(`load_all_cluster/scan_loops = ${(loadMs / floor).toFixed(2)}`)
} finally {
  for (const c of clients) c.close()
  await browser.close()
  await keyvale.stop()
  await cluster.stop()
}
