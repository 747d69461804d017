// The key tree of the Data page, clicked through in Chromium against
// `keyvale --serve` and a real redis-server: folders from ":"-separated
// names, the search box, Load more / Refresh / Load all, deleting keys and
// folders from the context menu, and keys whose names are not plain text.
//
// The scenarios run in order in one tab, as one user's session would: the
// state each one leaves is where the next one starts. What the page sends
// is read on the server's side, from a MONITOR connection.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { respClient } from '../../ui/src/testing/redis.mjs'
import { sessionSteps, startSession } from './harness/session.mjs'
import { saveAndConnect, until } from './harness/steps.mjs'

// MONITOR's line: +<time> [<db> <client>] "arg" "arg"…, each argument
// quoted with \\, \", \n, \r, \t, \a, \b and \xHH escapes. Gives the
// arguments as Buffers.
function monitorArgs(line) {
  const args = []
  const client = /\[\d+ ([^\]]+)\]/.exec(line)?.[1]
  const quoted = /"((?:[^"\\]|\\.)*)"/g
  let m
  while ((m = quoted.exec(line)) !== null) {
    const bytes = []
    const s = m[1]
    for (let i = 0; i < s.length; i++) {
      if (s[i] !== '\\') {
        bytes.push(s.charCodeAt(i))
        continue
      }
      const c = s[++i]
      if (c === 'x') {
        bytes.push(parseInt(s.slice(i + 1, i + 3), 16))
        i += 2
      } else bytes.push({ n: 10, r: 13, t: 9, a: 7, b: 8 }[c] ?? c.charCodeAt(0))
    }
    args.push(Buffer.from(bytes))
  }
  return { client, args }
}

let redis
let admin // commands of the test itself
let monitor // the server's record of every command
let seen = [] // commands the MONITOR heard since the last `heard()`
let page
let main
let tab
let session // redis, keyvale, the browser and its tab

before(async () => {
  session = await startSession({
    seed: async (r) => {
      admin = respClient(r.port)
      await admin.ready
      await admin.call('mset', 'user:1', 'v', 'user:2', 'v', 'order', 'v')
      monitor = respClient(r.port)
      await monitor.ready
      await monitor.call('monitor')
      monitor.onPush((line) => {
        if (typeof line === 'string') seen.push(monitorArgs(line))
      })
    },
  })
  ;({ redis, page, main } = session)
})

after(async () => {
  monitor?.close()
  admin?.close()
  await session?.close()
})

// The commands the server ran since the last call, except those of the
// test's own connection: each as [name, ...args] in text (bytes as latin1).
async function heard() {
  // An ECHO on the test's connection marks "now" in the server's record.
  const mark = `mark-${Math.random()}`
  await admin.call('echo', mark)
  const isMark = (c) => c.args[1]?.toString() === mark
  await until(() => seen.some(isMark), { what: 'the MONITOR mark' })
  const at = seen.findIndex(isMark)
  const out = seen.slice(0, at)
  seen = seen.slice(at + 1)
  const own = admin.address()
  return out.filter((c) => c.client !== own).map((c) => c.args.map((b) => b.toString('latin1')))
}
const named = (commands, name) => commands.filter((c) => c[0].toLowerCase() === name)

const scenario = sessionSteps('keytree', () => session ?? {})

const route = () => new URL(tab.url()).hash.slice(1)
const treeView = () => tab.locator('[data-view=key-tree]')
const button = (action) => treeView().locator(`[data-action=${action}]`)
const searchBox = () => treeView().locator('[data-field=search] input')

// The rows drawn, as text: two spaces per level, "+ " before a closed
// folder, "- " before an open one, "<empty>" for the empty-name marker.
async function rows() {
  return treeView()
    .locator('[role=treeitem]')
    .evaluateAll((items) =>
      items.map((item) => {
        const level = Number(item.getAttribute('aria-level'))
        const expanded = item.getAttribute('aria-expanded')
        const label = item.querySelector('.label')
        // A mark (a byte that is not text, a line break) is drawn in a
        // style of its own; here it is written in angle brackets.
        const marked = (node) => [...node.childNodes].map((n) => (n.nodeType === 1 && n.hasAttribute('data-mark') ? `⟨${n.textContent}⟩` : n.nodeType === 1 ? marked(n) : n.textContent)).join('')
        const text = label.classList.contains('empty') ? '<empty>' : marked(label)
        const mark = expanded === null ? '' : expanded === 'true' ? '- ' : '+ '
        return '  '.repeat(level - 1) + mark + text
      }),
    )
}

