// The picture at the top of the README: a host tab with its key tree, a
// folder open and a hash value shown, taken from a real session in Chromium
// against `keyvale --serve` and a real redis-server. It is saved as
// $KEYVALE_ARTIFACTS/e2e/readme.png; docs/keyvale.png is a copy of it.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { startRedis } from '../../ui/src/testing/redis.mjs'
import { ARTIFACTS } from './harness/paths.mjs'
import { startKeyvale } from './harness/keyvale.mjs'
import { launchBrowser, openKeyvale } from './harness/browser.mjs'
import { openDataPage, saveAndConnect, until } from './harness/steps.mjs'

let redis
let keyvale
let browser

before(async () => {
  redis = await startRedis()
  const seed = [
    ['hset', 'user:1001', 'name', 'Mira Okafor', 'email', 'mira@example.com', 'role', 'admin', 'created', '2024-05-01T09:30:00Z', 'logins', '42'],
    ['hset', 'user:1002', 'name', 'Alan Turing', 'email', 'alan@example.com', 'role', 'editor'],
    ['hset', 'user:1003', 'name', 'Grace Hopper', 'email', 'grace@example.com', 'role', 'viewer'],
    ['set', 'session:7f3a9c', '{"user":1001,"agent":"Firefox"}', 'EX', '3600'],
    ['set', 'session:b41e07', '{"user":1002,"agent":"Chromium"}', 'EX', '3600'],
    ['rpush', 'queue:emails', 'welcome:1003', 'reset:1002', 'digest:1001'],
    ['sadd', 'tags:popular', 'redis', 'desktop', 'cache'],
    ['zadd', 'leaderboard', '980', 'ada', '870', 'alan', '910', 'grace'],
    ['set', 'config:feature-flags', '{"darkMode":true,"beta":false}'],
    ['set', 'counter:visits', '12873'],
  ]
  for (const args of seed) await redis.command(...args)
  keyvale = await startKeyvale()
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await keyvale?.stop()
  await redis?.stop()
})

test('a host tab with its key tree and a hash open, saved as readme.png', { timeout: 60000 }, async () => {
  const page = await browser.newPage()
  mkdirSync(ARTIFACTS, { recursive: true })
  try {
    const main = await openKeyvale(page, keyvale)
    const tab = await saveAndConnect(page, main, { name: 'Local Redis', port: redis.port })
    const tree = await openDataPage(tab)
    const row = (label, level = 1) =>
      tree
        .locator(`[role=treeitem][aria-level="${level}"]`)
        .filter({ has: tab.locator('.label', { hasText: new RegExp(`^${label}$`) }) })
    await row('user').click()
    await row('1001', 2).click()

    const hash = tab.locator('[data-view=hash]')
    await hash.locator('[data-field=key-name]').filter({ hasText: 'user:1001' }).waitFor()
    await until(async () => (await hash.locator('tbody tr.collection-row').count()) === 5, { what: 'the five fields' })
    const fields = await hash.locator('tbody tr.collection-row td:nth-child(2)').allInnerTexts()
    assert.deepEqual(fields.map((f) => f.trim()).sort(), ['created', 'email', 'logins', 'name', 'role'])
    // Nothing animating or loading in the picture.
    await until(async () => (await tab.locator('.n-button--loading, .n-spin').count()) === 0, { what: 'the view to settle' })
    await page.mouse.move(0, 0)
    await page.waitForTimeout(300)
    await page.screenshot({ path: join(ARTIFACTS, 'readme.png') })
  } catch (err) {
    await page.screenshot({ path: join(ARTIFACTS, 'readme-failed.png') }).catch(() => {})
    throw err
  } finally {
    await page.close().catch(() => {})
  }
})
