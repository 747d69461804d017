// Programs the tests start (redis-server, keyvale) and what they need
// around them: a free loopback port, a private temporary folder, and the
// promise that whatever a test started ends with the test process, even
// when its `after` never ran. Plain JavaScript, so that the page's unit
// tests, the end-to-end scenarios and the benchmarks share it.
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const cleanups = new Set()
process.once('exit', () => {
  for (const fn of cleanups) fn()
})

// A port nothing listens on at the moment, on 127.0.0.1.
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

// A new folder in the system's temporary folder: { dir, remove() }.
export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix))
  const remove = () => rmSync(dir, { recursive: true, force: true })
  cleanups.add(remove)
  return { dir, remove: () => (cleanups.delete(remove), remove()) }
}

// Starts a program; `ready` resolves with the first match of `pattern` in
// its output (or rejects when it ends first or `timeoutMs` passes),
// `exited` with its exit code or signal. `stop()` asks it to end (SIGTERM,
// SIGKILL after 5 s) and resolves with how it ended.
export function startProcess(cmd, args, { env = process.env, pattern, what, timeoutMs = 20000 }) {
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
