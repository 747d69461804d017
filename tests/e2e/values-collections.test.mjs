// The hash, set, sorted-set and list views, clicked through in Chromium
// against `keyvale --serve` and a real redis-server. What each click does is
// checked in the server itself: rows must name exactly the element they show,
// whether it is empty, holds a line break or repeats another.
//
// The scenarios run in order in one tab, as one user's session would.
import { after, before, describe } from 'node:test'
import assert from 'node:assert/strict'
import { sessionSteps, startSession } from './harness/session.mjs'
import { openDataPage, saveAndConnect, until } from './harness/steps.mjs'

let redis
let page
let tab // the host tab's frame
let session // redis, keyvale, the browser and its tab

const LIST25 = Array.from({ length: 25 }, (_, i) => `item ${i + 1}`)

before(async () => {
  session = await startSession({
    seed: async (r) => {
      await r.command('hset', 'e2e-hash', 'plain', '1', 'line\nbreak', 'two lines', 'empty value', '')
      await r.command('sadd', 'e2e-set', '', 'member')
      await r.command('zadd', 'e2e-zset', '1', 'first')
      await r.command('rpush', 'e2e-list25', ...LIST25)
      await r.command('rpush', 'e2e-aba', 'a', 'b', 'a')
      await r.command('rpush', 'e2e-lone', 'only')
    },
  })
  ;({ redis, page } = session)
  tab = await saveAndConnect(page, session.main, { name: 'C', port: redis.port })
  await openDataPage(tab)
})

after(() => session?.close())

const scenario = sessionSteps('values-collections', () => session ?? {})

const route = () => new URL(tab.url()).hash.slice(1)

// Opens a key as the user does: by its row in the key tree.
async function openKey(name, type) {
  await tab.locator('[role=treeitem] .label').filter({ hasText: new RegExp(`^${name}$`) }).click()
  await tab.locator(`[data-view=${type}]`).waitFor()
  await tab.locator(`[data-view=${type}] [data-field=key-name]`).filter({ hasText: name }).waitFor()
}

// The rows on screen, each as the texts of its cells but the last (Operate).
async function rows(view) {
  const found = await tab.locator(`[data-view=${view}] tbody tr.collection-row`).all()
  const out = []
  for (const row of found) {
    const cells = await row.locator('td').allInnerTexts()
    out.push(cells.slice(0, -1).map((s) => s.trim()))
  }
  return out
}

async function waitRows(view, expected, what) {
  let last
  await until(
    async () => {
      last = await rows(view)
      return JSON.stringify(last) === JSON.stringify(expected)
    },
    { what: `${what} (rows: ${JSON.stringify(last)})` },
  ).catch(() => assert.deepEqual(last, expected, what))
}

function row(view, cellText, column) {
  return tab
    .locator(`[data-view=${view}] tbody tr.collection-row`)
    .filter({ has: tab.locator(`td:nth-child(${column})`, { hasText: new RegExp(`^${escape(cellText)}$`) }) })
}

function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

const dialog = () => tab.locator('.n-dialog')
const notice = () => tab.locator('.n-message__content')

async function fillDialog(values) {
  for (const [field, value] of Object.entries(values)) {
    await dialog().locator(`[data-field=${field}] input, [data-field=${field}] textarea`).first().fill(value)
  }
  await dialog().locator('[data-action=save]').click()
}

