// Values read as stored and through their formats, streams, and the key
// tree's context menu, clicked through in Chromium against `keyvale
// --serve` and a real redis-server. What each click does is checked in the
// server, byte for byte.
//
// The scenarios run in order in one tab, as one user's session would.
import { after, before, describe } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { gunzipSync, gzipSync } from 'node:zlib'
import { rawCommand } from '../../ui/src/testing/redis.mjs'
import { ARTIFACTS } from './harness/paths.mjs'
import { sessionSteps, startSession } from './harness/session.mjs'
import { openDataPage, saveAndConnect, until } from './harness/steps.mjs'

const ZIPPED = gzipSync(Buffer.from('{"user":"ada","visits":12345678901234567890}'))
// More keys under one folder than the tree loads in its first batch.
const BULK = 6000

let redis
let page
let tab
let session

before(async () => {
  session = await startSession({
    seed: async (r) => {
      await r.command('hset', 'fmt:hash', 'multi', 'line1\nline2', 'path', 'C:\\tmp')
      await r.command('set', 'C:\\tmp', 'windows')
      await rawCommand(r.port, 'set', 'fmt:zipped', ZIPPED)
      await r.command('xadd', 'fmt:stream', '1-1', 'sensor', 'a', 'value', '1')
      await r.command('xadd', 'fmt:stream', '2-1', 'sensor', 'b', 'value', '2')
      await r.command('xadd', 'fmt:stream', '3-1', 'sensor', 'c', 'value', '3')
      await r.command('xgroup', 'create', 'fmt:stream', 'readers', '0')
      await r.command('xgroup', 'create', 'fmt:stream', 'writers', '$')
      await r.command('xreadgroup', 'group', 'readers', 'r1', 'count', '2', 'streams', 'fmt:stream', '>')
      await r.command('mset', 'ren:a', 'A', 'ren:b', 'B', 'ttl:k', 'v')
      for (let i = 0; i < BULK; i += 1000) {
        await r.command('mset', ...Array.from({ length: 1000 }, (_, k) => [`bulk:${i + k}`, 'x']).flat())
      }
    },
  })
  ;({ redis, page } = session)
  tab = await saveAndConnect(page, session.main, { name: 'F', port: redis.port })
  await openDataPage(tab)
  await loadEverything()
})

after(() => session?.close())

const scenario = sessionSteps('values-formats', () => session ?? {})

// Every batch of the scan, so each key has its row (a rename or a deletion
// has the tree start again from the first batch).
async function loadEverything() {
  const tree = tab.locator('[data-view=key-tree]')
  const idle = () => until(async () => (await tree.locator('.n-button--loading').count()) === 0, { what: 'the scan to end' })
  await tree.locator('[data-action=load-more], [data-action=refresh]').first().waitFor()
  await idle()
  while ((await tree.locator('[data-action=load-more]').count()) > 0) {
    await tree.locator('[data-action=load-more]').click()
    await idle()
  }
}
const dialog = () => tab.locator('.n-dialog')
const treeRow = (label) => tab.locator('[role=treeitem]').filter({ has: tab.locator('.label', { hasText: new RegExp(`^${label.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}$`) }) })
const editorText = (scope) => scope.locator('.code-editor').evaluate((el) => el.valueText?.() ?? null).catch(() => null)

async function openKey(label, view) {
  await treeRow(label).first().click()
  await tab.locator(`[data-view=${view}] [data-field=key-name]`).waitFor()
}

async function openFolder(label) {
  const row = treeRow(label).first()
  if ((await row.getAttribute('aria-expanded')) === 'false') await row.click()
}

async function menu(label, entry) {
  await treeRow(label).first().click({ button: 'right' })
  const option = tab.locator('.n-dropdown-option', { hasText: entry })
  await option.click()
  await option.waitFor({ state: 'detached' })
}

