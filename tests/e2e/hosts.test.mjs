// Saved hosts and the home view, clicked through in Chromium against
// `keyvale --serve` and a real redis-server that asks for a password.
//
// The scenarios run in order in one tab, as one user's session would: the
// state each one leaves is where the next one starts. Every request the page
// sends is recorded, so a scenario can tell that nothing left the page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { startRedis } from '../../ui/src/testing/redis.mjs'
import { startKeyvale } from './harness/keyvale.mjs'
import { launchBrowser, openKeyvale, recordBridge, viewFrame } from './harness/browser.mjs'
import { sessionSteps } from './harness/session.mjs'
import { savedHosts, settled, until } from './harness/steps.mjs'

const PASSWORD = 'e2e-secret-pw'

let redis
let keyvale
let browser
let page
let main // the main view's frame, showing the home view
let bridge // the calls the tab's views make to the core
const requests = () => bridge.sent.filter((call) => call.cmd === 'request').map((call) => call.args)
const pageErrors = []

before(async () => {
  redis = await startRedis({ args: ['--requirepass', PASSWORD] })
  keyvale = await startKeyvale()
  browser = await launchBrowser()
  page = await browser.newPage()
  page.on('pageerror', (e) => pageErrors.push(e.message))
  bridge = recordBridge(page)
  await openKeyvale(page, keyvale)
  main = await viewFrame(page, 'main')
})

after(async () => {
  await browser?.close()
  await keyvale?.stop()
  await redis?.stop()
})

const scenario = sessionSteps('hosts', () => ({ page, pageErrors }))

// A reload of the browser tab makes a new main frame.
async function reload() {
  await page.reload()
  main = await viewFrame(page, 'main')
  await main.locator('[data-view=home]').waitFor()
}
const viewLabels = () => page.frames().map((f) => f.name())

const home = () => main
const field = (name) => home().locator(`[data-field=${name}] input`)
const button = (action) => home().locator(`[data-action=${action}]`)
const hostTabs = () => home().locator('.host-tabs [data-host]')

async function buttonTexts() {
  return (await home().locator('.host-actions button').allInnerTexts()).map((t) => t.trim())
}

async function formValues() {
  const values = {}
  for (const name of ['name', 'host', 'port', 'db', 'username', 'password']) values[name] = await field(name).inputValue()
  return values
}

// The notices visible at the top of the main page, as "type: text".
async function notices(frame = home()) {
  const items = frame.locator('.n-message')
  await items.first().waitFor({ timeout: 5000 })
  const out = []
  for (const item of await items.all()) {
    const cls = (await item.getAttribute('class')) ?? ''
    const type = /n-message--(\w+)-type/.exec(cls)?.[1] ?? '?'
    out.push(`${type}: ${(await item.locator('.n-message__content').innerText()).trim()}`)
  }
  return out
}

async function clearNotices() {
  await home().evaluate(() => document.querySelectorAll('.n-message-container .n-message-wrapper').forEach((n) => n.remove()))
}

const savedRows = () => savedHosts(home())

