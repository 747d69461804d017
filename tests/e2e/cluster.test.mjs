// A Redis Cluster of three masters and a master watched by three sentinels,
// each saved through the connection form in Chromium against `keyvale
// --serve`, connected, its key tree and its Status page shown.
//
// The scenarios run in order in one tab, as one user's session would.
import { after, before, describe } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { rawCommand, respClient } from '../../ui/src/testing/redis.mjs'
import { SENTINEL_MASTER, startCluster, startSentinel } from '../../ui/src/testing/cluster.mjs'
import { startKeyvale } from './harness/keyvale.mjs'
import { frontLabel, launchBrowser, openKeyvale, recordBridge, viewFrame } from './harness/browser.mjs'
import { ARTIFACTS } from './harness/paths.mjs'
import { sessionSteps } from './harness/session.mjs'
import { openDataPage, savedHosts, until } from './harness/steps.mjs'

let cluster
let sentinel
let keyvale
let browser
let page
let main
let bridge
let tab
const pageErrors = []
// Keys without a folder, spread over the slots (and so over the masters).
const CLUSTER_KEYS = Array.from({ length: 24 }, (_, i) => `ck${i}`)
const SENTINEL_KEYS = ['managed:a', 'managed:b', 'plain']
// Two folders of keys on every master, deleted from the tree's menu.
const FOLDER_KEYS = ['cf', 'sw'].flatMap((folder) => Array.from({ length: 9 }, (_, i) => `${folder}:${i}`))

before(async () => {
  cluster = await startCluster({ masters: 3 })
  for (const key of [...CLUSTER_KEYS, ...FOLDER_KEYS]) {
    // Each key set on the master that owns its slot, as a cluster client would.
    const slot = Number(await rawCommand(cluster.ports[0], 'cluster', 'keyslot', key))
    const owner = await ownerOf(slot)
    await rawCommand(owner, 'set', key, `value of ${key}`)
  }
  sentinel = await startSentinel()
  const admin = respClient(sentinel.masterPort)
  await admin.ready
  for (const key of SENTINEL_KEYS) await admin.call('set', key, 'v')
  admin.close()
  keyvale = await startKeyvale()
  browser = await launchBrowser()
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } })
  page.on('pageerror', (e) => pageErrors.push(e.message))
  bridge = recordBridge(page)
  main = await openKeyvale(page, keyvale)
  await main.locator('[data-view=home]').waitFor()
})

after(async () => {
  await browser?.close()
  await keyvale?.stop()
  await sentinel?.stop()
  await cluster?.stop()
})

async function ownerOf(slot) {
  const slots = await rawCommand(cluster.ports[0], 'cluster', 'slots')
  const range = slots.find(([start, end]) => slot >= start && slot <= end)
  return range[2][1]
}

const scenario = sessionSteps('cluster', () => ({ page, pageErrors }))
const field = (name) => main.locator(`[data-field=${name}] input`)
const button = (action) => main.locator(`[data-action=${action}]`)
const requests = () => bridge.sent.filter((c) => c.cmd === 'request').map((c) => c.args)

// The Cluster and Sentinel switches sit in the form's Advanced fold.
async function openAdvanced() {
  const header = main.locator('.host-advanced .n-collapse-item__header')
  if (!(await header.evaluate((el) => el.classList.contains('n-collapse-item__header--active')))) await header.click()
  await main.locator('[data-field=cluster]').waitFor()
}

const savedRows = () => savedHosts(main)

async function treeLabels(tree) {
  return (await tree.locator('[role=treeitem] .label').allInnerTexts()).map((s) => s.trim())
}

// Scrolls the tree to its end and back, gathering every label on the way.
async function allTreeLabels(tree) {
  const seen = new Set()
  const scroller = tree.locator('.key-tree-list').first()
  for (let y = 0; y < 40; y++) {
    for (const l of await treeLabels(tree)) seen.add(l)
    const more = await scroller.evaluate((el, step) => {
      const before = el.scrollTop
      el.scrollTop = before + step
      return el.scrollTop !== before
    }, 200).catch(() => false)
    if (!more) break
  }
  return seen
}

