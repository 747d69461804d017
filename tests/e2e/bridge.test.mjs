// The browser mode end to end: the host document, its views as iframes, the
// page's own bridge over the WebSocket, events between views, who is refused,
// and quit. Nothing here depends on what the page draws.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'

import { startRedis } from '../../ui/src/testing/redis.mjs'
import { ARTIFACTS } from './harness/paths.mjs'
import { isListening, startKeyvale, upgradeStatus } from './harness/keyvale.mjs'
import { frontLabel, launchBrowser, loadBridge, openKeyvale, viewFrame, withPage } from './harness/browser.mjs'
import { until } from './harness/steps.mjs'

let redis
let keyvale
let browser

before(async () => {
  redis = await startRedis()
  keyvale = await startKeyvale()
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await keyvale?.stop()
  await redis?.stop()
})

// Waits for one socket attempt from inside a page: 'open' or 'refused'.
const trySocket = (frame, url) =>
  frame.evaluate(
    (u) =>
      new Promise((resolve) => {
        const ws = new WebSocket(u)
        ws.onopen = () => (ws.close(), resolve('open'))
        ws.onerror = () => resolve('refused')
      }),
    url,
  )

test('the page loads in the main view and round-trips commands', { timeout: 60000 }, (t) =>
  withPage(t, browser, async (page) => {
    const main = await openKeyvale(page, keyvale)
    const url = new URL(main.url())
    assert.equal(url.pathname, '/index.html')
    assert.equal(url.searchParams.get('label'), 'main')
    assert.equal(url.searchParams.get('token'), keyvale.token)
    assert.match(url.hash, /^#\//)
    assert.equal(await frontLabel(page), 'main')

    const bridge = await loadBridge(main)
    assert.equal(await bridge.invoke('window_label'), 'main')
    assert.match(await bridge.invoke('app_version'), /^\d+\.\d+\.\d+/)
    assert.deepEqual(await bridge.invoke('tab_list'), { code: 0, data: [], msg: null })
    await assert.rejects(bridge.invoke('no_such_command'), /no_such_command/)

    mkdirSync(ARTIFACTS, { recursive: true })
    await page.screenshot({ path: join(ARTIFACTS, 'browser-mode-main.png') })
  }),
)

test('request reaches the real redis server and comes back as its envelope', { timeout: 60000 }, (t) =>
  withPage(t, browser, async (page) => {
    const bridge = await loadBridge(await openKeyvale(page, keyvale))
    const send = async (args) =>
      JSON.parse(await bridge.invoke('request', { path: '/cmd', connectionInfo: redis.connectionInfo(), data: JSON.stringify(args) }))
    assert.deepEqual(await send(['set', 'e2e:greeting', 'hello ✓']), { code: 0, data: 'OK', msg: null })
    assert.deepEqual(await send(['get', 'e2e:greeting']), { code: 0, data: 'hello ✓', msg: null })
    assert.equal(await redis.command('get', 'e2e:greeting'), 'hello ✓')
  }),
)

test('emit_event from one view reaches every view, the sender included', { timeout: 60000 }, (t) =>
  withPage(t, browser, async (page) => {
    const main = await loadBridge(await openKeyvale(page, keyvale))
    await main.invoke('tab_change', { tab: { id: 'e2e-probe', name: 'probe', url: '/#/' } })
    const probeFrame = await viewFrame(page, 'e2e-probe')
    await until(async () => (await frontLabel(page)) === 'e2e-probe', { what: 'the new view in front' })
    const probe = await loadBridge(probeFrame)

    await main.record('emit-event')
    await probe.record('emit-event')
    await probe.invoke('emit_event', { evt: 'change_theme', data: 'dark' })
    const expected = [{ evt: 'change_theme', data: 'dark' }]
    assert.deepEqual(await until(async () => (await main.heard('emit-event')).length && main.heard('emit-event')), expected)
    assert.deepEqual(await until(async () => (await probe.heard('emit-event')).length && probe.heard('emit-event')), expected)

    await main.invoke('tab_close', { tab: { id: 'e2e-probe' } })
    await page.waitForSelector('#views > iframe[name="e2e-probe"]', { state: 'detached' })
    await until(async () => (await frontLabel(page)) === 'main', { what: 'main back in front' })
  }),
)

test('a wrong token, a foreign origin or a foreign host is refused', { timeout: 60000 }, async (t) => {
  // At the HTTP level, as any program or rebound name would try.
  assert.equal(await upgradeStatus(keyvale), 101)
  assert.equal(await upgradeStatus(keyvale, { token: 'wrong' }), 403)
  assert.equal(await upgradeStatus(keyvale, { token: null }), 403)
  assert.equal(await upgradeStatus(keyvale, { origin: 'http://evil.example' }), 403)
  assert.equal(await upgradeStatus(keyvale, { origin: null }), 403)
  assert.equal(await upgradeStatus(keyvale, { host: `rebound.example:${keyvale.port}` }), 403)
  assert.equal(await upgradeStatus(keyvale, { path: '/host', token: 'wrong' }), 403)

  await withPage(t, browser, async (page) => {
    // The address without its token: the host document says what to do.
    await page.goto(`${keyvale.origin}/?token=wrong`)
    await page.waitForSelector('#notice:not([hidden])')
    assert.match(await page.textContent('#notice'), /refused/)
    assert.equal(await page.locator('#views > iframe').count(), 0, 'no view may be shown without the token')

    // From a page of another site, even the right token doesn't open the bridge.
    await page.route('http://elsewhere.example/**', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>elsewhere</title>' }),
    )
    await page.goto('http://elsewhere.example/')
    const bridgeUrl = `ws://127.0.0.1:${keyvale.port}/bridge?label=main&token=${keyvale.token}`
    assert.equal(await trySocket(page.mainFrame(), bridgeUrl), 'refused')

    // From the server's own page: the right token opens, a wrong one doesn't.
    const own = await openKeyvale(page, keyvale)
    assert.equal(await trySocket(own, bridgeUrl), 'open')
    assert.equal(await trySocket(own, bridgeUrl.replace(keyvale.token, 'wrong')), 'refused')
  })
})

test('requests blocked on redis end with the page that sent them; past the limit one is refused at once and commands still answer', { timeout: 90000 }, (t) =>
  withPage(t, browser, async (page) => {
    const main = await openKeyvale(page, keyvale)
    const bridge = await loadBridge(main)
    const blocking = {
      path: '/cmd',
      connectionInfo: redis.connectionInfo(),
      data: JSON.stringify(['blpop', 'e2e:limit-never-pushed', '0']),
    }
    await main.evaluate((args) => {
      window.__e2eBlocked = Array.from({ length: 256 }, () =>
        window.__keyvaleE2eBridge.invoke('request', args).then(
          (v) => `answered ${v}`,
          (e) => `failed ${e.message}`,
        ),
      )
    }, blocking)
    const blockedClients = async () => Number(/blocked_clients:(\d+)/.exec(await redis.command('info', 'clients'))[1])
    await until(async () => (await blockedClients()) === 256, { timeout: 30000, what: '256 BLPOPs to block' })

    const refused = JSON.parse(
      await bridge.invoke('request', { path: '/cmd', connectionInfo: redis.connectionInfo(), data: '["ping"]' }),
    )
    assert.equal(refused.code, 5)
    assert.match(refused.msg, /too many requests are running at once \(256\)/)
    assert.equal((await bridge.invoke('tab_list')).code, 0, 'tab_list answers beside them')

    // The page goes (a reload): its requests are cancelled, their connections closed.
    await page.reload()
    await until(async () => (await blockedClients()) === 0, { timeout: 20000, what: 'the BLPOPs to end with their page' })
    const again = await loadBridge(await viewFrame(page, 'main'))
    const pong = JSON.parse(
      await again.invoke('request', { path: '/cmd', connectionInfo: redis.connectionInfo(), data: '["ping"]' }),
    )
    assert.deepEqual([pong.code, pong.data], [0, 'PONG'])
  }),
)

// Last: it ends the server.
test('quit ends keyvale with status 0, even with a request blocked on redis, and the pages are told', { timeout: 60000 }, (t) =>
  withPage(t, browser, async (page) => {
    const bridge = await loadBridge(await openKeyvale(page, keyvale))
    const blocked = bridge.invoke('request', {
      path: '/cmd',
      connectionInfo: redis.connectionInfo(),
      data: JSON.stringify(['blpop', 'e2e:never-pushed', '0']),
    }).then(
      (value) => `answered ${value}`,
      (err) => err.message,
    )
    await until(async () => /blocked_clients:[1-9]/.test(await redis.command('info', 'clients')), {
      what: 'the BLPOP to block',
    })
    await bridge.invoke('quit').catch(() => {}) // the reply may not make it out first
    assert.equal(await keyvale.exited, 0)
    assert.equal(await isListening(keyvale.port), false)
    await page.waitForSelector('#notice:not([hidden])')
    assert.match(await page.textContent('#notice'), /stopped/)
    assert.equal(await blocked, 'bridge connection closed')
    await assert.rejects(bridge.invoke('app_version'), /bridge connection/)
  }),
)
