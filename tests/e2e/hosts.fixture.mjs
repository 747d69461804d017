// One user's session for the saved-hosts scenarios: a redis-server that asks
// for a password, `keyvale --serve` with a private profile and no keyring,
// and Chromium on its address. Every request the page sends is recorded, so
// a scenario can tell that nothing left the page.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..')
const require = createRequire(join(ROOT, 'ui', 'package.json'))
const { chromium } = require('playwright-core')

function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer()
    srv.once('error', fail)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => ok(port))
    })
  })
}

// Starts `cmd` and resolves once its output matches `ready` (with the match).
function startProcess(cmd, args, { env, ready, what, timeoutMs = 15000 }) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  const match = new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`${what} did not start:\n${output}`)), timeoutMs)
    const onData = (chunk) => {
      output += chunk
      const m = ready.exec(output)
      if (m) {
        clearTimeout(timer)
        ok(m)
      }
    }
    child.stdout.on('data', onData)
    child.stderr.on('data', onData)
    child.once('exit', (code) => {
      clearTimeout(timer)
      fail(new Error(`${what} ended (${code}):\n${output}`))
    })
  })
  return { child, match }
}

function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve()
  return new Promise((ok) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
    child.once('exit', () => {
      clearTimeout(timer)
      ok()
    })
    child.kill('SIGTERM')
  })
}

const labelOf = (frame) => {
  try {
    return new URL(frame.url()).searchParams.get('label')
  } catch {
    return null
  }
}

export async function startSession({ redisPassword }) {
  const profile = mkdtempSync(join(tmpdir(), 'keyvale-e2e-hosts-'))
  const procs = []
  let browser
  const stop = async () => {
    await browser?.close().catch(() => {})
    for (const p of procs.reverse()) await stopProcess(p)
    rmSync(profile, { recursive: true, force: true })
  }
  try {
    const redisPort = await freePort()
    const redis = startProcess(
      '/usr/bin/redis-server',
      ['--port', String(redisPort), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no', '--requirepass', redisPassword],
      { env: process.env, ready: /Ready to accept connections/, what: 'redis-server' },
    )
    procs.push(redis.child)
    await redis.match

    const env = { ...process.env, XDG_CONFIG_HOME: join(profile, 'config'), XDG_DATA_HOME: join(profile, 'data'), XDG_RUNTIME_DIR: profile }
    delete env.DBUS_SESSION_BUS_ADDRESS
    const bin = process.env.KEYVALE_BIN ?? join(ROOT, 'build', 'keyvale')
    const app = startProcess(bin, ['--serve', '--port', '0'], { env, ready: /serving on (http\S+)/, what: 'keyvale --serve' })
    procs.push(app.child)
    const [, url] = await app.match

    browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] })
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } })
    const requests = []
    page.on('websocket', (ws) => {
      ws.on('framesent', ({ payload }) => {
        try {
          const msg = JSON.parse(String(payload))
          if (msg.cmd === 'request') requests.push(msg.args)
        } catch {
          // not a bridge call
        }
      })
    })
    const pageErrors = []
    page.on('pageerror', (e) => pageErrors.push(e.message))

    const frame = (label) => {
      const f = page.frames().find((fr) => labelOf(fr) === label)
      if (!f) throw new Error(`no page with label ${label}; frames: ${page.frames().map((fr) => fr.url()).join(', ')}`)
      return f
    }
    const waitForFrame = async (label, timeoutMs = 10000) => {
      const end = Date.now() + timeoutMs
      for (;;) {
        const f = page.frames().find((fr) => labelOf(fr) === label)
        if (f) {
          await f.waitForLoadState('load')
          return f
        }
        if (Date.now() > end) throw new Error(`no page with label ${label} appeared`)
        await page.waitForTimeout(50)
      }
    }
    const waitForFrameGone = async (label, timeoutMs = 10000) => {
      const end = Date.now() + timeoutMs
      while (page.frames().some((fr) => labelOf(fr) === label)) {
        if (Date.now() > end) throw new Error(`the page with label ${label} is still there`)
        await page.waitForTimeout(50)
      }
    }
    const reload = async () => {
      await page.reload()
      const main = await waitForFrame('main')
      await main.locator('[data-view=home]').waitFor()
    }

    await page.goto(url)
    await (await waitForFrame('main')).locator('[data-view=home]').waitFor()
    return {
      page,
      redisPort,
      requests,
      pageErrors,
      frame,
      waitForFrame,
      waitForFrameGone,
      reload,
      running: () => app.child.exitCode === null && app.child.signalCode === null,
      stop,
    }
  } catch (err) {
    await stop()
    throw err
  }
}
