// The console of a host tab, typed into in Chromium against `keyvale
// --serve` and a real redis-server: what it prints is what redis-cli prints
// for the same command on the same server, byte for byte (copied out of the
// console); its history survives a reload; Tab completes; Ctrl+C ends a
// blocked BLPOP on the server; SUBSCRIBE shows what another client
// publishes; MONITOR ends with its tab; FLUSHDB asks first; a read-only host
// refuses SET and its views offer no Delete.
//
// The scenarios run in order, as one user's session would.
import { after, before, describe } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { sessionSteps, startSession } from './harness/session.mjs'
import { viewFrame } from './harness/browser.mjs'
import { openDataPage, saveAndConnect, until } from './harness/steps.mjs'

let redis
let page
let main
let tab // the host tab's frame
let session

before(async () => {
  session = await startSession({
    seed: async (r) => {
      await r.command('set', 'str', 'hello world')
      await r.command('set', 'empty', '')
      await r.command('set', 'bin', Buffer.from([0xff, 0x00, 0x01, 0x61, 0x0a, 0x7f]))
      await r.command('set', 'uni', '中文é')
      await r.command('set', 'quoted', 'q"u\\o\r\t')
      await r.command('set', 'n', '41')
      await r.command('set', 'huge', '9007199254740993')
      await r.command('rpush', 'list', 'a', '', 'b')
      await r.command('rpush', 'twelve', ...Array.from({ length: 12 }, (_, i) => String(i)))
      await r.command('hset', 'h', 'f1', 'v1', 'f2', '')
      await r.command('sadd', 's', 'm1')
      await r.command('zadd', 'z', '1.5', 'a', '2', 'b')
    },
  })
  ;({ redis, page, main } = session)
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: session.keyvale.origin })
  tab = await saveAndConnect(page, main, { name: 'local', port: redis.port })
  await openConsole()
})

after(() => session?.close())

const scenario = sessionSteps('console', () => session ?? {})

const input = () => tab.locator('[data-field=console-input]')

async function openConsole() {
  await tab.locator('[data-tab=console] > .n-icon').click()
  await tab.locator('[data-view=console]').waitFor()
  // The prompt names the server once the console has read the host.
  await until(async () => (await tab.locator('[data-field=prompt]').innerText()).includes(String(redis.port)), {
    what: 'the prompt',
  })
}

// The console's lines on screen, with their kinds.
const shownLines = () =>
  tab.evaluate(() => [...document.querySelectorAll('[data-part=console-output] .line')].map((l) => [l.dataset.kind, l.textContent]))

// Types a line and runs it; resolves once its reply is printed.
async function run(line) {
  await input().fill(line)
  await input().press('Enter')
  await until(
    async () => {
      const lines = await shownLines()
      const last = lines.findLastIndex(([kind]) => kind === 'prompt')
      const stop = await tab.locator('[data-action=stop]').count()
      return stop === 0 && last >= 0 && lines[last][1].trimEnd().endsWith(line) && last < lines.length - 1
    },
    { what: `the reply to ${line}` },
  )
}

// The text the last command printed, as the console copies it.
async function copiedReply() {
  const row = tab.locator('[data-part=console-output] .line[data-kind=prompt]').last()
  await row.hover()
  await row.locator('[data-action=copy-reply]').click()
  return tab.evaluate(() => navigator.clipboard.readText())
}

