// TLS and SSH tunnels, clicked through the connection form in Chromium
// against `keyvale --serve`: a redis-server that speaks only TLS and asks
// for a client certificate (certificates made for the run), and a plain
// redis-server reached through Debian's sshd on its own loopback port.
//
// The scenarios run in order in one tab, as one user's session would: the
// state each one leaves is where the next one starts.
import { after, before, describe } from 'node:test'
import assert from 'node:assert/strict'
import { respClient, startRedis } from '../../ui/src/testing/redis.mjs'
import { startKeyvale } from './harness/keyvale.mjs'
import { frontLabel, launchBrowser, openKeyvale, recordBridge, viewFrame } from './harness/browser.mjs'
import { sessionSteps } from './harness/session.mjs'
import { startSshd } from './harness/sshd.mjs'
import { openDataPage, savedHosts, settled, until } from './harness/steps.mjs'
import { startTlsRedis } from './harness/tls.mjs'

let tlsRedis
let redis // reached through the tunnel
let sshd
let keyvale
let browser
let page
let main
let bridge
const pageErrors = []

async function seed(port, ...keys) {
  const admin = respClient(port)
  await admin.ready
  for (const key of keys) await admin.call('set', key, 'v')
  admin.close()
}

before(async () => {
  tlsRedis = await startTlsRedis()
  await seed(tlsRedis.port, 'tls:one', 'tls:two')
  redis = await startRedis()
  await seed(redis.port, 'ssh:a', 'ssh:b')
  sshd = await startSshd()
  keyvale = await startKeyvale()
  browser = await launchBrowser()
  page = await browser.newPage()
  page.on('pageerror', (e) => pageErrors.push(e.message))
  bridge = recordBridge(page)
  main = await openKeyvale(page, keyvale)
  await main.locator('[data-view=home]').waitFor()
})

after(async () => {
  await browser?.close()
  await keyvale?.stop()
  await sshd?.stop()
  await redis?.stop()
  await tlsRedis?.stop()
})

const scenario = sessionSteps('tunnels', () => ({ page, pageErrors }))

const field = (name) => main.locator(`[data-field=${name}] input`)
const pem = (name) => main.locator(`[data-field=${name}] textarea`)
const pemFile = (name, file) => main.locator(`[data-field=${name}] input[type=file]`).setInputFiles(file)
const button = (action) => main.locator(`[data-action=${action}]`)
const switchOn = (name) => main.locator(`[data-field=${name}]`).evaluate((el) => el.classList.contains('n-switch--active'))
const calls = (cmd) => bridge.sent.filter((c) => c.cmd === cmd).map((c) => c.args)

async function openAdvanced() {
  const header = main.locator('.host-advanced .n-collapse-item__header')
  if (!(await header.evaluate((el) => el.classList.contains('n-collapse-item__header--active')))) await header.click()
  await field('url').waitFor()
}

async function notices() {
  const items = main.locator('.n-message')
  await items.first().waitFor({ timeout: 10000 })
  const out = []
  for (const item of await items.all()) {
    const cls = (await item.getAttribute('class')) ?? ''
    const type = /n-message--(\w+)-type/.exec(cls)?.[1] ?? '?'
    out.push(`${type}: ${(await item.locator('.n-message__content').innerText()).trim()}`)
  }
  return out
}

async function clearNotices() {
  await main.evaluate(() => document.querySelectorAll('.n-message-container .n-message-wrapper').forEach((n) => n.remove()))
}

const savedRows = () => savedHosts(main)

// The lines of a PEM text between its armour: none may be found in a record.
const bodyLines = (text) => text.split('\n').filter((l) => l.length > 16 && !l.startsWith('-----'))

function assertNoClearSecret(row, secrets) {
  const stored = JSON.stringify(row)
  for (const s of secrets) assert.ok(!stored.includes(s), `the clear secret ${JSON.stringify(s.slice(0, 12))}… is not stored`)
}

async function keyTreeShows(tab, folder) {
  const tree = await openDataPage(tab)
  await until(async () => (await tree.locator('[role=treeitem] .label').allInnerTexts()).includes(folder), {
    what: `the folder ${folder} in the key tree`,
  })
}