describe('hash view', () => {
  scenario('rows pair each field with its own value, line breaks and empty values included', async () => {
    await openKey('e2e-hash', 'hash')
    const shown = await rows('hash')
    assert.deepEqual(
      shown.map(([, k, v]) => [k, v]).sort(),
      [
        ['empty value', ''],
        ['line↵break', 'two lines'],
        ['plain', '1'],
      ],
    )
    assert.deepEqual(shown.map(([no]) => no), ['1', '2', '3'])
    assert.equal(await tab.locator('[data-view=hash] [data-action=load-more]').count(), 0)
  })

  scenario('Delete removes exactly the field of its row', async () => {
    await row('hash', 'line↵break', 2).locator('[data-action=delete]').click()
    await until(async () => (await rows('hash')).length === 2, { what: 'the table scanned again' })
    assert.deepEqual(await redis.command('hgetall', 'e2e-hash'), ['plain', '1', 'empty value', ''])
    await row('hash', 'empty value', 2).locator('[data-action=delete]').click()
    await waitRows('hash', [['1', 'plain', '1']], 'one field left')
    assert.deepEqual(await redis.command('hgetall', 'e2e-hash'), ['plain', '1'])
  })

  scenario('Insert sets a field through its dialog', async () => {
    await tab.locator('[data-view=hash] [data-action=insert]').click()
    await fillDialog({ field: 'added', value: 'new value' })
    await dialog().waitFor({ state: 'detached' })
    assert.equal(await redis.command('hget', 'e2e-hash', 'added'), 'new value')
    await until(async () => (await rows('hash')).length === 2, { what: 'the inserted field shown' })
  })

  scenario('Look shows a value read only, in a box of 8 rows of text that does not resize', async () => {
    await redis.command('hset', 'e2e-hash', 'lines', Array.from({ length: 20 }, (_, i) => `line ${i + 1}`).join('\n'))
    await tab.locator('[data-view=hash] [data-action=search]').click()
    await until(async () => (await rows('hash')).length === 3, { what: 'the new field shown' })
    await row('hash', 'lines', 2).locator('[data-action=look]').click()
    const look = dialog().locator('[data-field=look]')
    await look.locator('.cm-line').nth(1).waitFor()
    assert.equal((await dialog().locator('.n-dialog__title').innerText()).trim(), 'Look')
    const box = await look.locator('.cm-scroller').evaluate((scroller) => {
      // Lines are as high as their line height; their drawn boxes may still be
      // scaling in with the dialog.
      const pitch = parseFloat(getComputedStyle(scroller.querySelector('.cm-line')).lineHeight)
      const content = scroller.querySelector('.cm-content')
      const padding = parseFloat(getComputedStyle(content).paddingTop) + parseFloat(getComputedStyle(content).paddingBottom)
      return {
        rows: (scroller.clientHeight - padding) / pitch,
        scrolls: scroller.scrollHeight > scroller.clientHeight,
        readOnly: content.getAttribute('aria-readonly'),
        resize: getComputedStyle(scroller.closest('.editor')).resize,
      }
    })
    assert.deepEqual(box, { rows: 8, scrolls: true, readOnly: 'true', resize: 'none' })
    // Typing changes nothing.
    await look.locator('.cm-line').first().click()
    await page.keyboard.type('typed')
    assert.equal(await look.locator('.cm-line').first().innerText(), 'line 1')
    await page.keyboard.press('Escape')
    await dialog().waitFor({ state: 'detached' })
  })

  scenario('Operate holds Delete, Edit and Look in 140 px, in English and in Chinese', async () => {
    const operate = async () => {
      await tab.locator('[data-view=hash] .row-actions').first().waitFor()
      return tab.locator('[data-view=hash] .row-actions').first().evaluate((actions) => ({
        width: actions.closest('td').getBoundingClientRect().width,
        labels: [...actions.children].map((b) => b.textContent.trim()),
        // Nothing cut off or pushed out of the cell.
        fits: actions.scrollWidth <= actions.clientWidth && [...actions.children].every((b) => b.getBoundingClientRect().right <= actions.getBoundingClientRect().right + 0.5),
      }))
    }
    assert.deepEqual(await operate(), { width: 140, labels: ['Delete', 'Edit', 'Look'], fits: true })
    await tab.evaluate(() => {
      localStorage.setItem('lang', 'zh-CN')
      location.reload()
    })
    try {
      await until(async () => (await operate().catch(() => null))?.labels[0] === '删除', { what: 'the Chinese texts', timeout: 15000 })
      assert.deepEqual(await operate(), { width: 140, labels: ['删除', '修改', '查看'], fits: true })
    } finally {
      await tab.evaluate(() => {
        localStorage.removeItem('lang')
        location.reload()
      })
      await until(async () => (await operate().catch(() => null))?.labels[0] === 'Delete', { what: 'the English texts again', timeout: 15000 })
    }
  })
})

describe('set view', () => {
  scenario('an empty member is shown as a row and can be deleted', async () => {
    await openKey('e2e-set', 'set')
    const shown = await rows('set')
    assert.deepEqual(shown.map(([, m]) => m).sort(), ['', 'member'])
    await row('set', '', 2).locator('[data-action=delete]').click()
    await waitRows('set', [['1', 'member']], 'the member left')
    assert.deepEqual(await redis.command('smembers', 'e2e-set'), ['member'])
  })
})

describe('sorted-set view', () => {
  scenario('Insert adds a member, then changes its score', async () => {
    await openKey('e2e-zset', 'zset')
    await waitRows('zset', [['1', '1', 'first']], 'the first member')
    await tab.locator('[data-view=zset] [data-action=insert]').click()
    await fillDialog({ score: '2.5', member: 'second' })
    await dialog().waitFor({ state: 'detached' })
    await waitRows('zset', [['1', '1', 'first'], ['2', '2.5', 'second']], 'the added member')

    await tab.locator('[data-view=zset] [data-action=insert]').click()
    await fillDialog({ score: '-4', member: 'second' })
    await dialog().waitFor({ state: 'detached' })
    assert.equal(await redis.command('zscore', 'e2e-zset', 'second'), '-4')
    await waitRows('zset', [['1', '-4', 'second'], ['2', '1', 'first']], 'the new score, in server order')
  })

  scenario('a score of abc is refused with the server message and the dialog stays open', async () => {
    // The core writes the server's error as "ERR: <text>" within its own words.
    const refusal = await redis.command('zadd', 'e2e-zset', 'abc', 'x').then(
      () => assert.fail('the server took abc'),
      (e) => e.message.replace(/^ERR /, ''),
    )
    await tab.locator('[data-view=zset] [data-action=insert]').click()
    await fillDialog({ score: 'abc', member: 'third' })
    await until(async () => (await notice().allInnerTexts()).some((s) => s.includes(refusal)), {
      what: `the warning "${refusal}"`,
    })
    assert.equal(await dialog().count(), 1)
    assert.equal(await redis.command('zscore', 'e2e-zset', 'third'), null)
    await dialog().locator('.n-base-close').click()
    await dialog().waitFor({ state: 'detached' })
  })
})

