// Steps a scenario takes in the page, and how it waits for them.
import { viewFrame } from './browser.mjs'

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

// Resolves once the frame's page has run every task queued before the call
// and the promise callbacks they queued: what an input it was given has set
// off without waiting for anything outside the page has happened. Anything
// the page sent meanwhile (a bridge message on its WebSocket) has been
// reported to the test by then, since the browser reports events in order.
export async function settled(frame) {
  await frame.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)))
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

// Every saved-host record as the page stored it in IndexedDB, read in the
// home view's frame: what was saved, secrets in their protected form.
export async function savedHosts(frame) {
  return frame.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('org.keyvale.app')
        open.onerror = () => reject(open.error)
        open.onsuccess = () => {
          const get = open.result.transaction('hosts').objectStore('hosts').getAll()
          get.onsuccess = () => {
            open.result.close()
            resolve(get.result)
          }
        }
      }),
  )
}
