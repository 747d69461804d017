// Servers that lie, stall or hold extreme data, clicked through in Chromium
// against `keyvale --serve`: ten million databases, a scan that stops
// answering, a DBSIZE that is far off, replies of the wrong shape, a cursor
// going round, giant names and INFO replies, a string whose MEMORY USAGE is
// far too small, and a set the server hands out in one piece. The page must
// stay responsive and draw only what is in view; Stop must stop.
//
// The saved host points at a small fake server (harness/fakeRedis.mjs)
// whose answers each scenario sets; for real extreme data it passes the
// commands on to the real redis-server of the session.
import { after, before, describe } from 'node:test'
import assert from 'node:assert/strict'
import { rawCommand } from '../../ui/src/testing/redis.mjs'
import { STALL, infoText, startFakeRedis } from './harness/fakeRedis.mjs'
import { sessionSteps, startSession } from './harness/session.mjs'
import { openDataPage, saveAndConnect, settled, until } from './harness/steps.mjs'

let redis
let fake
let page
let tab
let session
// What the fake server answers beyond its defaults: command name → answer.
let script = {}
// Pass every command on to the real server.
let proxy = false

// The real server's reply in the form the fake server sends on.
const relay = (value) =>
  value instanceof Error ? { error: value.message } : Array.isArray(value) ? value.map(relay) : value

before(async () => {
  session = await startSession({
    seed: async (r) => {
      // A set kept as integers answers SSCAN with every member at once.
      await r.command('config', 'set', 'set-max-intset-entries', '200000')
      for (let i = 0; i < 100_000; i += 10_000) {
        await r.command('sadd', 'ints', ...Array.from({ length: 10_000 }, (_, k) => String(i + k)))
      }
    },
  })
  ;({ redis, page } = session)
  fake = await startFakeRedis((args) => {
    if (proxy) return rawCommand(redis.port, ...args).then(relay, relay)
    const answer = script[args[0].toString().toLowerCase()]
    return typeof answer === 'function' ? answer(args.map((a) => a.toString())) : answer
  })
  // The workspace asks how many databases there are when it opens.
  script = { config: ['databases', '10000000'] }
  tab = await saveAndConnect(page, session.main, { name: 'F', port: fake.port })
  await tab.locator('[data-view=host-info]').waitFor()
})

after(async () => {
  await session?.close()
  await fake?.stop()
})

const scenario = sessionSteps('hostile', () => session ?? {})

const route = () => new URL(tab.url()).hash.slice(1)
const treeView = () => tab.locator('[data-view=key-tree]')
const button = (action) => treeView().locator(`[data-action=${action}]`)
const labels = () => treeView().locator('[role=treeitem] .label').allInnerTexts()
const notices = () => tab.locator('.n-message').allInnerTexts()

async function idle() {
  await until(async () => (await treeView().locator('.n-button--loading').count()) === 0, { what: 'the scan to end' })
}

async function loadedCount() {
  return Number((await treeView().locator('[data-field=loaded]').innerText()).replace(/[^\d]/g, ''))
}

// Scans the keys afresh, as the user does: with Refresh, or while the list
// is not complete, by leaving the Data page and coming back.
async function refresh() {
  if ((await button('refresh').count()) === 1) {
    await button('refresh').click()
  } else {
    await tab.locator('[data-tab=info] > .n-icon').click()
    await tab.locator('[data-view=host-info]').waitFor()
    await openDataPage(tab)
  }
  await idle()
}

// The page still runs what it is given: a script evaluated in the tab
// comes back.
async function responsive() {
  assert.equal(await tab.evaluate(() => 1 + 1), 2)
}

// SCAN from the fake server: `batches[cursor]` is [next cursor, keys].
const scanning = (batches) => (args) => batches[args[1]] ?? STALL