describe('saved hosts and the home view', () => {
  scenario('the first start shows an empty form for a new host and no host tabs', async () => {
    await home().locator('[data-view=home]').waitFor()
    assert.equal(await hostTabs().count(), 0)
    assert.deepEqual(await formValues(), { name: '', host: '', port: '', db: '', username: '', password: '' })
    assert.deepEqual(await buttonTexts(), ['Test Connection', 'Ok'])
    assert.equal(await home().locator('.host-tabs .n-tabs-tab--active').count(), 0)
  })

  scenario('saving host A adds it to the list, empties the form and keeps the password protected', async () => {
    await field('name').fill('A')
    await field('host').fill('127.0.0.1')
    await field('port').fill(String(redis.port))
    await field('password').fill(PASSWORD)
    await button('save').click()

    await home().locator('[data-host="1"]').waitFor()
    assert.equal(await home().locator('[data-host="1"]').innerText(), 'A')
    assert.deepEqual(await formValues(), { name: '', host: '', port: '', db: '', username: '', password: '' })
    assert.deepEqual(await buttonTexts(), ['Test Connection', 'Ok'])
    assert.equal(await home().locator('.host-tabs .n-tabs-tab--active').count(), 0)

    const [row] = await savedRows()
    assert.equal(row.id, 1)
    assert.match(row.node[0].password, /^kv1:/)
    assert.ok(!JSON.stringify(row).includes(PASSWORD), 'the clear password is not stored')
  })

  scenario('selecting A shows its values, clear password included, and the four buttons', async () => {
    await home().locator('[data-host="1"]').click()
    await home().locator('[data-action=connect]').waitFor()
    assert.deepEqual(await formValues(), {
      name: 'A',
      host: '127.0.0.1',
      port: String(redis.port),
      db: '',
      username: '',
      password: PASSWORD,
    })
    assert.deepEqual(await buttonTexts(), ['Test Connection', 'Connect', 'Save', 'Delete'])
    assert.equal(await home().locator('.host-tabs .n-tabs-tab--active [data-host="1"]').count(), 1)
    // The password is masked until its eye is pressed.
    assert.equal(await field('password').getAttribute('type'), 'password')
  })

  scenario('Test of the reachable server shows "ok"', async () => {
    await clearNotices()
    await button('test').click()
    assert.deepEqual(await notices(), ['success: ok'])
  })

  scenario("a wrong password shows the core's message as a warning", async () => {
    await clearNotices()
    await field('password').fill('not-the-password')
    await button('test').click()
    const [shown, ...more] = await notices()
    assert.deepEqual(more, [])
    assert.match(shown, /^warning: .*(WRONGPASS|invalid password|invalid username-password)/i)
  })

  scenario('Test with an empty host shows "Connection host is Required" and sends nothing', async () => {
    const before = requests().length
    await field('host').fill('')
    await button('test').click()
    await home().getByText('Connection host is Required', { exact: true }).waitFor()
    // The rule has answered; a request would have gone out right after it.
    await settled(home())
    assert.equal(requests().length, before, 'no request left the page')
  })

  scenario("Connect opens the host's tab at /#/tab/1/main/info, shown in every page's tab bar", async () => {
    // Back to the saved values, unsaved edits dropped.
    await button('new-connection').click()
    await home().locator('[data-host="1"]').click()
    await home().locator('[data-action=connect]').waitFor()
    assert.equal(await field('host').inputValue(), '127.0.0.1')
    await clearNotices()
    const sentBefore = requests().length

    await button('connect').click()
    const tab = await viewFrame(page, '1')
    assert.match(tab.url(), /#\/tab\/1\/main\/info$/)
    assert.ok(requests().slice(sentBefore).some((r) => r.path === '/status'), 'the host is checked first')

    for (const frame of [home(), tab]) {
      const entry = frame.locator('.window-frame [data-tab="1"]')
      await entry.waitFor()
      assert.equal((await entry.innerText()).trim(), 'A')
    }
    assert.equal(await home().locator('.n-message').count(), 0, 'Connect shows no "ok"')
  })

  scenario('closing the tab removes it from the tab bar', async () => {
    const tab = await viewFrame(page, '1')
    await tab.locator('.n-tabs-tab:has([data-tab="1"]) .n-base-close').click()
    await home().locator('.window-frame [data-tab="1"]').waitFor({ state: 'detached' })
    await until(() => !viewLabels().includes('1'), { what: 'the tab\'s view to go' })
  })

  scenario('Delete asks first, then removes the host and empties the form', async () => {
    await home().locator('[data-host="1"]').click()
    await button('delete').click()
    const pop = home().locator('.n-popconfirm')
    await pop.waitFor()
    assert.match(await pop.innerText(), /Are sure delete it？/)

    // Cancel keeps it.
    await pop.getByRole('button', { name: 'Cancel' }).click()
    await pop.waitFor({ state: 'detached' })
    assert.equal(await hostTabs().count(), 1)

    await button('delete').click()
    await home().locator('.n-popconfirm').getByRole('button', { name: 'Confirm' }).click()
    await home().locator('[data-host="1"]').waitFor({ state: 'detached' })
    assert.deepEqual(await formValues(), { name: '', host: '', port: '', db: '', username: '', password: '' })
    assert.deepEqual(await buttonTexts(), ['Test Connection', 'Ok'])
    assert.deepEqual(await savedRows(), [])
  })

  scenario('hosts survive a reload, and a long name is shortened with the full name as tooltip', async () => {
    const long = 'B, a host whose name is far too long for its tab in the list'
    await field('name').fill(long)
    await field('host').fill('127.0.0.1')
    await field('port').fill(String(redis.port))
    await field('password').fill(PASSWORD)
    await button('save').click()
    await home().locator('[data-host="2"]').waitFor() // ids are never given twice

    await reload()
    const b = home().locator('[data-host="2"]')
    await b.waitFor()
    assert.equal(await b.getAttribute('title'), long)
    assert.ok(await b.evaluate((el) => el.scrollWidth > el.clientWidth), 'the name overflows and is cut')
    assert.equal(await b.evaluate((el) => getComputedStyle(el).textOverflow), 'ellipsis')

    await b.click()
    await home().locator('[data-action=connect]').waitFor()
    assert.equal(await field('password').inputValue(), PASSWORD)
  })

  scenario('with "lang" set to "zh-CN" the texts are Chinese', async () => {
    await home().evaluate(() => localStorage.setItem('lang', 'zh-CN'))
    try {
      await reload()
      await home().locator('[data-host="2"]').waitFor()
      assert.equal((await button('new-connection').innerText()).trim(), '新连接')
      assert.deepEqual(await buttonTexts(), ['测试连接', '确定'])
      const labels = await home().locator('.host-form .n-form-item-label').allInnerTexts()
      assert.deepEqual(labels.map((l) => l.trim()), ['名称', '地址', '端口', '数据库', '用户名', '密码'])
      assert.equal(await field('host').getAttribute('placeholder'), '连接地址（必填）')

      await home().locator('[data-host="2"]').click()
      await home().locator('[data-action=connect]').waitFor()
      assert.deepEqual(await buttonTexts(), ['测试连接', '连接', '保存', '删除'])
      await field('host').fill('')
      await home().getByText('请输入地址', { exact: true }).waitFor()
    } finally {
      await home().evaluate(() => localStorage.removeItem('lang'))
      await reload()
    }
  })

  scenario('the close button asks "Are you sure exit this app?"', async () => {
    await home().locator('[data-action=close]').click()
    const dialog = home().locator('.n-dialog')
    await dialog.waitFor()
    assert.match(await dialog.innerText(), /Are you sure exit this app\?/)
    const before = bridge.sent.length
    await dialog.getByRole('button', { name: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
    // Only a quit call ends the program, and none went out.
    await settled(home())
    assert.deepEqual(bridge.sent.slice(before).filter((call) => call.cmd === 'quit'), [])
    assert.equal(await Promise.race([keyvale.exited, 'running']), 'running')
    assert.deepEqual(pageErrors, [], 'no page threw along the way')
  })
})