// A command line as the console reads it: every argument quoted.
const quoteArg = (a) => '"' + a.replace(/[\\"]/g, (c) => '\\' + c) + '"'
const lineOf = (args) => args.map(quoteArg).join(' ')

function redisCli(args, { resp3 = false } = {}) {
  return execFileSync('redis-cli', ['--no-raw', ...(resp3 ? ['-3'] : []), '-p', String(redis.port), ...args])
}

async function blockedClients() {
  return Number(/blocked_clients:(\d+)/.exec(await redis.command('info', 'clients'))[1])
}

// Every RESP2 reply type, nested arrays, empty and binary strings.
const RESP2 = [
  ['PING'],
  ['SET', 'str', 'hello world'],
  ['GET', 'str'],
  ['GET', 'empty'],
  ['GET', 'bin'],
  ['GET', 'uni'],
  ['GET', 'quoted'],
  ['GET', 'missing'],
  ['ECHO', ''],
  ['INCRBY', 'n', '0'],
  ['INCRBY', 'huge', '0'],
  ['EXISTS', 'str', 'missing'],
  ['TYPE', 'h'],
  ['LRANGE', 'list', '0', '-1'],
  ['LRANGE', 'twelve', '0', '-1'],
  ['LRANGE', 'missing', '0', '-1'],
  ['MGET', 'str', 'missing', 'empty'],
  ['HGETALL', 'h'],
  ['SMEMBERS', 's'],
  ['ZRANGE', 'z', '0', '-1', 'WITHSCORES'],
  ['CONFIG', 'GET', 'maxmemory-policy'],
  ['NOSUCH', 'x', 'y'],
  ['GET', 'list'],
  ['EVAL', "return {1, {2, {'a', {}}}, 'x', {false}}", '0'],
  ['EVAL', "return {1, redis.error_reply('ERR boom'), redis.status_reply('fine')}", '0'],
  ['EVAL', 'return {}', '0'],
  ['INFO', 'keyspace'],
]

// After HELLO 3: maps, sets and doubles as redis-cli -3 prints them.
const RESP3 = [['HGETALL', 'h'], ['SMEMBERS', 's'], ['ZSCORE', 'z', 'a'], ['ZRANGE', 'z', '0', '-1', 'WITHSCORES'], ['GET', 'missing']]

describe('the console', () => {
  scenario('prints every RESP2 reply exactly as redis-cli does', async () => {
    for (const args of RESP2) {
      await run(lineOf(args))
      assert.deepEqual(Buffer.from(await copiedReply(), 'utf8'), redisCli(args), `the reply to ${args.join(' ')}`)
    }
  })

  scenario('prints RESP3 replies after HELLO 3 as redis-cli -3 does', async () => {
    await run('HELLO 3')
    for (const args of RESP3) {
      await run(lineOf(args))
      assert.deepEqual(Buffer.from(await copiedReply(), 'utf8'), redisCli(args, { resp3: true }), `the reply to ${args.join(' ')}`)
    }
    await run('HELLO 2')
  })

  scenario('SELECT changes the database of the console and its prompt, not of the workspace', async () => {
    await run('SELECT 3')
    assert.match(await tab.locator('[data-field=prompt]').innerText(), new RegExp(`^127\\.0\\.0\\.1:${redis.port}\\[3\\]>`))
    await run('SET only-in-3 x')
    assert.equal(await redis.command('exists', 'only-in-3'), 0)
    assert.equal(new URL(tab.url()).hash, '#/tab/1/main/console')
    await run('SELECT 0')
  })

  scenario('keeps its history across a reload of the tab', async () => {
    await run('GET str')
    await run('ECHO "the last one"')
    await tab.evaluate(() => window.location.reload())
    tab = await viewFrame(page, '1')
    await tab.locator('[data-view=console]').waitFor()
    await openConsole()
    await input().press('ArrowUp')
    assert.equal(await input().inputValue(), 'ECHO "the last one"')
    await input().press('ArrowUp')
    assert.equal(await input().inputValue(), 'GET str')
    await input().press('ArrowDown')
    await input().press('ArrowDown')
    assert.equal(await input().inputValue(), '')
    // Ctrl+R finds the newest line that holds what is typed.
    await input().press('Control+r')
    await input().press('s')
    await input().press('t')
    await input().press('r')
    assert.equal(await tab.locator('[data-field=search-match]').innerText(), 'GET str')
    await input().press('Escape')
  })

  scenario('completes command names with Tab and shows their syntax while typing', async () => {
    await input().fill('hgetal')
    await input().press('Tab')
    assert.equal(await input().inputValue(), 'HGETALL')
    await input().fill('config re')
    await input().press('Tab')
    assert.equal(await input().inputValue(), 'config RESETSTAT')
    await input().press('Tab')
    assert.equal(await input().inputValue(), 'config REWRITE')
    await input().fill('set k')
    await until(async () => (await tab.locator('[data-field=hint]').count()) === 1, { what: 'the hint' })
    assert.match(await tab.locator('[data-field=hint]').innerText(), /^SET key value \[NX \| XX\] \[GET\]/)
    await input().fill('')
  })

  scenario('Ctrl+C ends a blocked BLPOP k 0 and leaves no blocked client', async () => {
    await input().fill('BLPOP k 0')
    await input().press('Enter')
    await until(async () => (await blockedClients()) === 1, { what: 'the blocked client' })
    await input().press('Control+c')
    await until(async () => (await blockedClients()) === 0, { what: 'no blocked client' })
    await until(async () => (await shownLines()).at(-1)?.[1] === '(stopped)', { what: '(stopped)' })
  })

  scenario('SUBSCRIBE shows what another client publishes, in order, until Stop', async () => {
    await input().fill('SUBSCRIBE news')
    await input().press('Enter')
    await until(async () => Number(await redis.command('publish', 'news', 'first')) === 1, { what: 'the subscription' })
    await redis.command('publish', 'news', Buffer.from([0x68, 0x69, 0xff]))
    await redis.command('publish', 'news', 'line\nbreak')
    await until(async () => (await shownLines()).filter(([, text]) => text.includes('  message  ')).length === 3, {
      what: 'three messages',
    })
    const messages = (await shownLines()).filter(([, text]) => text.includes('  message  ')).map(([, text]) => text.slice(14))
    assert.deepEqual(messages, ['message  "news"  "first"', 'message  "news"  "hi\\xff"', 'message  "news"  "line\\nbreak"'])
    assert.match(await tab.locator('[data-field=stream-info]').innerText(), /^4 messages, 0 dropped$/)
    await tab.locator('[data-action=stop]').click()
    await until(async () => Number(await redis.command('publish', 'news', 'nobody')) === 0, { what: 'the stream to end' })
  })

  scenario('FLUSHDB asks first, naming the host and the database', async () => {
    await input().fill('FLUSHDB')
    await input().press('Enter')
    const dialog = tab.locator('.n-dialog')
    await dialog.waitFor()
    const text = await dialog.innerText()
    assert.match(text, /FLUSHDB/)
    assert.match(text, new RegExp(`local \\(127\\.0\\.0\\.1:${redis.port}\\), database 0`))
    await dialog.locator('.n-dialog__action .n-button').first().click()
    await until(async () => (await shownLines()).at(-1)?.[1] === '(not sent)', { what: '(not sent)' })
    assert.equal(await redis.command('exists', 'str'), 1)
  })

  scenario('MONITOR ends when its tab closes', async () => {
    await input().fill('MONITOR')
    await input().press('Enter')
    await until(async () => /cmd=monitor/.test(await redis.command('client', 'list')), { what: 'the monitor' })
    await redis.command('set', 'seen-by-monitor', '1')
    await until(async () => (await shownLines()).some(([, text]) => text.includes('"set" "seen-by-monitor" "1"')), {
      what: 'the monitored command',
    })
    // The close button of this tab, in the tab bar the tab's own page draws.
    await tab.locator('.n-tabs-tab').filter({ has: tab.locator('[data-tab="1"]') }).locator('.n-base-close').click()
    await until(async () => !/cmd=monitor/.test(await redis.command('client', 'list')), { what: 'the monitor to end' })
  })

  scenario('a read-only host refuses SET in the console and its views offer no Delete', async () => {
    await main.locator('[data-action=new-connection]').click()
    await main.locator('[data-field=name] input').fill('prod')
    await main.locator('[data-field=host] input').fill('127.0.0.1')
    await main.locator('[data-field=port] input').fill(String(redis.port))
    const header = main.locator('.host-advanced .n-collapse-item__header')
    if (!(await header.evaluate((el) => el.classList.contains('n-collapse-item__header--active')))) await header.click()
    await main.locator('[data-field=readonly]').click()
    await main.locator('[data-action=save]').click()
    await main.locator('[data-host="2"]').click()
    await main.locator('[data-action=connect]').click()
    tab = await viewFrame(page, '2')
    await tab.locator('[data-field=read-only]').waitFor()

    await openConsole()
    await run('SET str changed')
    assert.match((await shownLines()).at(-1)[1], /^\(error\) prod is read-only: SET writes to the server, so it was not sent\.$/)
    assert.equal(await redis.command('get', 'str'), 'hello world')
    await run('GET str')
    assert.equal((await shownLines()).at(-1)[1], '"hello world"')

    const tree = await openDataPage(tab)
    assert.equal(await tab.locator('[data-action=add-key]').isDisabled(), true)
    await tree.locator('[role=treeitem] .label').filter({ hasText: /^h$/ }).click()
    await tab.locator('[data-view=hash] tbody tr.collection-row').first().waitFor()
    const deletes = tab.locator('[data-view=hash] [data-action=delete]')
    assert.ok((await deletes.count()) > 0)
    for (const button of await deletes.all()) assert.equal(await button.isDisabled(), true)
    assert.equal(await tab.locator('[data-view=hash] [data-action=insert]').isDisabled(), true)
    // The tree's Delete too.
    await tree.locator('[role=treeitem] .label').filter({ hasText: /^h$/ }).click({ button: 'right' })
    const item = tab.locator('.n-dropdown-option').filter({ hasText: '删除' })
    await item.waitFor()
    assert.match((await item.locator('.n-dropdown-option-body').getAttribute('class')) ?? '', /disabled/)
  })
})
