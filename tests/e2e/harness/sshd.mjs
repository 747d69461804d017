// Debian's OpenSSH server for tests: on a free loopback port, with its own
// config, host key and one authorized key for root, made for the run with
// `ssh-keygen`. Key authentication only; forwarding to any address, so a
// tunnel can reach a redis-server on the same machine.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { freePort, startProcess, tempDir } from '../../../ui/src/testing/processes.mjs'

const SSHD = '/usr/sbin/sshd'

function keygen(file, comment) {
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', comment, '-f', file], { stdio: 'ignore' })
}

// "SHA256:…" of a public key file, as OpenSSH prints it.
export function fingerprint(publicKeyFile) {
  const out = execFileSync('ssh-keygen', ['-l', '-E', 'sha256', '-f', publicKeyFile], { encoding: 'utf8' })
  const m = /(SHA256:[A-Za-z0-9+/]+)/.exec(out)
  if (!m) throw new Error(`no fingerprint in: ${out}`)
  return m[1]
}

// The processes below `pid`: sshd serves each connection from processes of
// its own, which outlive the listener when it alone is stopped.
function descendants(pid) {
  const children = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (!children.has(ppid)) children.set(ppid, [])
      children.get(ppid).push(Number(entry))
    } catch {
      // gone meanwhile
    }
  }
  const out = []
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      out.push(c)
      walk(c)
    }
  }
  walk(pid)
  return out
}

// A client key for root, and a server that accepts it. `port` may be given
// to start a server in the place of one that was stopped; `hostKey` names a
// host key file to reuse. Gives { port, userKey (the private key's text),
// userKeyFile, hostKey, hostFingerprint, stop() }.
export async function startSshd({ port, userKeyFile, hostKey } = {}) {
  const work = tempDir('keyvale-e2e-sshd-')
  const dir = work.dir
  if (!hostKey) {
    hostKey = join(dir, 'host_ed25519')
    keygen(hostKey, 'keyvale-e2e-host')
  }
  if (!userKeyFile) {
    userKeyFile = join(dir, 'user_ed25519')
    keygen(userKeyFile, 'keyvale-e2e-user')
  }
  writeFileSync(join(dir, 'authorized_keys'), readFileSync(`${userKeyFile}.pub`))
  port ??= await freePort()
  writeFileSync(
    join(dir, 'sshd_config'),
    [
      `Port ${port}`,
      'ListenAddress 127.0.0.1',
      `HostKey ${hostKey}`,
      `PidFile ${join(dir, 'sshd.pid')}`,
      `AuthorizedKeysFile ${join(dir, 'authorized_keys')}`,
      'AllowUsers root',
      'PermitRootLogin prohibit-password',
      'PubkeyAuthentication yes',
      'PasswordAuthentication no',
      'KbdInteractiveAuthentication no',
      'UsePAM no',
      // The folder is the test's own; its owner and modes are not the user's home.
      'StrictModes no',
      'AllowTcpForwarding yes',
      'PermitOpen any',
      'X11Forwarding no',
      'PrintMotd no',
      // Names each forwarded channel's target, so a test can tell what went through.
      'LogLevel DEBUG1',
      '',
    ].join('\n'),
  )
  // sshd refuses to start without its privilege separation folder, which
  // Debian's service start would otherwise make.
  if (!existsSync('/run/sshd')) mkdirSync('/run/sshd', { mode: 0o755, recursive: true })
  const proc = startProcess(SSHD, ['-D', '-e', '-f', join(dir, 'sshd_config')], {
    pattern: /Server listening on 127\.0\.0\.1 port/,
    what: 'sshd',
  })
  try {
    await proc.ready
  } catch (err) {
    await proc.stop()
    work.remove()
    throw err
  }
  return {
    port,
    hostKey,
    hostFingerprint: fingerprint(`${hostKey}.pub`),
    userKeyFile,
    userKey: readFileSync(userKeyFile, 'utf8'),
    output: proc.output,
    // How many channels were opened to host:port so far.
    forwardedTo(host, port) {
      const line = new RegExp(`server_request_direct_tcpip: originator \\S+ port \\d+, target ${host.replace(/\./g, '\\.')} port ${port}\\b`, 'g')
      return (proc.output().match(line) ?? []).length
    },
    // Keeps the files when `keep` is set (a server started in its place
    // reuses the user key).
    async stop({ keep = false } = {}) {
      // The open sessions end with the server, as they would on a restart.
      const sessions = proc.child.pid === undefined ? [] : descendants(proc.child.pid)
      await proc.stop()
      for (const pid of sessions) {
        try {
          process.kill(pid, 'SIGTERM')
        } catch {
          // already ended
        }
      }
      if (!keep) work.remove()
    },
  }
}
