// Fixtures for end-to-end scenarios: a real redis-server, `keyvale --serve`
// with a private profile, Debian's Chromium driven by playwright-core, the
// iframe of a web view by its label, and the page's own bridge module loaded
// into a view to call commands and hear events exactly as the page does.
//
//   import { test, before, after } from 'node:test'
//   import { startRedis, startKeyvale, launchBrowser, openKeyvale, viewFrame, loadBridge, withPage } from './harness.mjs'
//
//   before(async () => { redis = await startRedis(); keyvale = await startKeyvale(); browser = await launchBrowser() })
//   after(async () => { await browser?.close(); await keyvale?.stop(); await redis?.stop() })
//   test('…', (t) => withPage(t, browser, async (page) => {
//     await openKeyvale(page, keyvale)
//     const bridge = await loadBridge(await viewFrame(page, 'main'))
//     assert.equal(await bridge.invoke('window_label', {}), 'main')
//   }))
//
// Environment: KEYVALE_BIN (default build/keyvale), KEYVALE_ARTIFACTS
// (default artifacts/; failure screenshots go to its e2e/ folder), CHROMIUM
// (default /usr/bin/chromium).
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { request } from 'node:http'
import { createServer, connect } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { createRequire } from 'node:module'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { randomBytes } from 'node:crypto'
import { test } from 'node:test'

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..')
export const KEYVALE_BIN = process.env.KEYVALE_BIN || join(ROOT, 'build', 'keyvale')
export const ARTIFACTS = join(process.env.KEYVALE_ARTIFACTS || join(ROOT, 'artifacts'), 'e2e')
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium'

// The page's node_modules hold playwright-core and the bundler.
const requireFromUi = createRequire(join(ROOT, 'ui', 'package.json'))
const { chromium } = requireFromUi('playwright-core')

// Everything a scenario started, stopped at exit even when `after` never ran.
const cleanups = new Set()
process.once('exit', () => {
  for (const fn of cleanups) fn()
})

export function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer()
    srv.once('error', fail)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => ok(port))
    })
  })
}

function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix))
  const remove = () => rmSync(dir, { recursive: true, force: true })
  cleanups.add(remove)
  return { dir, remove: () => (cleanups.delete(remove), remove()) }
}

// Starts a program; `ready` resolves with the first match of `pattern` in
// its output, `exited` with its exit code.
function startProcess(cmd, args, { env = process.env, pattern, what, timeoutMs = 20000 }) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
  const kill = () => child.exitCode === null && child.signalCode === null && child.kill('SIGKILL')
  cleanups.add(kill)
  let output = ''
  const exited = new Promise((ok) =>
    child.once('exit', (code, signal) => {
      cleanups.delete(kill)
      ok(code ?? signal)
    }),
  )
  const ready = new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`${what} did not start in time:\n${output}`)), timeoutMs)
    const onData = (chunk) => {
      output += chunk
      const m = pattern.exec(output)
      if (m) {
        clearTimeout(timer)
        ok(m)
      }
    }
    child.stdout.on('data', onData)
    child.stderr.on('data', onData)
    child.once('error', (e) => {
      clearTimeout(timer)
      fail(new Error(`${what} could not start: ${e.message}`))
    })
    exited.then((code) => {
      clearTimeout(timer)
      fail(new Error(`${what} ended (${code}) before it was ready:\n${output}`))
    })
  })
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return exited
    const timer = setTimeout(kill, 5000)
    child.kill('SIGTERM')
    const code = await exited
    clearTimeout(timer)
    return code
  }
  return { child, ready, exited, stop, output: () => output }
}

// A redis-server of Debian on a free loopback port, with nothing saved.
// `args` adds options, e.g. ['--requirepass', 'secret'].
export async function startRedis({ args = [] } = {}) {
  const port = await freePort()
  const work = tempDir('keyvale-e2e-redis-')
  const proc = startProcess(
    '/usr/bin/redis-server',
    ['--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no', '--dir', work.dir, ...args],
    { pattern: /Ready to accept connections/, what: 'redis-server' },
  )
  await proc.ready
  return {
    port,
    host: '127.0.0.1',
    // A saved-host record as the page keeps it, for `request`'s connectionInfo.
    connectionInfo(extra = {}) {
      return {
        id: 1,
        name: 'e2e',
        node: [{ host: '127.0.0.1', port: String(port), db: '0', username: '', password: '', ...extra }],
        cluster: false,
      }
    },
    // Runs one command on the server (to seed or inspect data) and gives
    // its reply: strings, numbers, null, arrays; an error reply rejects.
    command: async (...args) => asText(await rawCommand(port, ...args)),
    async stop() {
      await proc.stop()
      work.remove()
    },
  }
}