async function shows(expected, what) {
  await until(async () => JSON.stringify(await rows()) === JSON.stringify(expected), { what, timeout: 10000 })
}

// The row whose label reads `label` at `level` (1: top level).
function row(label, level = 1, { marked = false } = {}) {
  return treeView()
    .locator(`[role=treeitem][aria-level="${level}"]${marked ? ':has(.label [data-mark])' : ':not(:has(.label [data-mark]))'}`)
    .filter({ has: tab.locator('.label', { hasText: new RegExp(`^${label.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}$`) }) })
}

// Opens every closed folder in view, top to bottom.
async function openAll() {
  for (;;) {
    const closed = treeView().locator('[role=treeitem][aria-expanded=false]')
    if ((await closed.count()) === 0) return
    const before = (await rows()).length
    await closed.first().click()
    await until(async () => (await rows()).length > before || (await closed.count()) === 0, { what: 'the folder to open' })
  }
}

async function loadedCount() {
  const text = await treeView().locator('[data-field=loaded]').innerText()
  return Number(text.replace(/[^\d]/g, ''))
}

// Exactly one of Load more and Refresh is shown; this says which.
async function footButton() {
  const more = await button('load-more').count()
  const refresh = await button('refresh').count()
  assert.equal(more + refresh, 1, `Load more (${more}) and Refresh (${refresh}): exactly one is shown`)
  return more ? 'load-more' : 'refresh'
}

async function idle() {
  await until(async () => (await treeView().locator('.n-button--loading').count()) === 0, {
    what: 'the scan to end',
  })
}

// Chooses an entry of the context menu by its whole text ("删除" by default).
async function deleteFromMenu(target, text = '删除') {
  await target.click({ button: 'right' })
  const entry = tab.locator('.n-dropdown-option', { hasText: new RegExp(`^${text}$`) })
  await entry.waitFor()
  await entry.click()
  await entry.waitFor({ state: 'detached' })
}

// The order in which SCAN hands out the keys now (the order the tree builds
// in); the server's table doesn't change between two scans with no writes.
async function scanOrder() {
  const [, keys] = await admin.call('scan', '0', 'COUNT', '5000')
  return keys.map((k) => k.toString('latin1'))
}

const exists = async (key) => (await admin.call('exists', key)) === 1