describe('values as stored', () => {
  scenario('a multi-line hash value shows in Look as two lines, and C:\\tmp with one backslash', async () => {
    await openFolder('fmt')
    await openKey('hash', 'hash')
    const cells = await tab.locator('[data-view=hash] tbody tr').allInnerTexts()
    assert.ok(cells.some((row) => row.includes('line1↵line2')), `a marked line break in ${cells}`)
    assert.ok(cells.some((row) => row.includes('C:\\tmp') && !row.includes('C:\\\\tmp')), `one backslash in ${cells}`)

    const multi = tab.locator('[data-view=hash] tbody tr', { hasText: 'multi' })
    await multi.locator('[data-action=look]').click()
    const look = dialog().locator('[data-field=look]')
    await until(async () => (await look.locator('.cm-line').count()) === 2, { what: 'two lines in Look' })
    assert.deepEqual(await look.locator('.cm-line').allInnerTexts(), ['line1', 'line2'])
    await page.screenshot({ path: join(ARTIFACTS, 'values-formats-look.png') })
    await page.keyboard.press('Escape')
    await dialog().waitFor({ state: 'detached' })

    await tab.locator('[data-view=hash] tbody tr', { hasText: 'path' }).locator('[data-action=look]').click()
    await until(async () => (await editorText(dialog())) === 'C:\\tmp', { what: 'C:\\tmp in Look' })
    await page.keyboard.press('Escape')
    await dialog().waitFor({ state: 'detached' })

    // The key C:\tmp lies in the folder C, as \tmp.
    await openFolder('C')
    await openKey('\\tmp', 'string')
    assert.equal(await tab.locator('[data-field=key-name]').innerText(), 'C:\\tmp')
  })

  scenario('a gzip’d JSON string shows as JSON and saves back gzip’d', async () => {
    await openKey('zipped', 'string')
    const view = tab.locator('[data-view=string] [data-part=value-panel]')
    await until(async () => (await view.getAttribute('data-format')) === 'gzip/json', { what: 'gzip holding JSON' })
    await until(async () => (await editorText(view)) === '{\n  "user": "ada",\n  "visits": 12345678901234567890\n}', { what: 'the JSON laid out' })

    await tab.locator('[data-view=string] [data-action=edit]').click()
    const edit = tab.locator('[data-part=edit-dialog]')
    await until(async () => (await editorText(edit)) !== null, { what: 'the editor' })
    await edit.locator('.cm-line', { hasText: '"ada"' }).click()
    await page.keyboard.press('End')
    for (let i = 0; i < 3; i++) await page.keyboard.press('Backspace')
    await page.keyboard.type('x",')
    await page.screenshot({ path: join(ARTIFACTS, 'values-formats-gzip-edit.png') })
    await edit.locator('[data-action=ok]').click()
    await edit.waitFor({ state: 'detached' })
    const stored = await rawCommand(redis.port, 'get', 'fmt:zipped')
    assert.deepEqual([...stored.subarray(0, 10)], [...ZIPPED.subarray(0, 10)], 'the same gzip header')
    assert.equal(gunzipSync(stored).toString(), '{\n  "user": "adx",\n  "visits": 12345678901234567890\n}')
  })
})

describe('streams', () => {
  scenario('a stream with two groups shows its entries and groups; Add and Delete change exactly one entry', async () => {
    // The tree opens a stream in the unsupported-type view, which offers the stream view.
    await openKey('stream', 'unsupported')
    await tab.locator('[data-view=unsupported] [data-action=open-stream]').click()
    await tab.locator('[data-view=stream] [data-field=key-name]').waitFor()
    const entries = tab.locator('[data-view=stream] .stream-entry')
    await until(async () => (await entries.count()) === 3, { what: 'three entries' })
    assert.deepEqual(await entries.evaluateAll((rows) => rows.map((r) => r.getAttribute('data-entry'))), ['3-1', '2-1', '1-1'])
    const groups = tab.locator('[data-view=stream] .stream-group')
    await until(async () => (await groups.count()) === 2, { what: 'two groups' })
    const readers = groups.filter({ hasText: 'readers' })
    assert.match(await readers.innerText(), /readers\s+1\s+2\s+2-1/)
    await readers.locator('.n-data-table-expand-trigger').click()
    await tab.locator('[data-part=consumers]', { hasText: 'r1' }).waitFor()

    await tab.locator('[data-view=stream] [data-action=add]').click()
    const form = dialog().locator('[data-form=stream-add]')
    await form.locator('[data-field=field] input').fill('sensor')
    await form.locator('[data-field=value] textarea').fill('d\nline')
    await form.locator('[data-action=save]').click()
    await dialog().waitFor({ state: 'detached' })
    await until(async () => (await entries.count()) === 4, { what: 'the new entry' })
    const all = await redis.command('xrange', 'fmt:stream', '-', '+')
    assert.equal(all.length, 4)
    assert.deepEqual(all.at(-1)[1], ['sensor', 'd\nline'])

    await entries.filter({ has: tab.locator('text=2-1') }).first().locator('[data-action=delete]').click()
    await until(async () => (await entries.count()) === 3, { what: 'the entry deleted' })
    const left = (await redis.command('xrange', 'fmt:stream', '-', '+')).map(([id]) => id)
    assert.deepEqual(left, ['1-1', '3-1', all.at(-1)[0]])
    await page.screenshot({ path: join(ARTIFACTS, 'values-formats-stream.png') })
  })
})