// RESP2 on the wire, with exact bytes: arguments may be Buffers, and bulk
// strings come back as Buffers, so keys that are not UTF-8 go in and out
// unchanged.
function encodeCommand(args) {
  const parts = [Buffer.from(`*${args.length}\r\n`)]
  for (const a of args) {
    const b = Buffer.isBuffer(a) ? a : Buffer.from(String(a))
    parts.push(Buffer.from(`$${b.length}\r\n`), b, Buffer.from('\r\n'))
  }
  return Buffer.concat(parts)
}

// Reads one reply at `at`: {value, end}, or null when more bytes are needed.
// Simple strings are text, bulk strings Buffers, an error reply an Error.
export function readReply(buf, at) {
  const eol = buf.indexOf('\r\n', at)
  if (eol < 0) return null
  const line = buf.toString('utf8', at + 1, eol)
  const next = eol + 2
  switch (String.fromCharCode(buf[at])) {
    case '+':
      return { value: line, end: next }
    case '-':
      return { value: new Error(line), end: next }
    case ':':
      return { value: Number(line), end: next }
    case '$': {
      const n = Number(line)
      if (n < 0) return { value: null, end: next }
      if (buf.length < next + n + 2) return null
      return { value: buf.subarray(next, next + n), end: next + n + 2 }
    }
    case '*': {
      const n = Number(line)
      if (n < 0) return { value: null, end: next }
      const items = new Array(n)
      let pos = next
      for (let i = 0; i < n; i++) {
        const item = readReply(buf, pos)
        if (!item) return null
        items[i] = item.value
        pos = item.end
      }
      return { value: items, end: pos }
    }
    default:
      return { value: new Error(`unexpected reply: ${line}`), end: next }
  }
}

// A connection on which commands may be pipelined; replies come back in
// order. Replies no command waits for (MONITOR's lines) go to `onPush`.
export function respClient(port) {
  const sock = connect(port, '127.0.0.1')
  sock.setNoDelay(true)
  const waiting = []
  let buf = Buffer.alloc(0)
  let onPush = null
  sock.on('data', (chunk) => {
    buf = buf.length ? Buffer.concat([buf, chunk]) : chunk
    let at = 0
    for (;;) {
      const r = readReply(buf, at)
      if (!r) break
      at = r.end
      if (waiting.length) {
        const w = waiting.shift()
        if (r.value instanceof Error) w.fail(r.value)
        else w.ok(r.value)
      } else onPush?.(r.value)
    }
    buf = buf.subarray(at)
  })
  const ready = new Promise((ok, fail) => {
    sock.once('connect', ok)
    sock.once('error', fail)
  })
  return {
    ready,
    call(...args) {
      sock.write(encodeCommand(args))
      return new Promise((ok, fail) => waiting.push({ ok, fail }))
    },
    onPush(fn) {
      onPush = fn
    },
    // "host:port" of this end, as MONITOR names the client.
    address: () => `${sock.localAddress}:${sock.localPort}`,
    close: () => sock.destroy(),
  }
}

// One command on a fresh connection; its reply as `readReply` gives it.
export function rawCommand(port, ...args) {
  return new Promise((ok, fail) => {
    const sock = connect(port, '127.0.0.1')
    let buf = Buffer.alloc(0)
    sock.on('data', (chunk) => {
      buf = Buffer.concat([buf, chunk])
      const parsed = readReply(buf, 0)
      if (!parsed) return
      sock.destroy()
      if (parsed.value instanceof Error) fail(parsed.value)
      else ok(parsed.value)
    })
    sock.on('error', fail)
    sock.write(encodeCommand(args))
  })
}

// Bulk strings read as UTF-8 text, inside arrays too.
const asText = (v) => (Buffer.isBuffer(v) ? v.toString('utf8') : Array.isArray(v) ? v.map(asText) : v)

// `keyvale --serve` on a free port with its own XDG folders and no session
// bus (so no keyring). Gives the address to open, its port and token, and
// `exited` (the exit status once it ends).
export async function startKeyvale({ token, args = [], env = {} } = {}) {
  const port = await freePort()
  const profile = tempDir('keyvale-e2e-profile-')
  const fullEnv = {
    ...process.env,
    XDG_CONFIG_HOME: join(profile.dir, 'config'),
    XDG_DATA_HOME: join(profile.dir, 'data'),
    XDG_RUNTIME_DIR: profile.dir,
    ...env,
  }
  delete fullEnv.DBUS_SESSION_BUS_ADDRESS
  const argv = ['--serve', '--port', String(port), ...(token ? ['--token', token] : []), ...args]
  const proc = startProcess(KEYVALE_BIN, argv, {
    env: fullEnv,
    pattern: /Keyvale is serving on (http:\/\/\S+)/,
    what: 'keyvale --serve',
  })
  const [, address] = await proc.ready
  const url = new URL(address)
  return {
    address,
    port,
    origin: url.origin,
    token: url.searchParams.get('token'),
    profile: profile.dir,
    exited: proc.exited,
    output: proc.output,
    async stop() {
      const code = await proc.stop()
      profile.remove()
      return code
    },
  }
}