describe('key tree', () => {
  scenario('a saved host opens on the Data tab with its keys as a tree', async () => {
    tab = await saveAndConnect(page, main, { name: 'T', port: redis.port })
    await tab.locator('[data-view=host-info]').waitFor()
    await heard()

    await tab.locator('[data-tab=database] > .n-icon').click()
    await until(() => route() === '/tab/1/main/database', { what: 'the Data page' })
    // user:1, user:2 and order: a folder user, and the key order beside it,
    // in the order SCAN gave them first.
    const order = await scanOrder()
    const top = order.indexOf('order') < Math.min(order.indexOf('user:1'), order.indexOf('user:2'))
      ? ['order', '+ user']
      : ['+ user', 'order']
    await shows(top, 'the folder user and the key order')
    await row('user').click()
    const users = order.filter((k) => k.startsWith('user:')).map((k) => `  ${k.slice(5)}`)
    await shows(top.flatMap((r) => (r === '+ user' ? ['- user', ...users] : [r])), 'user opened')
    assert.equal(await footButton(), 'refresh')
    assert.equal(await loadedCount(), 3)

    const scans = named(await heard(), 'scan')
    assert.deepEqual(scans, [['scan', '0', 'MATCH', '*', 'COUNT', '5000']], 'one scan at start-up')
  })

  scenario('a:b beside a:b:c: the key b and the folder b stand side by side in folder a', async () => {
    await admin.call('mset', 'a:b:c', 'v', 'a:b', 'v')
    await button('refresh').click()
    await idle()
    await row('a').click()
    const order = await scanOrder()
    const keyFirst = order.indexOf('a:b') < order.indexOf('a:b:c')
    const inA = keyFirst ? ['  b', '  + b'] : ['  + b', '  b']
    const shown = await rows()
    const at = shown.indexOf('- a')
    assert.deepEqual(shown.slice(at, at + 3), ['- a', ...inA])
    // The user folder stays open across the Refresh.
    assert.ok(shown.includes('- user') && shown.includes('  1') && shown.includes('  2'), shown.join('|'))
    // The folder b holds c; the key b opens the key a:b.
    await row('b', 2).and(tab.locator('[aria-expanded]')).click()
    const after = await rows()
    const b = after.indexOf('  - b')
    assert.equal(after[b + 1], '    c')
    await heard()
    await row('b', 2).and(tab.locator(':not([aria-expanded])')).click()
    await until(() => route() === `/tab/1/main/database/string/${Buffer.from('a:b').toString('base64')}`, {
      what: 'the string view of a:b',
    })
    assert.deepEqual(named(await heard(), 'type'), [['type', 'a:b']])

    // Clicking it again asks the type again; the same type keeps the view.
    const pane = '[data-view=database] .value-pane > *'
    await tab.locator(pane).first().waitFor()
    await tab.evaluate((sel) => (document.querySelector(sel).__e2eSameView = true), pane)
    await row('b', 2).and(tab.locator(':not([aria-expanded])')).click()
    await until(async () => named(await heard(), 'type').length === 1, { what: 'the second type request' })
    assert.equal(route(), `/tab/1/main/database/string/${Buffer.from('a:b').toString('base64')}`)
    assert.equal(await tab.evaluate((sel) => document.querySelector(sel).__e2eSameView === true, pane), true, 'the view was kept')
  })

  scenario('the search box: one scan for a burst of typing, only matches shown; clearing it needs no request', async () => {
    const full = await rows()
    await heard()
    await searchBox().pressSequentially('user:*', { delay: 20 })
    await shows(['+ user'], 'only the folder user')
    await row('user').click()
    const users = (await scanOrder()).filter((k) => k.startsWith('user:')).map((k) => `  ${k.slice(5)}`)
    await shows(['- user', ...users], 'the matches')
    assert.equal(await footButton(), 'refresh')
    assert.equal(await loadedCount(), 2)
    assert.deepEqual(named(await heard(), 'scan'), [['scan', '0', 'MATCH', 'user:*', 'COUNT', '5000']])

    // The pattern is Redis's own: "user" alone matches the key named user only.
    await searchBox().fill('user')
    await shows([], 'no key named user')
    assert.equal(await loadedCount(), 0)

    await searchBox().fill('')
    // The full tree as it stood, at once.
    await shows(full, 'the full tree again')
    // A search after it marks the end: a scan that clearing set off would
    // have gone out before this one's, which the server has answered once
    // its key shows.
    await searchBox().fill('order')
    await shows(['order'], 'the key order')
    assert.deepEqual(
      named(await heard(), 'scan'),
      [
        ['scan', '0', 'MATCH', 'user', 'COUNT', '5000'],
        ['scan', '0', 'MATCH', 'order', 'COUNT', '5000'],
      ],
      'no scan on clearing',
    )
    await searchBox().fill('')
    await shows(full, 'the full tree again')
  })

  scenario('more keys than one batch: Load more until the end, then Refresh; the same for a pattern', async () => {
    const BULK = 16000
    for (let i = 0; i < BULK; i += 1000) {
      const args = []
      for (let k = i; k < i + 1000; k++) args.push(`bulk:${k}`, 'v')
      await admin.call('mset', ...args)
    }
    const total = await admin.call('dbsize')
    await button('refresh').click()
    await idle()
    assert.equal(await footButton(), 'load-more')
    const first = await loadedCount()
    assert.ok(first > 0 && first < total, `first batch: ${first} of ${total}`)
    await heard()
    while ((await footButton()) === 'load-more') {
      await button('load-more').click()
      await idle()
    }
    assert.equal(await loadedCount(), total)
    const scans = named(await heard(), 'scan')
    assert.ok(scans.length >= 1 && scans.every((s) => s[1] !== '0'), 'Load more goes on from the cursor')

    // A pattern gives partial batches: each one's keys join the last ones.
    const matching = (await admin.call('keys', 'bulk:1*')).length
    await searchBox().fill('bulk:1*')
    await until(async () => (await loadedCount()) > 0 && (await footButton()) === 'load-more', {
      what: 'a first filtered batch',
    })
    let last = await loadedCount()
    assert.ok(last < matching, `first filtered batch: ${last} of ${matching}`)
    while ((await footButton()) === 'load-more') {
      await button('load-more').click()
      await idle()
      const now = await loadedCount()
      assert.ok(now >= last, `a later batch keeps the earlier keys (${now} after ${last})`)
      last = now
    }
    assert.equal(last, matching)
    await searchBox().fill('')

    // Load all brings every key, and says how many; its spinner stays on
    // from the first batch to the last.
    await button('refresh').click()
    await idle()
    await tab.evaluate(() => {
      const more = document.querySelector('[data-view=key-tree] [data-action=load-more]')
      window.__e2eSpinner = []
      new MutationObserver(() => window.__e2eSpinner.push(more.isConnected && more.classList.contains('n-button--loading'))).observe(
        more,
        { attributes: true, attributeFilter: ['class'] },
      )
    })
    await button('load-all').click()
    await until(async () => (await button('refresh').count()) === 1, { what: 'Load all to end' })
    assert.equal(await loadedCount(), total)
    assert.equal(await footButton(), 'refresh')
    const spinner = await tab.evaluate(() => window.__e2eSpinner)
    assert.ok(spinner.length > 0 && !spinner.slice(0, -1).includes(false), `spinner states: ${spinner}`)

    // Leave a small keyspace for what follows.
    const bulk = await admin.call('keys', 'bulk:*')
    for (let i = 0; i < bulk.length; i += 1000) await admin.call('unlink', ...bulk.slice(i, i + 1000))
    await button('refresh').click()
    await idle()
    assert.equal(await loadedCount(), await admin.call('dbsize'))
  })

  // The full names of the keys beneath the open folder `top`, top to bottom as drawn.
  async function keysBeneath(top) {
    const shown = await rows()
    const start = shown.indexOf(`- ${top}`)
    const path = []
    const keys = []
    for (const line of shown.slice(start + 1)) {
      const level = line.search(/\S/) / 2
      if (level === 0) break
      const label = line.trim().replace(/^[-+] /, '')
      path.length = level - 1
      if (line.trim().startsWith('-')) path.push(label)
      else keys.push([top, ...path, label].join(':'))
    }
    return keys
  }

  async function openDelFolder() {
    await admin.call('mset', 'del:1', 'v', 'del:x:2', 'v', 'del:x:y:3', 'v', 'del:4', 'v', 'delx', 'v')
    await button('refresh').click()
    await idle()
    // Folders that were open stay open across the rescan.
    for (const folder of [row('del'), row('x', 2), row('y', 3)]) {
      if ((await folder.getAttribute('aria-expanded')) === 'false') await folder.click()
    }
    const expected = await keysBeneath('del')
    assert.deepEqual([...expected].sort(), ['del:1', 'del:4', 'del:x:2', 'del:x:y:3'])
    await heard()
    return expected
  }

  scenario('deleting a folder deletes the keys beneath it in tree order, then scans once, without asking', async () => {
    const expected = await openDelFolder()
    await deleteFromMenu(row('del'))
    await until(async () => !(await rows()).includes('- del'), { what: 'the folder to go' })
    assert.equal(await tab.locator('.n-dialog').count(), 0, 'no confirmation')
    const sent = (await heard()).filter(([name]) => ['del', 'scan'].includes(name.toLowerCase()))
    assert.deepEqual(sent, [...expected.map((k) => ['del', k]), ['scan', '0', 'MATCH', '*', 'COUNT', '5000']])
    for (const key of expected) assert.equal(await exists(key), false, key)
    for (const key of ['delx', 'user:1', 'user:2', 'order', 'a:b', 'a:b:c']) assert.equal(await exists(key), true, key)
  })

  scenario('the server-wide delete of a folder counts the keys its pattern matches on the server, asks, deletes them and scans once', async () => {
    const expected = await openDelFolder()
    await deleteFromMenu(row('del'), 'Delete all matching keys on the server…')
    const ask = tab.locator('.n-dialog [data-field=folder-delete]')
    await until(async () => /: 4\. Delete them all\?$/.test(await ask.innerText()), { what: 'the count of del:*' })
    assert.match(await ask.innerText(), /^Keys matching del:\* on the server/)
    await tab.locator('.n-dialog .n-button', { hasText: /^Delete$/ }).click()
    await until(async () => !(await rows()).includes('- del'), { what: 'the folder to go' })
    const sent = (await heard()).filter(([name]) => ['del', 'scan'].includes(name.toLowerCase()))
    // Counted by SCAN, deleted a batch at a time, then the tree scanned from the start.
    assert.deepEqual(sent.filter(([name]) => name === 'scan').at(-1), ['scan', '0', 'MATCH', '*', 'COUNT', '5000'])
    assert.deepEqual(sent.filter(([name]) => name === 'del').flatMap(([, ...keys]) => keys).sort(), [...expected].sort())
    assert.ok(sent.some(([name, , match, pattern]) => name === 'scan' && match === 'MATCH' && pattern === 'del:*'), 'counted by its pattern')
    for (const key of expected) assert.equal(await exists(key), false, key)
    for (const key of ['delx', 'user:1', 'user:2', 'order', 'a:b', 'a:b:c']) assert.equal(await exists(key), true, key)
  })

  scenario('keys with a line break, bytes that are not UTF-8, or no name: listed, opened and deleted as themselves', async () => {
    const lineBreak = Buffer.from('a\nb')
    const binary = Buffer.from([0x62, 0x69, 0x6e, 0x3a, 0xff]) // bin:\xFF
    const empty = Buffer.alloc(0)
    // Their neighbours, which must stay.
    const others = [Buffer.from('a'), Buffer.from('b'), Buffer.from([0x62, 0x69, 0x6e, 0x3a, 0xfe]), Buffer.from('bin:\\xFF')]
    for (const key of [lineBreak, binary, empty, ...others]) await admin.call('set', key, 'v')
    await button('refresh').click()
    await idle()
    await row('bin').click()
    const shown = await rows()
    for (const line of ['a⟨↵⟩b', '<empty>', 'a', 'b']) assert.ok(shown.includes(line), `${line} in ${shown.join('|')}`)
    const bin = shown.indexOf('- bin')
    // The bytes as marks; the typed text \xFF as itself, one backslash.
    assert.deepEqual(shown.slice(bin + 1, bin + 4).sort(), ['  \\xFF', '  ⟨\\xFE⟩', '  ⟨\\xFF⟩'])

    const cases = [
      { name: 'a\\nb', key: lineBreak, target: () => row('a↵b', 1, { marked: true }), segment: Buffer.from('a\nb').toString('base64') },
      { name: 'bin:\\xFF', key: binary, target: () => row('\\xFF', 2, { marked: true }), segment: `~${binary.toString('base64url')}` },
      { name: 'the empty key', key: empty, target: () => treeView().locator('[role=treeitem]:has(.label.empty)'), segment: '~' },
    ]
    for (const { name, key, target, segment } of cases) {
      await heard()
      await target().click()
      await until(() => route() === `/tab/1/main/database/string/${segment}`, { what: `the string view of ${name}` })
      const types = named(await heard(), 'type')
      assert.equal(types.length, 1, name)
      assert.ok(Buffer.from(types[0][1], 'latin1').equals(key), `TYPE sent for ${name}: ${JSON.stringify(types)}`)

      await deleteFromMenu(target())
      await until(async () => !(await exists(key)), { what: `${name} to be deleted` })
      const dels = named(await heard(), 'del')
      assert.equal(dels.length, 1, name)
      assert.ok(Buffer.from(dels[0][1], 'latin1').equals(key), `DEL sent for ${name}: ${JSON.stringify(dels)}`)
      for (const other of others) assert.equal(await exists(other), true, `${other.toString('latin1')} stays`)
      await idle()
      await until(async () => (await target().count()) === 0, { what: `${name} to leave the tree` })
    }
    assert.deepEqual(session.pageErrors, [], 'no page threw along the way')
  })
})
