// The string view, the new-key dialogs, and the views for missing keys,
// unsupported types and unknown addresses, clicked through in Chromium
// against `keyvale --serve` and a real redis-server.
//
// The scenarios run in order in one tab, as one user's session would: the
// state each one leaves is where the next one starts. Values are compared
// with what the server holds, byte for byte.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { rawCommand } from '../../ui/src/testing/redis.mjs'
import { ARTIFACTS } from './harness/paths.mjs'
import { sessionSteps, startSession } from './harness/session.mjs'
import { openDataPage, saveAndConnect, until } from './harness/steps.mjs'

const MIB = 1024 * 1024
// More than a mebibyte of text with characters of every UTF-8 length.
const BIG = 'ascii é 键 😀 line\n'.repeat(Math.ceil((1.2 * MIB) / 28))
const NOT_UTF8 = Buffer.from([0xff, 0xfe, 0x00, 0x61, 0x0d, 0x0a, 0xc3])

let redis
let page
let main // the main view's frame
let tab // the host tab's frame
let session // redis, keyvale, the browser and its tab

before(async () => {
  session = await startSession({
    seed: async (r) => {
      await rawCommand(r.port, 'set', 'e2e-big', BIG)
      await rawCommand(r.port, 'set', 'e2e-bytes', NOT_UTF8)
      await r.command('set', 'e2e-text', 'first')
      await r.command('xadd', 'e2e-stream', '*', 'f', 'v')
    },
  })
  ;({ redis, page, main } = session)
  tab = await saveAndConnect(page, main, { name: 'B', port: redis.port })
  await openDataPage(tab)
})

after(() => session?.close())

const scenario = sessionSteps('values-basic', () => session ?? {})

const route = () => new URL(tab.url()).hash.slice(1)
const notice = () => tab.locator('.n-message__content')
const dialog = () => tab.locator('.n-dialog')
// The whole text in the view's editor (it draws only the lines in view).
const valueText = () => tab.locator('[data-view=string] [data-field=value] .code-editor').evaluate((el) => el.valueText?.() ?? null).catch(() => null)
const editorText = () => tab.locator('[data-part=edit-dialog] .code-editor').evaluate((el) => el.valueText?.() ?? null).catch(() => null)
// How often the server ran each command so far, from its own statistics.
async function commandCounts() {
  const stats = String(await redis.command('info', 'commandstats'))
  return Object.fromEntries([...stats.matchAll(/^cmdstat_([^:]+):calls=(\d+)/gm)].map(([, name, calls]) => [name, Number(calls)]))
}
// The path segment of a plain ASCII key.
const segment = (key) => Buffer.from(key).toString('base64')

// Opens a key as the user does: by its row in the key tree.
async function openKey(name, view) {
  await tab.locator('[role=treeitem] .label').filter({ hasText: new RegExp(`^${name}$`) }).click()
  await tab.locator(`[data-view=${view}] [data-field=key-name]`).filter({ hasText: name }).waitFor()
}

async function noticeShows(text) {
  await until(async () => (await notice().allInnerTexts()).some((s) => s.includes(text)), { what: `the notice "${text}"` })
}

// Clicks a Download button and gives the saved file's bytes and name.
async function download(button) {
  const [file] = await Promise.all([page.waitForEvent('download'), button.click()])
  return { bytes: readFileSync(await file.path()), name: file.suggestedFilename() }
}