// Debian's Chromium, headless, with a fresh profile; the network options keep
// it from reaching out (the machine's network refuses it anyway).
export async function launchBrowser() {
  const profile = tempDir('keyvale-e2e-chromium-')
  const context = await chromium.launchPersistentContext(profile.dir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  })
  const close = context.close.bind(context)
  context.close = async () => {
    await close().catch(() => {})
    profile.remove()
  }
  // The persistent context opens a first tab; scenarios make their own.
  for (const p of context.pages()) await p.close()
  return context
}

// Runs `fn(page)` in a fresh tab. On failure the tab's screenshot goes to
// $KEYVALE_ARTIFACTS/e2e/<test name>.png and the page's errors to the test
// output; the tab is closed either way.
export async function withPage(t, context, fn) {
  const page = await context.newPage()
  const problems = []
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`))
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()}`)
  })
  try {
    return await fn(page)
  } catch (err) {
    mkdirSync(ARTIFACTS, { recursive: true })
    const file = join(ARTIFACTS, `${t.name.replace(/[^\w.-]+/g, '_').slice(0, 120)}.png`)
    await page.screenshot({ path: file }).catch(() => {})
    t.diagnostic(`screenshot: ${file}`)
    for (const p of problems) t.diagnostic(p)
    throw err
  } finally {
    await page.close().catch(() => {})
  }
}

// Opens the address keyvale printed and waits for the main view's page.
export async function openKeyvale(page, keyvale, { address = keyvale.address } = {}) {
  await page.goto(address)
  return viewFrame(page, 'main')
}

// One user's session for a file of scenarios that run in order in one tab:
// a redis-server (filled by `seed(redis)` before keyvale starts), `keyvale
// --serve`, and Chromium showing its main view. `pageErrors` gathers the
// tab's script errors; `close()` ends all of it, as does a failed start.
export async function startSession({ seed } = {}) {
  const started = []
  const close = async () => {
    for (const stop of started.reverse()) await stop()
  }
  try {
    const redis = await startRedis()
    started.push(() => redis.stop())
    if (seed) await seed(redis)
    const keyvale = await startKeyvale()
    started.push(() => keyvale.stop())
    const browser = await launchBrowser()
    started.push(() => browser.close())
    const page = await browser.newPage()
    const pageErrors = []
    page.on('pageerror', (e) => pageErrors.push(e.message))
    const main = await openKeyvale(page, keyvale)
    return { redis, keyvale, browser, page, main, pageErrors, close }
  } catch (err) {
    await close()
    throw err
  }
}

// Opens a host tab's Data page by its tab's icon, as a user does; resolves
// with the key tree once it shows.
export async function openDataPage(tab) {
  await tab.locator('[data-tab=database] > .n-icon').click()
  const tree = tab.locator('[data-view=key-tree]')
  await tree.waitFor()
  return tree
}

// Saves a host through the home view's own form, as a user would, and
// connects it; resolves with the frame of its tab. In a fresh profile the
// first saved host is "1". `db` fills the Database field.
export async function saveAndConnect(page, main, { name, port, db, id = '1' }) {
  await main.locator('[data-view=home]').waitFor()
  await main.locator('[data-field=name] input').fill(name)
  await main.locator('[data-field=host] input').fill('127.0.0.1')
  await main.locator('[data-field=port] input').fill(String(port))
  if (db !== undefined) await main.locator('[data-field=db] input').fill(String(db))
  await main.locator('[data-action=save]').click()
  await main.locator(`[data-host="${id}"]`).click()
  await main.locator('[data-action=connect]').click()
  return viewFrame(page, id)
}

// The frame of the web view `label` once its page has loaded.
export async function viewFrame(page, label, { timeout = 15000 } = {}) {
  const selector = `#views > iframe[name=${JSON.stringify(label)}]`
  const element = await page.waitForSelector(selector, { state: 'attached', timeout })
  const frame = await element.contentFrame()
  if (!frame) throw new Error(`the iframe of ${label} has no document`)
  await frame.waitForLoadState('load', { timeout })
  return frame
}

