// Debian's Chromium driven by playwright-core, showing keyvale's host
// document: fresh tabs, the iframe of a web view by its label, and the
// page's own bridge module loaded into a view to call commands and hear
// events exactly as the page does.
//   CHROMIUM  default /usr/bin/chromium
import { mkdirSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { tempDir } from '../../../ui/src/testing/processes.mjs'
import { ARTIFACTS, ROOT } from './paths.mjs'

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium'

// The page's node_modules hold playwright-core and the bundler.
const requireFromUi = createRequire(join(ROOT, 'ui', 'package.json'))
const { chromium } = requireFromUi('playwright-core')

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

// A screenshot of `page` in $KEYVALE_ARTIFACTS/e2e/<name>.png, named in the
// test's output.
export async function keepScreenshot(t, page, name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  const file = join(ARTIFACTS, `${name.replace(/[^\w.-]+/g, '_').slice(0, 120)}.png`)
  await page?.screenshot({ path: file }).catch(() => {})
  t.diagnostic(`screenshot: ${file}`)
}

// Runs `fn(page)` in a fresh tab. On failure the tab's screenshot is kept
// and the page's errors go to the test output; the tab is closed either way.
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
    await keepScreenshot(t, page, t.name)
    for (const p of problems) t.diagnostic(p)
    throw err
  } finally {
    await page.close().catch(() => {})
  }
}

// Records the calls the views of a tab make over their bridge sockets, in
// the order they were sent, from now on: { cmd, args, answered }, where
// `answered` turns true once the core's answer has come back.
export function recordBridge(page) {
  const sent = []
  page.on('websocket', (ws) => {
    const waiting = new Map()
    const read = (payload) => {
      try {
        return JSON.parse(String(payload))
      } catch {
        return undefined
      }
    }
    ws.on('framesent', ({ payload }) => {
      const msg = read(payload)
      if (typeof msg?.cmd !== 'string') return
      const call = { cmd: msg.cmd, args: msg.args, answered: false }
      waiting.set(msg.id, call)
      sent.push(call)
    })
    ws.on('framereceived', ({ payload }) => {
      const msg = read(payload)
      const call = msg?.id === undefined ? undefined : waiting.get(msg.id)
      if (call === undefined) return
      call.answered = true
      waiting.delete(msg.id)
    })
  })
  return { sent }
}

// Opens the address keyvale printed and waits for the main view's page.
export async function openKeyvale(page, keyvale, { address = keyvale.address } = {}) {
  await page.goto(address)
  return viewFrame(page, 'main')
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