describe('string view', () => {
  scenario('a value above a mebibyte is shown cut, and Download gives its exact bytes', async () => {
    await openKey('e2e-big', 'string')
    await tab.locator('[data-part=truncated]').waitFor()
    assert.match(await tab.locator('[data-part=truncated]').innerText(), /larger than 1Mb/)
    await until(async () => (await valueText()) !== null, { what: 'the value shown' })
    assert.equal(await valueText(), BIG.slice(0, MIB) + '...')
    assert.equal(await tab.locator('[data-field=key-ttl]').innerText(), 'TTL never')

    const { bytes, name } = await download(tab.locator('[data-part=truncated] [data-action=download]'))
    assert.equal(name, 'e2e-big.txt')
    assert.ok(bytes.equals(await rawCommand(redis.port, 'get', 'e2e-big')), 'the file holds the bytes redis holds')
    mkdirSync(ARTIFACTS, { recursive: true })
    await page.screenshot({ path: join(ARTIFACTS, 'values-basic-string-truncated.png') })
  })

  scenario('a value that is not UTF-8 shows as hex or as text with marks, and Ok without a change writes nothing', async () => {
    await openKey('e2e-bytes', 'string')
    await until(async () => (await valueText()) === 'ff fe 00 61 0d 0a c3', { what: 'the bytes as hex' })
    await tab.locator('[data-view=string] [data-field=view-as]').click()
    await tab.locator('.n-base-select-option', { hasText: /^Text$/ }).click()
    await until(async () => (await valueText()) === '\udcff\udcfe\u0000a\r\n\udcc3', { what: 'the bytes as text' })
    assert.deepEqual(await tab.locator('[data-view=string] .cm-content .exact-mark').allInnerTexts(), ['\\xFF', '\\xFE', '\\x00', '\\r', '\\xC3'])
    await tab.locator('[data-view=string] [data-action=edit]').click()
    await until(async () => (await editorText()) === '\udcff\udcfe\u0000a\r\n\udcc3', { what: 'the bytes in Edit, as chosen for the key' })
    await tab.locator('[data-part=edit-dialog] [data-action=ok]').click()
    await tab.locator('[data-part=edit-dialog]').waitFor({ state: 'detached' })

    const { bytes, name } = await download(tab.locator('[data-view=string] [data-part=key-header] [data-action=download]'))
    assert.equal(name, 'e2e-bytes.bin')
    assert.ok(bytes.equals(NOT_UTF8))
    assert.ok((await rawCommand(redis.port, 'get', 'e2e-bytes')).equals(NOT_UTF8), 'the value is unchanged')
  })

  scenario('Edit saves the text as typed, line breaks and trailing spaces included', async () => {
    await openKey('e2e-text', 'string')
    await until(async () => (await valueText()) === 'first', { what: 'the value shown' })
    await tab.locator('[data-view=string] [data-action=edit]').click()
    await until(async () => (await editorText()) === 'first', { what: 'the value in the editor' })
    await page.keyboard.press('Control+A')
    await page.keyboard.type('second\nline  ')
    await page.screenshot({ path: join(ARTIFACTS, 'values-basic-string-edit.png') })
    await tab.locator('[data-part=edit-dialog] [data-action=ok]').click()
    await tab.locator('[data-part=edit-dialog]').waitFor({ state: 'detached' })
    assert.equal(await redis.command('get', 'e2e-text'), 'second\nline  ')
    await until(async () => (await valueText()) === 'second\nline  ', { what: 'the saved value shown' })
  })
})

describe('unsupported and missing keys', () => {
  scenario('a stream opens the unsupported-type view with its header naming STREAM, no warning, and a way to its stream view', async () => {
    await until(async () => (await notice().count()) === 0, { what: 'earlier notices gone' })
    const before = await commandCounts()
    await openKey('e2e-stream', 'unsupported')
    const opened = new URL(route(), 'http://page')
    assert.deepEqual([opened.pathname, opened.searchParams.get('type')], [`/tab/1/main/database/unsupported/${segment('e2e-stream')}`, 'stream'])
    await until(async () => (await tab.locator('[data-field=key-type]').innerText()).trim() === 'STREAM', { what: 'the type STREAM' })
    const view = tab.locator('[data-view=unsupported]')
    await view.locator('.n-empty', { hasText: 'Current data type unsupported yet.' }).waitFor()
    await until(async () => (await tab.locator('[data-field=key-size]').innerText()).trim() !== '0 B', { what: 'the memory usage' })
    assert.deepEqual(await notice().allInnerTexts(), [])
    // The tree asks for the type and the key header for its figures; the view asks nothing.
    const after = await commandCounts()
    const ran = Object.keys(after).filter((name) => after[name] !== before[name] && name !== 'info')
    assert.deepEqual(ran.sort(), ['memory|usage', 'pttl', 'type'])
    await page.screenshot({ path: join(ARTIFACTS, 'values-basic-unsupported.png') })

    // Beside the picture, the stream view, which names the type the same way.
    await view.locator('[data-action=open-stream]', { hasText: 'Open the stream view' }).click()
    const streamPath = `/tab/1/main/database/stream/${segment('e2e-stream')}`
    await until(() => new URL(route(), 'http://page').pathname === streamPath, { what: 'the stream view route' })
    assert.equal(new URL(route(), 'http://page').searchParams.has('type'), false)
    await tab.locator('[data-view=stream] .stream-entry').first().waitFor()
    assert.equal((await tab.locator('[data-field=key-type]').innerText()).trim(), 'STREAM')
  })

  scenario('a type without a view of its own shows only the picture and its caption', async () => {
    for (const query of ['', '?type=ReJSON-RL']) {
      await tab.evaluate((path) => (location.hash = path), `/tab/1/main/database/unsupported/${segment('e2e-stream')}${query}`)
      await tab.locator('[data-view=unsupported] .n-empty', { hasText: 'Current data type unsupported yet.' }).waitFor()
      assert.equal(await tab.locator('[data-view=unsupported] [data-action=open-stream]').count(), 0, query)
    }
  })

  scenario('a key that expires while open leads to its missing-key view', async () => {
    await redis.command('set', 'e2e-short', 'soon', 'px', '2500')
    await tab.evaluate((path) => (location.hash = path), `/tab/1/main/database/string/${segment('e2e-short')}`)
    await tab.locator('[data-view=string] [data-field=key-name]').filter({ hasText: 'e2e-short' }).waitFor()
    // Counting down from the server's answer, then zero time once it has passed.
    await until(async () => /^TTL 0d0h0m[12]s$/.test(await tab.locator('[data-field=key-ttl]').innerText()), { what: 'the time to live' })
    await until(() => route() === `/tab/1/main/database/none/${segment('e2e-short')}`, { what: 'the missing-key view', timeout: 8000 })
    await tab.locator('[data-view=none]', { hasText: 'Currently Key e2e-short not found.' }).waitFor()
  })
})

