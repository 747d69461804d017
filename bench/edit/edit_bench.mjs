// Edit of a 16 MiB string value, end to end: `keyvale --serve`, a real
// redis-server and the string view in Debian's Chromium. Two values at the
// edit limit: one line of 16 MiB (one character repeated), and 16 MiB of
// JSON laid out on many lines. For each, the time from the click on Edit
// to an editor that takes typing (its content editable and every line of
// the value in its document), and the latency of keystrokes typed there:
// from the key's event to the frame after the editor has taken it.
//
// Run: node bench/edit/edit_bench.mjs   (see README.md)
// Environment: KEYVALE_BIN (default build/keyvale), CHROMIUM, RUNS (default 3),
// KEYS (keystrokes per run, default 30).
import { launchBrowser, openKeyvale } from '../../tests/e2e/harness/browser.mjs'
import { startKeyvale } from '../../tests/e2e/harness/keyvale.mjs'
import { openDataPage, saveAndConnect, until } from '../../tests/e2e/harness/steps.mjs'
import { respClient, startRedis } from '../../ui/src/testing/redis.mjs'

const MIB = 1024 * 1024
const SIZE = 16 * MIB
const RUNS = Number(process.env.RUNS || 3)
const KEYSTROKES = Number(process.env.KEYS || 30)

// Records of a realistic shape, laid out with two spaces, cut to 16 MiB at
// a record's end and closed, so it parses.
function prettyJson(size) {
  const parts = ['[\n']
  let length = 2
  for (let n = 0; ; n++) {
    const record = JSON.stringify(
      { id: 100000 + n, name: `user ${n}`, email: `user${n}@example.com`, tags: ['a', 'b', String(n % 7)], profile: { age: 20 + (n % 50), active: n % 3 === 0, score: n * 1.5 } },
      null,
      2,
    ).replace(/^/gm, '  ')
    if (length + record.length + 4 > size) break
    parts.push(n === 0 ? record : ',\n' + record)
    length += record.length + (n === 0 ? 0 : 2)
  }
  parts.push('\n]')
  return parts.join('')
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))]
}

const CASES = [
  { key: 'bench:line', name: 'one line', value: 'x'.repeat(SIZE) },
  { key: 'bench:json', name: 'pretty JSON', value: prettyJson(SIZE) },
]

const redis = await startRedis()
const keyvale = await startKeyvale()
const browser = await launchBrowser()
const client = respClient(redis.port)
try {
  await client.ready
  for (const c of CASES) {
    await client.call('set', c.key, c.value)
    console.log(`${c.key}: ${(Buffer.byteLength(c.value) / MIB).toFixed(2)} MiB, ${c.value.split('\n').length} lines`)
  }
  const page = await browser.newPage()
  await page.setViewportSize({ width: 1280, height: 800 })
  const main = await openKeyvale(page, keyvale)
  const tab = await saveAndConnect(page, main, { name: 'bench', port: redis.port })
  await openDataPage(tab)

  const worst = { open: 0, keystroke: 0 }
  for (const c of CASES) {
    const opens = []
    const views = []
    const strokes = []
    for (let run = 0; run < RUNS; run++) {
      // A fresh view of the key each run, by its route.
      await tab.evaluate(() => (location.hash = '/tab/1/main/database'))
      await tab.locator('[data-view=string]').waitFor({ state: 'detached' }).catch(() => {})
      // The view itself reads the whole value (it keeps it for Edit) and
      // shows its first mebibyte: timed apart, from the route to the editor.
      const viewStart = Date.now()
      await tab.evaluate((path) => (location.hash = path), `/tab/1/main/database/string/${Buffer.from(c.key).toString('base64')}`)
      await tab.locator('[data-view=string] [data-part=truncated]').waitFor()
      await tab.locator('[data-view=string] .code-editor .cm-content').waitFor()
      views.push(Date.now() - viewStart)

      // In the page: the click, then each frame until the editor takes typing
      // with the whole value in it.
      await tab.evaluate((lines) => {
        const w = window
        w.__bench = { start: 0, ready: 0 }
        document.addEventListener(
          'click',
          (e) => {
            if (!(e.target instanceof Element) || !e.target.closest('[data-action=edit]')) return
            w.__bench.start = performance.now()
            const poll = () => {
              const host = document.querySelector('[data-part=edit-dialog] .code-editor')
              const content = host?.querySelector('.cm-content')
              const text = host?.valueText?.()
              if (content?.getAttribute('contenteditable') === 'true' && text !== undefined && text.split('\n').length >= lines) {
                w.__bench.ready = performance.now()
                return
              }
              requestAnimationFrame(poll)
            }
            requestAnimationFrame(poll)
          },
          { capture: true, once: true },
        )
      }, c.value.split('\n').length)
      await tab.locator('[data-view=string] [data-action=edit]').click()
      await until(() => tab.evaluate(() => window.__bench.ready !== 0), { timeout: 120000, interval: 20, what: 'the editor' })
      const { start, ready } = await tab.evaluate(() => window.__bench)
      opens.push(ready - start)

      // Keystrokes at the end of the document: from keydown to the frame
      // after the editor's update.
      const editor = tab.locator('[data-part=edit-dialog] .cm-content')
      await editor.focus()
      await page.keyboard.press('Control+End')
      await tab.evaluate(() => {
        const w = window
        w.__strokes = []
        const content = document.querySelector('[data-part=edit-dialog] .cm-content')
        content.addEventListener('keydown', () => {
          const t0 = performance.now()
          requestAnimationFrame(() => setTimeout(() => w.__strokes.push(performance.now() - t0), 0))
        })
      })
      for (let i = 0; i < KEYSTROKES; i++) {
        await page.keyboard.press(i % 10 === 9 ? 'Backspace' : 'KeyA')
        await new Promise((r) => setTimeout(r, 30))
      }
      await until(() => tab.evaluate((n) => window.__strokes.length >= n, KEYSTROKES), { what: 'the keystrokes' })
      strokes.push(...(await tab.evaluate(() => window.__strokes)))
      await tab.locator('[data-part=edit-dialog] [data-action=cancel]').click()
      await tab.locator('[data-part=edit-dialog]').waitFor({ state: 'detached' })
    }
    const open = median(opens) / 1000
    const p50 = median(strokes)
    const p95 = percentile(strokes, 0.95)
    console.log(
      `${c.name}: view ${(median(views) / 1000).toFixed(2)} s; open ${opens.map((ms) => (ms / 1000).toFixed(2)).join(', ')} s (median ${open.toFixed(2)} s); keystroke p50 ${p50.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, worst ${Math.max(...strokes).toFixed(1)} ms`,
    )
    worst.open = Math.max(worst.open, open)
    worst.keystroke = Math.max(worst.keystroke, p95)
  }
  console.log(`edit_open_16mib=${worst.open.toFixed(2)} s keystroke=${worst.keystroke.toFixed(1)} ms`)
} finally {
  client.close()
  await browser.close()
  await keyvale.stop()
  await redis.stop()
}
