// A host tab's workspace and Status page, clicked through in Chromium against
// `keyvale --serve` and a real redis-server: the INFO cards and key table,
// the Status/Data tabs, and the database selector with its reload.
//
// The scenarios run in order in one tab, as one user's session would: the
// state each one leaves is where the next one starts.
import { after, before, describe } from 'node:test'
import assert from 'node:assert/strict'
import { sessionSteps, startSession } from './harness/session.mjs'
import { saveAndConnect, settled, until } from './harness/steps.mjs'

let redis
let page
let main // the main view's frame, showing the home view
let tab // the host tab's frame
let session // redis, keyvale, the browser and its tab

before(async () => {
  session = await startSession({ seed: (r) => r.command('set', 'e2e:seed', 'v') })
  ;({ redis, page, main } = session)
})

after(() => session?.close())

const scenario = sessionSteps('workspace', () => session ?? {})

// The tab page's route: the part of its address after "#".
const route = () => new URL(tab.url()).hash.slice(1)
const selector = () => tab.locator('[data-action=database-selector]')
// The icon of a tab header: the Data tab's header also holds the selector,
// whose clicks are its own.
const tabHeader = (name) => tab.locator(`[data-tab=${name}] > .n-icon`)
const field = (card, label) => tab.locator(`[data-card=${card}] [data-field="${label}"]`)

async function openPickList() {
  await selector().click()
  const menu = tab.locator('.n-popselect-menu')
  await menu.waitFor()
  return menu
}

// A click elsewhere closes the list, as for the user.
async function closePickList() {
  await tab.locator('.workspace-body').click({ position: { x: 5, y: 5 } })
  await tab.locator('.n-popselect-menu').waitFor({ state: 'detached' })
}

describe('host workspace and server information', () => {
  scenario('a saved host opens its tab on the Status page with the real server values', async () => {
    tab = await saveAndConnect(page, main, { name: 'W', port: redis.port, db: 2 })
    assert.equal(route(), '/tab/1/main/info')
    await tab.locator('[data-view=host-info]').waitFor()

    const version = /redis_version:(\S+)/.exec(await redis.command('info', 'server'))[1]
    await until(async () => (await field('server', 'redis_version').innerText()) === version, {
      what: 'the server version in the Server card',
    })
    const uptime = /uptime_in_days:(\S+)/.exec(await redis.command('info', 'server'))[1]
    assert.equal(await field('server', 'uptime_in_days').innerText(), uptime)
    assert.match(await field('server', 'executable').innerText(), /redis-server/)
    assert.match(await field('memory', 'Used Memory').innerText(), /^[\d.]+[BKMG]$/)
    assert.equal(await field('stats', 'Rejected Connections').innerText(), '0')

    const titles = await tab.locator('[data-card] .n-card-header__main').allInnerTexts()
    assert.deepEqual(titles.map((s) => s.trim()), ['Server', 'Memory', 'Stats'])
    assert.equal((await tab.locator('.key-analysis-title').innerText()).trim(), 'Key Anylaysis')
    const heads = await tab.locator('.keyspace-table thead th').allInnerTexts()
    assert.deepEqual(heads.map((s) => s.trim()), ['db', 'keys', 'expires', 'avg_ttl', 'subexpiry'])
    const cells = await tab.locator('.keyspace-table tbody tr').first().locator('td').allInnerTexts()
    assert.deepEqual(cells.slice(0, 3).map((s) => s.trim()), ['db0', '1', '0'])
  })

  scenario("the Status tab shows no selector until the Data tab, which names the host's own database", async () => {
    assert.equal(await selector().count(), 0)
    await tabHeader('database').click()
    await until(() => route() === '/tab/1/main/database', { what: 'the Data page' })
    assert.equal((await selector().innerText()).trim(), 'Database.2')
  })

  scenario('the pick list offers the 16 databases of the server, the one in use marked', async () => {
    const menu = await openPickList()
    const labels = await menu.locator('.n-base-select-option').allInnerTexts()
    assert.deepEqual(labels.map((s) => s.trim()), Array.from({ length: 16 }, (_, i) => `Database.${i}`))
    const marked = await menu.locator('.n-base-select-option--selected').allInnerTexts()
    assert.deepEqual(marked.map((s) => s.trim()), ['Database.2'])
    await closePickList()
  })

  scenario('choosing the database in use changes nothing', async () => {
    await tab.evaluate(() => (window.__e2eSameDocument = true))
    const menu = await openPickList()
    await menu.locator('.n-base-select-option', { hasText: /^Database\.2$/ }).click()
    // The choice is handled in the page alone: a new address would be in
    // place once the page has run what the click set off.
    await settled(tab)
    assert.equal(route(), '/tab/1/main/database')
    assert.equal(await tab.evaluate(() => window.__e2eSameDocument === true), true, 'the page was not reloaded')
  })

  scenario('choosing 5 reloads the tab page into /tab/1/main/database?db=5', async () => {
    const menu = await openPickList()
    await menu.locator('.n-base-select-option', { hasText: /^Database\.5$/ }).click()
    await until(
      async () => {
        try {
          return route() === '/tab/1/main/database?db=5' && (await tab.evaluate(() => window.__e2eSameDocument !== true))
        } catch {
          return false // the document is being replaced
        }
      },
      { what: 'the reloaded Data page of database 5' },
    )
    await tab.locator('[data-view=workspace]').waitFor()
    assert.equal((await selector().innerText()).trim(), 'Database.5')
  })

  scenario('switching to Status and back keeps db=5; the selector on the Status tab opens without switching', async () => {
    await tabHeader('info').click()
    await until(() => route() === '/tab/1/main/info?db=5', { what: 'the Status page with db=5' })
    await tab.locator('[data-view=host-info]').waitFor()
    assert.equal((await selector().innerText()).trim(), 'Database.5')

    const menu = await openPickList()
    assert.deepEqual(await menu.locator('.n-base-select-option--selected').allInnerTexts(), ['Database.5'])
    await closePickList()
    assert.equal(route(), '/tab/1/main/info?db=5')

    await tabHeader('database').click()
    await until(() => route() === '/tab/1/main/database?db=5', { what: 'the Data page with db=5' })
    assert.deepEqual(session.pageErrors, [], 'no page threw along the way')
  })
})
