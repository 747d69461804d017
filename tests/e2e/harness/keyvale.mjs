// The program under test: `keyvale --serve` with a private profile, and what
// a scenario asks of its server from outside a page.
//   KEYVALE_BIN  default build/keyvale
import { randomBytes } from 'node:crypto'
import { request } from 'node:http'
import { connect } from 'node:net'
import { join } from 'node:path'
import { freePort, startProcess, tempDir } from '../../../ui/src/testing/processes.mjs'
import { ROOT } from './paths.mjs'

export const KEYVALE_BIN = process.env.KEYVALE_BIN || join(ROOT, 'build', 'keyvale')

// `keyvale --serve` on a free port with its own XDG folders and no session
// bus (so no keyring). Gives the address to open, its port and token, and
// `exited` (the exit status once it ends).
export async function startKeyvale({ token, args = [], env = {} } = {}) {
  const port = await freePort()
  const profile = tempDir('keyvale-e2e-profile-')
  const fullEnv = {
    ...process.env,
    XDG_CONFIG_HOME: join(profile.dir, 'config'),
    XDG_DATA_HOME: join(profile.dir, 'data'),
    XDG_RUNTIME_DIR: profile.dir,
    ...env,
  }
  delete fullEnv.DBUS_SESSION_BUS_ADDRESS
  const argv = ['--serve', '--port', String(port), ...(token ? ['--token', token] : []), ...args]
  const proc = startProcess(KEYVALE_BIN, argv, {
    env: fullEnv,
    pattern: /Keyvale is serving on (http:\/\/\S+)/,
    what: 'keyvale --serve',
  })
  const [, address] = await proc.ready
  const url = new URL(address)
  return {
    address,
    port,
    origin: url.origin,
    token: url.searchParams.get('token'),
    profile: profile.dir,
    exited: proc.exited,
    output: proc.output,
    async stop() {
      const code = await proc.stop()
      profile.remove()
      return code
    },
  }
}

// The HTTP status a WebSocket upgrade to `path` gets (101 when accepted),
// with any Origin and Host: what a page elsewhere, or a rebound name, would send.
export function upgradeStatus(keyvale, { path = '/bridge', label = 'main', token = keyvale.token, origin = keyvale.origin, host = `127.0.0.1:${keyvale.port}` } = {}) {
  const query = new URLSearchParams({ label, ...(token === null ? {} : { token }) })
  const headers = {
    Host: host,
    Connection: 'Upgrade',
    Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
  }
  if (origin !== null) headers.Origin = origin
  return new Promise((ok, fail) => {
    const req = request({ host: '127.0.0.1', port: keyvale.port, path: `${path}?${query}`, headers })
    req.on('upgrade', (res, socket) => {
      socket.destroy()
      ok(res.statusCode)
    })
    req.on('response', (res) => {
      res.resume()
      ok(res.statusCode)
    })
    req.on('error', fail)
    req.end()
  })
}

// True while something accepts connections on the port.
export function isListening(port) {
  return new Promise((ok) => {
    const sock = connect(port, '127.0.0.1')
    sock.once('connect', () => (sock.destroy(), ok(true)))
    sock.once('error', () => ok(false))
  })
}