describe('new-key dialogs', () => {
  async function openDialog(type) {
    await tab.locator('[data-action=add-key]').click()
    await tab.locator('.n-dropdown-option', { hasText: new RegExp(`^${type}$`) }).click()
    await dialog().waitFor()
    assert.equal((await dialog().locator('.n-dialog__title').innerText()).trim(), `New ${type} Type Key`)
  }
  const field = (name) => dialog().locator(`[data-field=${name}] input, [data-field=${name}] textarea`).first()
  const messages = async () => (await dialog().locator('.n-form-item-feedback__line').allInnerTexts()).map((s) => s.trim())

  scenario('Ok on an empty string form shows the rule messages and creates nothing', async () => {
    await openDialog('string')
    await dialog().locator('[data-action=ok]').click()
    await until(async () => (await messages()).length === 2, { what: 'the two rule messages' })
    assert.deepEqual(await messages(), ['Key name is required', 'Data is required'])
    await page.screenshot({ path: join(ARTIFACTS, 'values-basic-new-key.png') })
  })

  scenario('each dialog creates its key, with the expiry when given', async () => {
    await field('key').fill('new-string')
    await field('data').fill('text')
    await dialog().locator('[data-action=ok]').click()
    await dialog().waitFor({ state: 'detached' })
    await noticeShows('operate success')
    assert.equal(await redis.command('get', 'new-string'), 'text')
    assert.equal(await redis.command('ttl', 'new-string'), -1)

    const cases = [
      ['set', { data: 'member' }, ['smembers', 'new-set'], ['member']],
      ['list', { data: 'item' }, ['lrange', 'new-list', '0', '-1'], ['item']],
      ['hash', { field: 'f', data: 'v' }, ['hgetall', 'new-hash'], ['f', 'v']],
      ['zset', { score: '2.5', data: 'm' }, ['zrange', 'new-zset', '0', '-1', 'withscores'], ['m', '2.5']],
    ]
    for (const [type, values, read, stored] of cases) {
      await openDialog(type)
      await field('key').fill(`new-${type}`)
      for (const [name, value] of Object.entries(values)) await field(name).fill(value)
      await field('expires').fill('60')
      await dialog().locator('[data-action=ok]').click()
      await dialog().waitFor({ state: 'detached' })
      assert.deepEqual(await redis.command(...read), stored, type)
      const ttl = await redis.command('ttl', `new-${type}`)
      assert.ok(ttl > 50 && ttl <= 60, `${type} expires in ${ttl}`)
    }
    await noticeShows('Operate Success.')
  })

  scenario('an existing key is refused; the sorted-set form checks that before its rules', async () => {
    await openDialog('zset')
    await field('key').fill('new-set')
    await dialog().locator('[data-action=ok]').click()
    await noticeShows('Key new-set already exists.')
    assert.deepEqual(await messages(), [])
    await field('key').fill('')
    await dialog().locator('[data-action=ok]').click()
    await until(async () => (await messages()).length === 3, { what: 'the rule messages' })
    assert.deepEqual(await messages(), ['Key name is required', 'Score is required', 'Member is required'])
    await dialog().locator('.n-base-close').click()
    await dialog().waitFor({ state: 'detached' })
  })
})

describe('not-found view', () => {
  scenario('/#/nothing shows the not-found view, and Go Home leads home', async () => {
    // In the tab's view, which is the one in front.
    await tab.evaluate(() => (location.hash = '#/nothing'))
    const view = tab.locator('[data-view=not-found]')
    await view.waitFor()
    assert.match(await view.innerText(), /404\s+Oops\. Nothing here\.\.\.\s+Go Home/)
    await page.screenshot({ path: join(ARTIFACTS, 'values-basic-not-found.png') })
    await tab.locator('[data-action=go-home]').click()
    await tab.locator('[data-view=home]').waitFor()
    assert.deepEqual(session.pageErrors, [], 'no page threw along the way')
  })
})