describe('list view', () => {
  const numbers = async () => (await rows('list')).map(([no]) => Number(no))
  const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i)

  scenario('a list of 25 pages by 10, and by 20 from page 1', async () => {
    await openKey('e2e-list25', 'list')
    await until(async () => (await numbers()).length === 10, { what: 'the first page' })
    assert.equal((await tab.locator('.n-data-table__pagination .n-pagination-prefix').innerText()).trim(), 'Total 25')
    assert.deepEqual(await numbers(), range(1, 10))

    await tab.locator('.n-pagination-item', { hasText: /^3$/ }).click()
    await until(async () => JSON.stringify(await numbers()) === JSON.stringify(range(21, 25)), { what: 'page 3' })
    assert.deepEqual((await rows('list')).map(([, v]) => v), LIST25.slice(20))

    await tab.locator('.n-pagination .n-select').click()
    await tab.locator('.n-base-select-option', { hasText: /^20 \/ page$/ }).click()
    await until(async () => JSON.stringify(await numbers()) === JSON.stringify(range(1, 20)), { what: 'page 1 of 20' })
  })

  scenario('Edit of the row numbered 13 sets position 12', async () => {
    await tab.locator('.n-pagination .n-select').click()
    await tab.locator('.n-base-select-option', { hasText: /^10 \/ page$/ }).click()
    await until(async () => (await numbers()).length === 10, { what: 'pages of 10' })
    await tab.locator('.n-pagination-item', { hasText: /^2$/ }).click()
    await until(async () => (await numbers())[0] === 11, { what: 'page 2' })

    await row('list', '13', 1).locator('[data-action=edit]').click()
    const editor = dialog().locator('[data-field=value] .code-editor')
    await until(async () => (await editor.evaluate((el) => el.valueText?.())) === 'item 13', { what: 'the element in the editor' })
    await editor.locator('.cm-content').click()
    await page.keyboard.press('Control+A')
    await page.keyboard.type('edited\nthirteen')
    await dialog().locator('[data-action=save]').click()
    await dialog().waitFor({ state: 'detached' })
    assert.equal(await redis.command('lindex', 'e2e-list25', '12'), 'edited\nthirteen')
    assert.equal(await redis.command('lindex', 'e2e-list25', '11'), 'item 12')
    await until(async () => (await rows('list'))[2]?.[1] === 'edited↵thirteen', { what: 'the edited row' })
  })

  scenario('in a, b, a deleting the third row leaves a, b', async () => {
    await openKey('e2e-aba', 'list')
    await waitRows('list', [['1', 'a'], ['2', 'b'], ['3', 'a']], 'a, b, a')
    await row('list', '3', 1).locator('[data-action=delete]').click()
    await waitRows('list', [['1', 'a'], ['2', 'b']], 'a, b')
    assert.deepEqual(await redis.command('lrange', 'e2e-aba', '0', '-1'), ['a', 'b'])
  })

  scenario('a row whose element moved changes nothing and warns', async () => {
    await redis.command('lpush', 'e2e-aba', 'z')
    await row('list', '2', 1).locator('[data-action=delete]').click()
    await until(async () => (await notice().allInnerTexts()).some((s) => s.startsWith('The list has changed')), {
      what: 'the warning that the list changed',
    })
    await waitRows('list', [['1', 'z'], ['2', 'a'], ['3', 'b']], 'the page read again')
    assert.deepEqual(await redis.command('lrange', 'e2e-aba', '0', '-1'), ['z', 'a', 'b'])
  })

  scenario('deleting the last element opens the missing-key view', async () => {
    await openKey('e2e-lone', 'list')
    await waitRows('list', [['1', 'only']], 'the only element')
    const query = new URL(tab.url()).hash.split('?')[1] ?? ''
    await row('list', '1', 1).locator('[data-action=delete]').click()
    await until(() => route().startsWith('/tab/1/main/database/none/'), { what: 'the missing-key route' })
    assert.equal(route(), `/tab/1/main/database/none/${Buffer.from('e2e-lone').toString('base64')}${query ? `?${query}` : ''}`)
    assert.equal(await redis.command('exists', 'e2e-lone'), 0)
    assert.deepEqual(session.pageErrors, [], 'no page threw along the way')
  })
})