// The label of the view the host document shows, or null.
export async function frontLabel(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll('#views > iframe')].filter(
      (f) => getComputedStyle(f).visibility !== 'hidden',
    )
    return shown.length === 1 ? shown[0].name : shown.length === 0 ? null : shown.map((f) => f.name)
  })
}

// The page's bridge module (ui/src/app/bridge.ts), bundled once per run.
let bridgeSource
async function bridgeBundle() {
  if (!bridgeSource) {
    const { rolldown } = await import(pathToFileURL(requireFromUi.resolve('rolldown')).href)
    const bundle = await rolldown({ input: join(ROOT, 'ui', 'src', 'app', 'bridge.ts'), platform: 'browser' })
    const { output } = await bundle.generate({ format: 'iife', name: '__keyvaleE2eBridge' })
    await bundle.close()
    bridgeSource = output[0].code
  }
  return bridgeSource
}

// Loads a second copy of the page's bridge into a view's frame (its own
// socket, the frame's label and token) and returns helpers that run in it.
// Nothing of the page is needed beyond its address: the bundle is evaluated
// through the browser's debugger, so the page's CSP doesn't apply, and the
// page itself exposes nothing.
export async function loadBridge(frame) {
  const source = await bridgeBundle()
  await frame.evaluate(`${source}\n;window.__keyvaleE2eBridge = __keyvaleE2eBridge; true`)
  return {
    frame,
    // Resolves with the command's value; rejects with its failure text.
    async invoke(cmd, args = {}) {
      const r = await frame.evaluate(
        ([c, a]) =>
          window.__keyvaleE2eBridge.invoke(c, a).then(
            (value) => ({ ok: true, value }),
            (error) => ({ ok: false, error: String(error) }),
          ),
        [cmd, args],
      )
      if (!r.ok) throw new Error(r.error)
      return r.value
    },
    // Starts recording the payloads of an event; `heard(event)` reads them.
    async record(event) {
      await frame.evaluate((e) => {
        window.__keyvaleE2eHeard ??= {}
        window.__keyvaleE2eHeard[e] ??= []
        window.__keyvaleE2eBridge.listen(e, (msg) => window.__keyvaleE2eHeard[e].push(msg.payload))
      }, event)
    },
    heard(event) {
      return frame.evaluate((e) => (window.__keyvaleE2eHeard?.[e] ?? []).slice(), event)
    },
  }
}

// Polls `fn` until it returns a truthy value (which it returns) or time runs out.
export async function until(fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout
  let last
  while (Date.now() < end) {
    last = await fn()
    if (last) return last
    await new Promise((r) => setTimeout(r, interval))
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`)
}

// The HTTP status a WebSocket upgrade to `path` gets (101 when accepted),
// with any Origin and Host: what a page elsewhere, or a rebound name, would send.
export function upgradeStatus(keyvale, { path = '/bridge', label = 'main', token = keyvale.token, origin = keyvale.origin, host = `127.0.0.1:${keyvale.port}` } = {}) {
  const query = new URLSearchParams({ label, ...(token === null ? {} : { token }) })
  const headers = {
    Host: host,
    Connection: 'Upgrade',
    Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
  }
  if (origin !== null) headers.Origin = origin
  return new Promise((ok, fail) => {
    const req = request({ host: '127.0.0.1', port: keyvale.port, path: `${path}?${query}`, headers })
    req.on('upgrade', (res, socket) => {
      socket.destroy()
      ok(res.statusCode)
    })
    req.on('response', (res) => {
      res.resume()
      ok(res.statusCode)
    })
    req.on('error', fail)
    req.end()
  })
}

// True while something accepts connections on the port.
export function isListening(port) {
  return new Promise((ok) => {
    const sock = connect(port, '127.0.0.1')
    sock.once('connect', () => (sock.destroy(), ok(true)))
    sock.once('error', () => ok(false))
  })
}

// The steps of one user's session, each a test that runs where the last one
// left off. A failing step keeps a screenshot of the page (named after the
// file and the step) and reports the page's errors. `session` gives the page
// and its error list once they exist.
export function sessionSteps(prefix, session) {
  return (name, fn) =>
    test(name, { timeout: 60000 }, async (t) => {
      try {
        await fn()
      } catch (err) {
        const { page, pageErrors } = session()
        mkdirSync(ARTIFACTS, { recursive: true })
        const file = join(ARTIFACTS, `${prefix}-${name.replace(/[^\w.-]+/g, '_').slice(0, 100)}.png`)
        await page?.screenshot({ path: file }).catch(() => {})
        t.diagnostic(`screenshot: ${file}`)
        for (const e of pageErrors ?? []) t.diagnostic(`page error: ${e}`)
        throw err
      }
    })
}