describe('hostile and extreme servers', () => {
  scenario('a server with ten million databases: the selector takes a number', async () => {
    await tab.locator('[data-tab=database] > .n-icon').click()
    await treeView().waitFor()
    await tab.locator('[data-action=database-selector]').click()
    const field = tab.locator('[data-field=database-number] input')
    await field.waitFor()
    assert.equal(await tab.locator('.n-base-select-option').count(), 0)
    await field.fill('9999999')
    await field.press('Enter')
    await until(() => route() === '/tab/1/main/database?db=9999999', { what: 'the new database in the address' })
    await treeView().waitFor()
    assert.equal((await tab.locator('[data-action=database-selector]').innerText()).trim(), 'Database.9999999')
    const selected = () => fake.connectionsFor('select').some((c) => c.commands.some((a) => a[0] === 'SELECT' && a[1] === '9999999'))
    await until(selected, { what: 'requests to database 9999999' })
    await responsive()

    // Back to database 0 for what follows.
    await tab.locator('[data-action=database-selector]').click()
    await field.fill('0')
    await tab.locator('[data-action=open-database]').click()
    await until(() => route() === '/tab/1/main/database?db=0', { what: 'database 0 in the address' })
    await button('refresh').waitFor()
    await idle()
  })

  scenario('Stop ends Load all at once when the server stops answering, and the core lets the connection go', async () => {
    const first = Array.from({ length: 50 }, (_, i) => `k:${i}`)
    script = { dbsize: 50, scan: scanning({ 0: ['7', first] }) }
    await refresh()
    assert.equal(await loadedCount(), 50)
    await button('load-all').click()
    await until(() => fake.connectionsFor('scan').some((c) => c.commands.some((a) => a[1] === '7')), { what: 'the scan that stalls' })
    const stalled = fake.connectionsFor('scan').find((c) => c.commands.some((a) => a[1] === '7'))
    await button('stop').click()
    await settled(tab)
    assert.equal(await button('stop').count(), 0, 'Stop is gone at once')
    assert.equal(await treeView().locator('.n-button--loading').count(), 0, 'no spinner')
    assert.equal(await button('load-all').count(), 1)
    await Promise.race([stalled.closed, new Promise((_, fail) => setTimeout(() => fail(new Error('connection still open')), 5000))])

    // The server answers again: Load more goes on from where the load stopped.
    script.scan = scanning({ 7: ['0', ['k:50']] })
    await button('load-more').click()
    await idle()
    assert.equal(await loadedCount(), 51)
    assert.equal(await button('refresh').count(), 1)

    // A single scan that hangs can be stopped too, once it has run a while.
    script.scan = () => STALL
    await button('refresh').click()
    await button('stop').waitFor({ timeout: 5000 })
    await button('stop').click()
    await idle()
    await responsive()
  })

  scenario('Load all pauses once the scan brings twice what DBSIZE said, with the figures', async () => {
    // 50 keys announced; the scan would go on for ever.
    script = {
      dbsize: 50,
      scan: (args) => {
        const n = Number(args[1])
        return [String(n + 1), Array.from({ length: 5000 }, (_, k) => `grow:${n}:${k}`)]
      },
    }
    await refresh()
    await button('load-all').click()
    const dialog = tab.locator('.n-dialog')
    await dialog.waitFor({ timeout: 30000 })
    const text = await dialog.innerText()
    assert.match(text, /Keep loading\?/)
    assert.match(text, /said it holds 50 keys, but the scan has brought 105,000 so far/)
    await dialog.locator('button', { hasText: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
    await idle()
    assert.equal(await loadedCount(), 105_000)
    assert.equal(await button('load-all').count(), 1)

    // A size that is no count is unknown: Load all asks first.
    script.dbsize = -5
    await button('load-all').click()
    await dialog.waitFor()
    assert.match(await dialog.innerText(), /did not say how many keys it holds/)
    await dialog.locator('button', { hasText: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
    assert.equal(await loadedCount(), 105_000)
  })

  scenario('a scan reply of the wrong shape says it was not understood', async () => {
    script = { scan: ['next', [['a', 'b']]] }
    await refresh()
    await until(async () => (await notices()).some((n) => /could not be understood/.test(n)), { what: 'the notice' })
    assert.equal(await loadedCount(), 0)
  })

  scenario('a cursor going round: each key listed once, and Load all ends', async () => {
    script = { dbsize: 3, scan: scanning({ 0: ['7', ['a', 'b']], 7: ['9', ['b', 'c']], 9: ['7', ['a', 'c']] }) }
    await refresh()
    await button('load-more').click()
    await idle()
    await button('load-more').click()
    await idle()
    assert.deepEqual((await labels()).sort(), ['a', 'b', 'c'])
    assert.equal(await loadedCount(), 3)
    await button('load-all').click()
    await until(async () => (await notices()).some((n) => /came back to a place it had already been/.test(n)), { what: 'the notice' })
    await idle()
    assert.deepEqual((await labels()).sort(), ['a', 'b', 'c'])
  })

  scenario('giant names are drawn cut, with their length, their marks still marks', async () => {
    const giant = (c) => c.repeat(2_000_000)
    // A name of bytes that are not text: drawn as marks, cut like any other.
    const bytes = Buffer.concat([Buffer.from('b'), Buffer.alloc(3_000_000, 0xfe)])
    script = { scan: scanning({ 0: ['0', [giant('g'), `${giant('f')}:child`, 'small', bytes]] }) }
    await refresh()
    const rows = await treeView().locator('[role=treeitem]').evaluateAll((items) =>
      items.map((item) => {
        const label = item.querySelector('.label')
        return {
          // What is drawn of the name, without the note of its length.
          label: (label.querySelector('.exact-head') ?? label).textContent.length,
          marks: label.querySelectorAll('[data-mark]').length,
          cut: label.querySelector('[data-part=cut]')?.textContent ?? null,
        }
      }),
    )
    // The first 512 characters and the mark of the cut.
    assert.ok((await labels()).some((text) => text.startsWith('g'.repeat(512) + '…')))
    assert.deepEqual(
      rows.sort((a, b) => a.label - b.label || a.marks - b.marks),
      [
        { label: 5, marks: 0, cut: null },
        { label: 513, marks: 0, cut: '(2,000,000 bytes in all)' },
        { label: 513, marks: 0, cut: '(2,000,000 bytes in all)' },
        // "b" and 511 bytes, each drawn as its \xFE mark, then the cut.
        { label: 1 + 511 * 4 + 1, marks: 511, cut: '(3,000,001 bytes in all)' },
      ],
    )
    await responsive()
  })

  scenario('an INFO reply with a giant field and a million Keyspace lines: cut values, rows drawn in view', async () => {
    const keyspace = {}
    for (let i = 0; i < 1_000_000; i++) keyspace[`db${i}`] = `keys=${i},expires=0,avg_ttl=0,subexpiry=0`
    const info = infoText({ Server: { redis_version: '7.9.9', executable: '/' + 'x'.repeat(20_000_000) }, Keyspace: keyspace })
    script = { info }
    await tab.locator('[data-tab=info] > .n-icon').click()
    const version = tab.locator('[data-card=server] [data-field=redis_version]')
    await until(async () => (await version.innerText()) === '7.9.9', { what: 'the INFO values', timeout: 30000 })
    const executable = await tab.locator('[data-card=server] [data-field=executable] .exact-head').innerText()
    assert.equal(executable, '/' + 'x'.repeat(511) + '…')
    assert.match(await tab.locator('[data-card=server] [data-part=cut]').innerText(), /20,000,001 bytes in all/)
    const drawn = tab.locator('.keyspace-table tbody tr')
    assert.ok((await drawn.count()) < 100, `${await drawn.count()} rows drawn`)
    assert.deepEqual((await drawn.first().locator('td').allInnerTexts()).map((s) => s.trim()), ['db0', '0', '0', '0', '0'])
    await tab.locator('.keyspace-table .body').evaluate((body) => (body.scrollTop = body.scrollHeight))
    await tab.locator('.keyspace-table tr[data-row="999999"]').waitFor()
    await responsive()
  })

  scenario('a string whose MEMORY USAGE says 10 bytes is cut by its own length', async () => {
    const value = 'v'.repeat(3 * 1024 * 1024)
    script = {
      scan: scanning({ 0: ['0', ['liar']] }),
      type: { simple: 'string' },
      memory: 10,
      pttl: -1,
      get: value,
      strlen: value.length,
    }
    await openDataPage(tab)
    await idle()
    await treeView().locator('[role=treeitem] .label', { hasText: /^liar$/ }).click()
    await tab.locator('[data-view=string] [data-part=truncated]').waitFor()
    const editor = tab.locator('[data-view=string] [data-field=value] .code-editor')
    const shown = () => editor.evaluate((el) => el.valueText?.() ?? null).catch(() => null)
    await until(async () => (await shown()) !== null, { what: 'the value shown' })
    assert.equal(await shown(), 'v'.repeat(1024 * 1024) + '...')
  })

  scenario('a set of 100,000 integers that SSCAN hands out at once: rows drawn in view', async () => {
    proxy = true
    await refresh()
    await treeView().locator('[role=treeitem] .label', { hasText: /^ints$/ }).click()
    const view = tab.locator('[data-view=set]')
    await view.waitFor()
    const rows = view.locator('tr.collection-row')
    await rows.first().waitFor({ timeout: 30000 })
    assert.ok((await rows.count()) < 200, `${await rows.count()} rows drawn`)
    await view.locator('.n-data-table-base-table-body, .v-vl').last().evaluate((body) => (body.scrollTop = body.scrollHeight))
    await view.locator('tr.collection-row[data-row="100000"]').waitFor()
    await responsive()
  })
})
