// One user's session for a file of scenarios that run in order in one tab,
// and the steps those scenarios are made of.
import { test } from 'node:test'
import { startRedis } from '../../../ui/src/testing/redis.mjs'
import { keepScreenshot, launchBrowser, openKeyvale, recordBridge } from './browser.mjs'
import { startKeyvale } from './keyvale.mjs'

// A redis-server (filled by `seed(redis)` before keyvale starts), `keyvale
// --serve`, and Chromium showing its main view. `pageErrors` gathers the
// tab's script errors, `bridge.sent` its views' calls to the core (see
// recordBridge); `close()` ends all of it, as does a failed start.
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
    const bridge = recordBridge(page)
    const main = await openKeyvale(page, keyvale)
    return { redis, keyvale, browser, page, main, pageErrors, bridge, close }
  } catch (err) {
    await close()
    throw err
  }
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
        await keepScreenshot(t, page, `${prefix}-${name}`)
        for (const e of pageErrors ?? []) t.diagnostic(`page error: ${e}`)
        throw err
      }
    })
}