describe('key actions in the tree', () => {
  scenario('rename refuses an existing name until confirmed', async () => {
    await openFolder('ren')
    await menu('a', 'Rename')
    const name = dialog().locator('[data-field=new-name] input')
    assert.equal(await name.inputValue(), 'ren:a')
    await name.fill('ren:b')
    await dialog().locator('.n-button', { hasText: 'Ok' }).click()
    const confirm = dialog().filter({ hasText: 'A key named' })
    await confirm.waitFor()
    assert.equal(await redis.command('get', 'ren:b'), 'B', 'nothing replaced before the yes')
    await confirm.locator('.n-button', { hasText: 'Ok' }).click()
    await until(async () => (await redis.command('exists', 'ren:a')) === 0, { what: 'the rename' })
    assert.equal(await redis.command('get', 'ren:b'), 'A')
  })

  scenario('Set TTL and Persist change the expiry of exactly that key', async () => {
    await loadEverything()
    await openFolder('ttl')
    await openKey('k', 'string')
    await menu('k', 'Set TTL')
    await dialog().locator('[data-field=ttl] input').fill('100')
    await dialog().locator('.n-button', { hasText: 'Ok' }).click()
    await dialog().waitFor({ state: 'detached' })
    const ttl = await redis.command('ttl', 'ttl:k')
    assert.ok(ttl > 90 && ttl <= 100, `ttl ${ttl}`)
    await until(async () => /^TTL 0d0h1m\d+s$/.test(await tab.locator('[data-field=key-ttl]').innerText()), { what: 'the header counting down' })
    await menu('k', 'Persist')
    await until(async () => (await redis.command('ttl', 'ttl:k')) === -1, { what: 'no expiry' })
  })

  scenario('deleting a folder counts every key of its pattern on the server, not only those loaded', async () => {
    // Keys the tree has not loaded: written by another client meanwhile.
    await loadEverything()
    await redis.command('mset', ...Array.from({ length: 500 }, (_, k) => [`bulk:late:${k}`, 'x']).flat())
    await openFolder('bulk')
    await menu('bulk', 'Delete all matching keys on the server…')
    const ask = dialog().locator('[data-field=folder-delete]')
    await until(async () => (await ask.innerText()).includes(`: ${BULK + 500}.`), { what: 'the count of bulk:*', timeout: 20000 })
    await page.screenshot({ path: join(ARTIFACTS, 'values-formats-folder-delete.png') })
    await dialog().locator('.n-button', { hasText: /^Delete$/ }).click()
    await until(async () => (await redis.command('keys', 'bulk:*')).length === 0, { what: 'every bulk key deleted', timeout: 20000 })
    for (const key of ['ren:b', 'ttl:k', 'fmt:hash', 'C:\\tmp']) assert.equal(await redis.command('exists', key), 1, key)
    await until(async () => (await treeRow('bulk').count()) === 0, { what: 'the folder to leave the tree' })
    assert.deepEqual(session.pageErrors, [], 'no page threw along the way')
  })
})
