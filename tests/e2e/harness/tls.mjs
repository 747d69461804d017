// A redis-server that speaks TLS, with certificates made for the run by
// `openssl`: a test authority, a server certificate for 127.0.0.1 and
// localhost, and a client certificate (its key sealed with a passphrase)
// for a server that asks clients for one. Nothing is kept after the run.
import { execFileSync } from 'node:child_process'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { freePort, startProcess, tempDir } from '../../../ui/src/testing/processes.mjs'

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] })
}

// An EC key, and a certificate for it signed by the test authority with the
// extensions given (one per line, as openssl's extension file reads them).
function issue(dir, name, subject, extensions) {
  openssl(['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', `${name}.key`], dir)
  openssl(['req', '-new', '-key', `${name}.key`, '-subj', subject, '-out', `${name}.csr`], dir)
  writeFileSync(join(dir, `${name}.ext`), extensions.join('\n') + '\n')
  openssl(
    ['x509', '-req', '-in', `${name}.csr`, '-CA', 'ca.crt', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2', '-extfile', `${name}.ext`, '-out', `${name}.crt`],
    dir,
  )
}

// The files and their texts: { dir, file(name), text(name), passphrase }.
export function makeCertificates(dir, { passphrase = 'client-key-passphrase' } = {}) {
  openssl(['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', 'ca.key'], dir)
  openssl(
    ['req', '-x509', '-new', '-key', 'ca.key', '-subj', '/CN=Keyvale test authority', '-days', '2', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign', '-out', 'ca.crt'],
    dir,
  )
  issue(dir, 'server', '/CN=localhost', ['subjectAltName=IP:127.0.0.1,DNS:localhost', 'extendedKeyUsage=serverAuth'])
  issue(dir, 'client', '/CN=keyvale-e2e-client', ['extendedKeyUsage=clientAuth'])
  openssl(['pkey', '-in', 'client.key', '-aes-256-cbc', '-passout', `pass:${passphrase}`, '-out', 'client.enc.key'], dir)
  const file = (name) => join(dir, name)
  return { dir, file, text: (name) => readFileSync(file(name), 'utf8'), passphrase }
}

// redis-server with a plain port (for the test's own commands) and a TLS
// port that asks clients for a certificate from the test authority.
export async function startTlsRedis() {
  const work = tempDir('keyvale-e2e-tls-')
  const certs = makeCertificates(work.dir)
  const port = await freePort()
  const tlsPort = await freePort()
  const proc = startProcess(
    '/usr/bin/redis-server',
    [
      '--port', String(port),
      '--tls-port', String(tlsPort),
      '--bind', '127.0.0.1',
      '--save', '',
      '--appendonly', 'no',
      '--dir', work.dir,
      '--tls-cert-file', certs.file('server.crt'),
      '--tls-key-file', certs.file('server.key'),
      '--tls-ca-cert-file', certs.file('ca.crt'),
      '--tls-auth-clients', 'yes',
    ],
    { pattern: /Ready to accept connections/, what: 'redis-server with TLS' },
  )
  try {
    await proc.ready
  } catch (err) {
    await proc.stop()
    work.remove()
    throw err
  }
  return {
    port,
    tlsPort,
    certs,
    async stop() {
      await proc.stop()
      work.remove()
    },
  }
}
