// The settings page, clicked through in Chromium against `keyvale --serve`
// and a real redis-server: language and theme follow in every open tab and
// hold at the next start; without a newer release the version row and the
// home view offer no update.
//
// The scenarios run in order in one tab, as one user's session would: the
// state each one leaves is where the next one starts.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { viewFrame } from './harness/browser.mjs'
import { sessionSteps, startSession } from './harness/session.mjs'
import { saveAndConnect, settled, until } from './harness/steps.mjs'

let redis
let page
let main // the main view's frame, showing the home view
let host // the host tab's frame
let settings // the settings tab's frame
let session // redis, keyvale, the browser and its tab

before(async () => {
  session = await startSession()
  ;({ redis, page, main } = session)
})

after(() => session?.close())

const scenario = sessionSteps('settings', () => session ?? {})

const texts = async (locator) => (await locator.allInnerTexts()).map((s) => s.trim())
const rowNames = () => texts(settings.locator('[data-row] .row-name'))
const pressedMode = async () =>
  settings.locator('[data-theme-mode][aria-pressed=true]').getAttribute('data-theme-mode')
const background = (frame) =>
  frame.locator('.window-frame').evaluate((el) => getComputedStyle(el).backgroundColor)
const cardTitles = () => texts(host.locator('[data-card] .n-card-header__main'))

describe('settings view', () => {
  scenario('a fresh profile reads English(en-US) and auto, with the version and no update', async () => {
    // A host tab is open before the settings page, so both can be watched.
    host = await saveAndConnect(page, main, { name: 'S', port: redis.port })
    await host.locator('[data-view=host-info]').waitFor()
    assert.deepEqual(await cardTitles(), ['Server', 'Memory', 'Stats'])

    await host.locator('[data-action=settings]').click()
    settings = await viewFrame(page, 'settings')
    await settings.locator('[data-view=settings]').waitFor()
    assert.equal(new URL(settings.url()).hash, '#/settings')
    assert.equal((await settings.locator('[data-action=language]').innerText()).trim(), 'English(en-US)')
    assert.equal(await pressedMode(), 'auto')
    assert.deepEqual(await rowNames(), ['Language', 'Theme', 'Version'])

    const version = /^v\S+$/
    await until(async () => version.test((await settings.locator('[data-action=version]').innerText()).trim()), {
      what: 'the version on its button',
    })
    assert.match((await settings.locator('[data-field=version]').innerText()).trim(), version)
    assert.equal(await settings.locator('[data-field=update-badge] .n-badge-sup').count(), 0)
  })

  scenario('without a newer release the version button opens nothing and the home view shows no banner', async () => {
    const before = session.bridge.sent.length
    await settings.locator('[data-action=version]').click()
    // The click asks the core for a newer release; once its answer is in and
    // the page has handled it, anything it would show is there.
    await until(() => session.bridge.sent.slice(before).some((call) => call.cmd === 'update_check' && call.answered), {
      what: 'the answer to the update check',
    })
    await settled(settings)
    assert.equal(await settings.locator('.n-dialog').count(), 0)
    assert.equal(await settings.locator('.n-message').count(), 0)
    assert.equal(await main.locator('[data-view=update-banner]').count(), 0)
  })

  scenario('choosing 简体中文(zh-CN) changes this tab and the open host tab at once', async () => {
    await settings.locator('[data-action=language]').hover()
    await settings.locator('.n-dropdown-option', { hasText: '简体中文(zh-CN)' }).click()
    assert.equal((await settings.locator('[data-action=language]').innerText()).trim(), '简体中文(zh-CN)')
    assert.deepEqual(await rowNames(), ['语言', '主题', '版本'])
    await until(async () => JSON.stringify(await cardTitles()) === JSON.stringify(['服务端', '内存', '状态']), {
      what: 'the host tab in Chinese',
    })
    await until(async () => (await main.locator('[data-action=test]').innerText()).trim() === '测试连接', {
      what: 'the home view in Chinese',
    })
    assert.equal(await settings.evaluate(() => localStorage.getItem('lang')), 'zh-CN')
  })

  scenario('choosing dark turns every tab dark, and the next start is dark from the first frame', async () => {
    const dark = 'rgb(34, 34, 34)'
    assert.notEqual(await background(host), dark)
    await settings.locator('[data-theme-mode=dark]').click()
    assert.equal(await pressedMode(), 'dark')
    for (const [name, frame] of [['settings', settings], ['host', host], ['main', main]]) {
      await until(async () => (await background(frame)) === dark, { what: `the ${name} tab dark` })
    }
    assert.equal(await settings.evaluate(() => localStorage.getItem('theme-mode')), 'dark')

    // The next start: every view loads its page afresh.
    await page.reload()
    main = await viewFrame(page, 'main')
    await main.locator('.window-frame').waitFor()
    assert.equal(await background(main), dark)
    settings = await viewFrame(page, 'settings')
    await settings.locator('[data-view=settings]').waitFor()
    assert.equal(await background(settings), dark)
    assert.equal(await pressedMode(), 'dark')
    assert.equal((await settings.locator('[data-action=language]').innerText()).trim(), '简体中文(zh-CN)')
    assert.deepEqual(session.pageErrors, [], 'no page threw along the way')
  })
})