async function keyspaceKeys() {
  const cells = await tab.locator('.keyspace-table tbody tr').first().locator('td').allInnerTexts()
  return cells.slice(0, 2).map((s) => s.trim())
}

describe('a Redis Cluster and a Sentinel host', () => {
  scenario('a cluster saved through the form keeps its seeds and the Cluster switch', async () => {
    await field('name').fill('Cluster')
    await field('host').fill('127.0.0.1')
    await field('port').fill(String(cluster.ports[0]))
    await openAdvanced()
    const label = main.locator('.n-form-item', { has: main.locator('[data-field=cluster]') }).locator('.n-form-item-label')
    assert.equal((await label.innerText()).trim(), 'Cluster')
    await main.locator('[data-field=cluster]').click()
    await button('add-node').click()
    // An empty seed row is refused with its reason, and nothing is saved.
    await button('save').click()
    await main.locator('[data-node="1"] .n-form-item-feedback__line', { hasText: 'Node host is Required' }).waitFor()
    await main.locator('[data-node="1"] [data-field=node-host] input').fill('127.0.0.1')
    await main.locator('[data-node="1"] [data-field=node-port] input').fill(String(cluster.ports[1]))
    await page.screenshot({ path: join(ARTIFACTS, 'cluster-form.png') })
    await button('save').click()
    await main.locator('[data-host="1"]').waitFor()
    const [row] = await savedRows()
    assert.equal(row.cluster, true)
    assert.deepEqual(row.node.map((n) => n.port), [String(cluster.ports[0]), String(cluster.ports[1])])
  })

  scenario('connected, the tree lists the keys of all three masters and opens one', async () => {
    await main.locator('[data-host="1"]').click()
    await button('connect').click()
    tab = await viewFrame(page, '1')
    await tab.locator('[data-view=host-info]').waitFor()
    const tree = await openDataPage(tab)
    // Every master holds some of the keys.
    for (const port of cluster.ports) assert.ok(Number(await rawCommand(port, 'dbsize')) > 0, `master ${port} holds keys`)
    await until(async () => (await allTreeLabels(tree)).size >= CLUSTER_KEYS.length + 2, { what: 'every key in the tree' })
    assert.deepEqual([...(await allTreeLabels(tree))].sort(), [...CLUSTER_KEYS, 'cf', 'sw'].sort())
    await page.screenshot({ path: join(ARTIFACTS, 'cluster-tree.png') })

    // A key on whichever master opens through the cluster's routing.
    const key = CLUSTER_KEYS[5]
    await tree.locator('[role=treeitem]', { hasText: new RegExp(`^\\s*${key}\\s*$`) }).first().click()
    const view = tab.locator('[data-view=string]')
    await view.waitFor()
    await until(async () => (await view.innerText()).includes(`value of ${key}`), { what: `the value of ${key}` })

    // Edited in place: the new value lands on the master that owns the key.
    await view.locator('[data-action=edit]').click()
    await tab.locator('[data-part=edit-dialog] .cm-content').waitFor()
    await tab.locator('[data-part=edit-dialog] .cm-content').click()
    await page.keyboard.press('Control+A')
    await page.keyboard.type('edited on the cluster')
    await tab.locator('[data-part=edit-dialog] [data-action=ok]').click()
    await tab.locator('[data-part=edit-dialog]').waitFor({ state: 'detached' })
    const owner = await ownerOf(Number(await rawCommand(cluster.ports[0], 'cluster', 'keyslot', key)))
    assert.equal(String(await rawCommand(owner, 'get', key)), 'edited on the cluster')
    await rawCommand(owner, 'set', key, `value of ${key}`)
  })

  scenario('the Status page picks any node and shows its own INFO', async () => {
    await tab.locator('[data-tab=info] > .n-icon').click()
    await tab.locator('[data-view=host-info]').waitFor()
    const picker = tab.locator('[data-field=cluster-node]')
    await picker.waitFor()
    assert.match(await picker.innerText(), /master 127\.0\.0\.1:\d+ · slots \d+-\d+/)
    await picker.click()
    const options = tab.locator('.n-base-select-option')
    await until(async () => (await options.count()) === 3, { what: 'three nodes to pick' })
    const second = (await options.nth(1).innerText()).trim()
    const port = Number(/:(\d+) /.exec(second)[1])
    await options.nth(1).click()
    const size = String(await rawCommand(port, 'dbsize'))
    await until(async () => (await keyspaceKeys()).join() === `db0,${size}`, { what: `the Keyspace of the node on ${port}` })
    await page.screenshot({ path: join(ARTIFACTS, 'cluster-status.png') })
  })

  scenario('the console sends through the cluster: a key on any master, CROSSSLOT as the server words it', async () => {
    await tab.locator('[data-tab=console] > .n-icon').click()
    await tab.locator('[data-view=console]').waitFor()
    const input = tab.locator('[data-field=console-input]')
    const lines = () => tab.evaluate(() => [...document.querySelectorAll('[data-part=console-output] .line')].map((l) => l.textContent))
    async function run(line) {
      const before = (await lines()).length
      await input.fill(line)
      await input.press('Enter')
      await until(async () => (await lines()).length >= before + 2 && (await tab.locator('[data-action=stop]').count()) === 0, {
        what: `the reply to ${line}`,
      })
      return (await lines()).slice(before).join('\n')
    }
    // Keys owned by three different masters, each read through the one console.
    const owners = new Map()
    for (const key of CLUSTER_KEYS) {
      const owner = await ownerOf(Number(await rawCommand(cluster.ports[0], 'cluster', 'keyslot', key)))
      if (!owners.has(owner)) owners.set(owner, key)
    }
    assert.equal(owners.size, 3)
    for (const key of owners.values()) assert.match(await run(`get ${key}`), new RegExp(`value of ${key}`))
    const [a, b] = [...owners.values()]
    assert.match(await run(`mget ${a} ${b}`), /CROSSSLOT Keys in request don't hash to the same slot/)
  })

  scenario("a folder's keys on every master are deleted one DEL per key, from the tree and server-wide", async () => {
    const tree = await openDataPage(tab)
    const folder = (label) => tree.locator('[role=treeitem]', { has: tab.locator('.label', { hasText: new RegExp(`^${label}$`) }) })
    async function deleteFromMenu(target, text) {
      await target.click({ button: 'right' })
      const entry = tab.locator('.n-dropdown-option', { hasText: new RegExp(`^${text}$`) })
      await entry.click()
      await entry.waitFor({ state: 'detached' })
    }
    const exists = async (key) => {
      const owner = await ownerOf(Number(await rawCommand(cluster.ports[0], 'cluster', 'keyslot', key)))
      return (await rawCommand(owner, 'exists', key)) === 1
    }
    const cf = FOLDER_KEYS.filter((k) => k.startsWith('cf:'))
    const sw = FOLDER_KEYS.filter((k) => k.startsWith('sw:'))
    await folder('cf').waitFor()
    await folder('cf').click()
    await until(async () => (await treeLabels(tree)).includes('8'), { what: 'the folder cf open' })
    await deleteFromMenu(folder('cf'), '删除')
    await until(async () => !(await treeLabels(tree)).includes('cf'), { what: 'the folder cf to go' })
    for (const key of cf) assert.equal(await exists(key), false, key)

    await deleteFromMenu(folder('sw'), 'Delete all matching keys on the server…')
    const ask = tab.locator('.n-dialog [data-field=folder-delete]')
    // Counted across every master.
    await until(async () => /: 9\. Delete them all\?$/.test(await ask.innerText()), { what: 'the count of sw:*' })
    await tab.locator('.n-dialog .n-button', { hasText: /^Delete$/ }).click()
    await until(async () => !(await treeLabels(tree)).includes('sw'), { what: 'the folder sw to go' })
    for (const key of sw) assert.equal(await exists(key), false, key)
    for (const key of CLUSTER_KEYS) assert.equal(await exists(key), true, key)
    const dels = requests().filter((r) => r.path === '/exact' && JSON.parse(r.data)[0].toLowerCase() === 'del').map((r) => JSON.parse(r.data))
    assert.deepEqual(dels.map((d) => d.length), dels.map(() => 2))
    assert.deepEqual(dels.map((d) => d[1]).sort(), [...cf, ...sw].sort())
  })

  scenario('no request sent a cluster description to a route that refuses it', async () => {
    const sent = requests()
    assert.ok(sent.some((r) => r.path === '/exact' && r.connectionInfo?.cluster === true), 'keys went through the cluster')
    const refused = sent.filter((r) => ['/cmd', '/info', '/status'].includes(r.path) && r.connectionInfo?.cluster === true)
    assert.deepEqual(refused, [])
    // What was asked of one node went with that node's description alone.
    const scans = sent.filter((r) => r.path === '/exact' && JSON.parse(r.data)[0] === 'scan')
    assert.deepEqual(new Set(scans.map((r) => r.connectionInfo.node[0].port)), new Set(cluster.ports.map(String)))
    for (const r of scans) assert.deepEqual([r.connectionInfo.cluster, r.connectionInfo.node.length], [false, 1])
    assert.deepEqual(pageErrors, [])
  })

  scenario('a Sentinel host saved through the form reaches the master it names', async () => {
    // Back on the home view by the tab bar's first tab, as a user does: a new host.
    await tab.locator('.window-frame [data-tab="main"]').click()
    await until(async () => (await frontLabel(page)) === 'main', { what: 'the home view in front' })
    await button('new-connection').click()
    await field('name').fill('Sentinel')
    await field('host').fill('127.0.0.1')
    await field('port').fill(String(sentinel.sentinelPorts[0]))
    await openAdvanced()
    await main.locator('[data-field=sentinel]').click()
    // The master's name is required.
    await button('save').click()
    await main.locator('.n-form-item-feedback__line', { hasText: 'Master name is Required' }).waitFor()
    await field('sentinel-master').fill(SENTINEL_MASTER)
    for (const [i, port] of sentinel.sentinelPorts.slice(1).entries()) {
      await button('add-node').click()
      await main.locator(`[data-node="${i + 1}"] [data-field=node-host] input`).fill('127.0.0.1')
      await main.locator(`[data-node="${i + 1}"] [data-field=node-port] input`).fill(String(port))
    }
    await page.screenshot({ path: join(ARTIFACTS, 'sentinel-form.png') })
    await button('test').click()
    await main.locator('.n-message', { hasText: 'ok' }).waitFor()
    await button('save').click()
    await main.locator('[data-host="2"]').waitFor()
    const row = (await savedRows()).find((r) => r.id === 2)
    assert.deepEqual([row.cluster, row.sentinel.master, row.node.length], [false, SENTINEL_MASTER, 3])

    await main.locator('[data-host="2"]').click()
    await button('connect').click()
    tab = await viewFrame(page, '2')
    await tab.locator('[data-view=host-info]').waitFor()
    await until(async () => (await keyspaceKeys()).join() === `db0,${SENTINEL_KEYS.length}`, { what: "the master's Keyspace" })
    assert.equal(await tab.locator('[data-field=cluster-node]').count(), 0)
    const tree = await openDataPage(tab)
    await until(async () => {
      const labels = await treeLabels(tree)
      return labels.includes('managed') && labels.includes('plain')
    }, { what: "the master's keys in the tree" })
    const infos = requests().filter((r) => r.path === '/info' && r.connectionInfo?.sentinel)
    assert.ok(infos.length > 0 && infos.every((r) => r.connectionInfo.cluster === false))
    assert.deepEqual(pageErrors, [])
  })
})