// Back to the home view by the tab bar's first tab, as a user does.
async function backHome(tab) {
  await tab.locator('.window-frame [data-tab="main"]').click()
  await until(async () => (await frontLabel(page)) === 'main', { what: 'the home view in front' })
}

describe('TLS and SSH tunnels', () => {
  scenario('a TLS host is filled from a rediss URL, given its certificates, and saved with its secrets protected', async () => {
    const certs = tlsRedis.certs
    await field('name').fill('Over TLS')
    await openAdvanced()
    await field('url').fill(`rediss://127.0.0.1:${tlsRedis.tlsPort}`)
    await button('fill-url').click()
    assert.equal(await field('host').inputValue(), '127.0.0.1')
    assert.equal(await field('port').inputValue(), String(tlsRedis.tlsPort))
    assert.equal(await field('url').inputValue(), '', 'the URL field is emptied once read')
    assert.equal(await switchOn('tls'), true)
    assert.equal(await switchOn('tls-verify'), true, 'the server is verified unless the user says otherwise')

    // The authority and the key from files, the certificate pasted.
    await pemFile('tls-ca', certs.file('ca.crt'))
    await until(async () => (await pem('tls-ca').inputValue()) === certs.text('ca.crt'), { what: 'the CA file read' })
    await pem('tls-cert').fill(certs.text('client.crt'))
    await pemFile('tls-key', certs.file('client.enc.key'))
    await until(async () => (await pem('tls-key').inputValue()) === certs.text('client.enc.key'), { what: 'the key file read' })

    // The key is sealed: without its passphrase nothing is saved.
    await button('save').click()
    await main.getByText('This key is encrypted: enter its passphrase', { exact: true }).waitFor()
    await settled(main)
    assert.deepEqual(await savedRows(), [])

    await field('tls-passphrase').fill(certs.passphrase)
    await button('save').click()
    await main.locator('[data-host="1"]').waitFor()
    const [row] = await savedRows()
    assert.match(row.node[0].password, /^$/)
    assert.match(row.node[0].tls.key, /^kv1:/)
    assert.match(row.node[0].tls.passphrase, /^kv1:/)
    assert.equal(row.node[0].tls.ca, certs.text('ca.crt'))
    assert.equal(row.node[0].tls.verify, true)
    assert.equal('ssh' in row.node[0], false)
    assertNoClearSecret(row, [...bodyLines(certs.text('client.enc.key')), certs.passphrase])
  })

  scenario('the saved TLS host opens with its fold and values; turning verify off warns', async () => {
    await main.locator('[data-host="1"]').click()
    await button('connect').waitFor()
    await field('tls-passphrase').waitFor()
    assert.equal(await pem('tls-key').inputValue(), tlsRedis.certs.text('client.enc.key'))
    assert.equal(await field('tls-passphrase').inputValue(), tlsRedis.certs.passphrase)
    // The key is masked on screen like a password.
    assert.equal(await pem('tls-key').evaluate((el) => getComputedStyle(el).webkitTextSecurity), 'disc')

    await main.locator('[data-field=tls-verify]').click()
    const warning = main.locator('[data-view=verify-off]')
    await warning.waitFor()
    assert.match(await warning.innerText(), /will not be checked/)
    await main.locator('[data-field=tls-verify]').click()
    await warning.waitFor({ state: 'detached' })
  })

  scenario('Test over TLS shows "ok"; Connect opens the tab, whose key tree comes over TLS', async () => {
    await clearNotices()
    await button('test').click()
    assert.deepEqual(await notices(), ['success: ok'])

    await clearNotices()
    await button('connect').click()
    const tab = await viewFrame(page, '1')
    await keyTreeShows(tab, 'tls')
    await backHome(tab)
  })

  scenario('an SSH host is saved through the form with its key from a file, stored protected', async () => {
    await button('new-connection').click()
    await field('name').fill('Through SSH')
    await field('host').fill('127.0.0.1')
    await field('port').fill(String(redis.port))
    // A new record starts with the fold closed.
    await field('url').waitFor({ state: 'detached' })
    await openAdvanced()
    await main.locator('[data-field=ssh]').click()
    await field('ssh-host').fill('127.0.0.1')
    await field('ssh-port').fill(String(sshd.port))
    await field('ssh-username').fill('root')
    await main.locator('[data-field=ssh-auth] [data-value=key]').click()
    await pemFile('ssh-key', sshd.userKeyFile)
    await until(async () => (await pem('ssh-key').inputValue()) === sshd.userKey, { what: 'the key file read' })
    await button('save').click()
    await main.locator('[data-host="2"]').waitFor()

    const row = (await savedRows()).find((r) => r.id === 2)
    assert.match(row.node[0].ssh.key, /^kv1:/)
    assert.deepEqual(
      { host: row.node[0].ssh.host, port: row.node[0].ssh.port, username: row.node[0].ssh.username, password: row.node[0].ssh.password },
      { host: '127.0.0.1', port: String(sshd.port), username: 'root', password: '' },
    )
    assert.equal('tls' in row.node[0], false)
    assertNoClearSecret(row, bodyLines(sshd.userKey))
  })

  scenario('a first Test through SSH shows the host key; no keeps it unknown, yes trusts it and connects', async () => {
    await main.locator('[data-host="2"]').click()
    await button('connect').waitFor()
    await clearNotices()
    const dialog = main.locator('.n-dialog:has([data-view=trust-host])')

    await button('test').click()
    await dialog.waitFor()
    const text = await dialog.innerText()
    assert.match(text, /Unknown SSH host key/)
    assert.ok(text.includes(`127.0.0.1:${sshd.port}`), text)
    assert.ok(text.includes('ssh-ed25519'), text)
    assert.equal((await dialog.locator('[data-field=fingerprint]').innerText()).trim(), sshd.hostFingerprint)
    assert.equal(await main.locator('.n-message').count(), 0, 'asked about, not warned of')

    await dialog.getByRole('button', { name: 'Cancel' }).click()
    await dialog.waitFor({ state: 'detached' })
    await settled(main)
    assert.deepEqual(calls('ssh_trust_host'), [])
    assert.equal(await main.locator('.n-message').count(), 0)

    const sentBefore = calls('request').length
    await button('test').click()
    await dialog.waitFor()
    await dialog.getByRole('button', { name: 'Trust and connect' }).click()
    assert.deepEqual(await notices(), ['success: ok'])
    assert.deepEqual(calls('ssh_trust_host'), [{ host: '127.0.0.1', port: String(sshd.port), fingerprint: sshd.hostFingerprint }])
    assert.equal(calls('request').length - sentBefore, 2, 'tried once more after trusting')
    assert.ok(sshd.forwardedTo('127.0.0.1', redis.port) > 0, 'the Redis connection went through the tunnel')

    // Known now: no question.
    await clearNotices()
    await button('test').click()
    assert.deepEqual(await notices(), ['success: ok'])
    assert.equal(await dialog.count(), 0)
  })

  scenario('Connect through the tunnel opens the tab, whose key tree comes through it', async () => {
    await clearNotices()
    const through = sshd.forwardedTo('127.0.0.1', redis.port)
    await button('connect').click()
    const tab = await viewFrame(page, '2')
    await keyTreeShows(tab, 'ssh')
    // The tab's own requests read the saved record, tunnel included.
    assert.ok(sshd.forwardedTo('127.0.0.1', redis.port) > through + 1, 'the key tree came through the tunnel')
    await backHome(tab)
  })

  scenario('a changed host key is shown as the failure it is and never offered for trust', async () => {
    const port = sshd.port
    const userKeyFile = sshd.userKeyFile
    await sshd.stop({ keep: true })
    sshd = await startSshd({ port, userKeyFile })

    await clearNotices()
    await button('test').click()
    const [shown, ...more] = await notices()
    assert.deepEqual(more, [])
    assert.match(shown, /^warning: .*the host key has changed/)
    assert.ok(shown.includes(sshd.hostFingerprint), shown)
    await settled(main)
    assert.equal(await main.locator('.n-dialog').count(), 0)
    assert.equal(calls('ssh_trust_host').length, 1)
    assert.deepEqual(pageErrors, [], 'no page threw along the way')
  })
})
