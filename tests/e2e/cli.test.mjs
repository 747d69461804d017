// The command line: what `keyvale` prints and how it exits for each option,
// before any window, server or log starts. Each run gets empty XDG folders
// and no display, so a command line that wrongly went on to start the
// program would fail here (or hand over to nothing) instead of opening a
// window.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { ROOT } from './harness/paths.mjs'
import { KEYVALE_BIN } from './harness/keyvale.mjs'

const VERSION = readFileSync(join(ROOT, 'VERSION'), 'utf8').split('\n')[0].trim()
const SERVE_USAGE = 'usage: keyvale --serve [--port N] [--token T] [--open]'

function run(args) {
  const profile = mkdtempSync(join(tmpdir(), 'keyvale-e2e-cli-'))
  try {
    const env = {
      ...process.env,
      XDG_CONFIG_HOME: join(profile, 'config'),
      XDG_DATA_HOME: join(profile, 'data'),
      XDG_RUNTIME_DIR: profile,
    }
    delete env.DISPLAY
    delete env.WAYLAND_DISPLAY
    delete env.DBUS_SESSION_BUS_ADDRESS
    const r = spawnSync(KEYVALE_BIN, args, { env, encoding: 'utf8', timeout: 10000 })
    return { status: r.status ?? r.signal, stdout: r.stdout, stderr: r.stderr }
  } finally {
    rmSync(profile, { recursive: true, force: true })
  }
}

// `out` and `err`: the exact text, or a list of lines each must contain.
const cases = [
  { args: ['--version'], status: 0, out: `Keyvale ${VERSION}\n`, err: '' },
  { args: ['--help'], status: 0, out: ['usage: keyvale [--version | --help]', SERVE_USAGE, '--port N', '--token T', '--open'], err: '' },
  { args: ['-h'], status: 0, out: ['usage: keyvale [--version | --help]', SERVE_USAGE], err: '' },
  { args: ['--bogus'], status: 2, out: '', err: ['keyvale: unknown argument `--bogus`', 'usage: keyvale [--version | --help]', SERVE_USAGE] },
  { args: ['some-file'], status: 2, out: '', err: ['unknown argument `some-file`'] },
  // A known option does not excuse an unknown one beside it.
  { args: ['--version', '--bogus'], status: 2, out: '', err: ['unknown argument `--bogus`'] },
  { args: ['--version=1'], status: 2, out: '', err: ['unknown argument `--version=1`'] },
  // The browser mode parses its own options.
  { args: ['--serve', '--help'], status: 0, out: [SERVE_USAGE], err: '' },
  { args: ['--serve', '--bogus'], status: 2, out: '', err: ['keyvale: unknown argument `--bogus`', SERVE_USAGE] },
  { args: ['--serve', '--port', 'x'], status: 2, out: '', err: ['--port needs a number'] },
]

function expectText(actual, expected, what) {
  if (typeof expected === 'string') return assert.equal(actual, expected, what)
  for (const line of expected) assert.ok(actual.includes(line), `${what} lacks ${JSON.stringify(line)}:\n${actual}`)
}

for (const c of cases) {
  test(`keyvale ${c.args.join(' ')} exits ${c.status}`, () => {
    const r = run(c.args)
    assert.equal(r.status, c.status, `exit status (stderr: ${r.stderr})`)
    expectText(r.stdout, c.out, 'standard output')
    expectText(r.stderr, c.err, 'standard error')
  })
}
