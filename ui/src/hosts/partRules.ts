// The checks of the form's TLS and SSH fields: what the core could not use
// is caught while typing, with a reason the user can act on, instead of as
// a failed handshake later. Only the parts that are on are checked; an empty
// text is "not given" wherever the core has a default for it.

import type { ConnectionInfo } from '@/app/types'
import type { HostDraft, SecretName } from './store'

export type SshAuth = 'password' | 'key'

export type PartField =
  | 'tls.ca'
  | 'tls.cert'
  | 'tls.key'
  | 'tls.passphrase'
  | 'ssh.host'
  | 'ssh.port'
  | 'ssh.username'
  | 'ssh.key'
  | 'ssh.passphrase'

// Each names its text in `own.hostForm.problem`.
export type PartProblem =
  | 'notCertificate'
  | 'notPrivateKey'
  | 'publicKey'
  | 'puttyKey'
  | 'certWithoutKey'
  | 'keyWithoutCert'
  | 'passphraseNeeded'
  | 'sshHostRequired'
  | 'sshUserRequired'
  | 'sshKeyRequired'
  | 'badPort'
  | 'nodeHostRequired'
  | 'masterRequired'
  | 'clusterDatabase'

const CERTIFICATE = /-----BEGIN (?:X509 |TRUSTED )?CERTIFICATE-----[\s\S]*?-----END (?:X509 |TRUSTED )?CERTIFICATE-----/
const PRIVATE_KEY = /-----BEGIN ((?:[A-Z0-9]+ )*)PRIVATE KEY-----([\s\S]*?)-----END (?:[A-Z0-9]+ )*PRIVATE KEY-----/
const PUBLIC_KEY = /^\s*(?:(?:ssh|ecdsa-sha2|sk-ssh|sk-ecdsa-sha2)-\S+ [A-Za-z0-9+/]|-----BEGIN (?:RSA )?PUBLIC KEY-----|---- BEGIN SSH2 PUBLIC KEY ----)/
const PUTTY = /^\s*PuTTY-User-Key-File-/

function keyProblem(text: string): PartProblem | undefined {
  if (PUTTY.test(text)) return 'puttyKey'
  if (PUBLIC_KEY.test(text)) return 'publicKey'
  if (!PRIVATE_KEY.test(text)) return 'notPrivateKey'
  return undefined
}

// The cipher an OpenSSH private key is sealed with ("none" when it is not):
// the body is base64 of "openssh-key-v1\0", then the cipher's name as a
// 32-bit big-endian length and its bytes.
function opensshCipher(body: string): string | undefined {
  let bytes: string
  try {
    bytes = atob(body.replace(/\s+/g, ''))
  } catch {
    return undefined
  }
  const magic = 'openssh-key-v1\0'
  if (!bytes.startsWith(magic) || bytes.length < magic.length + 4) return undefined
  const at = magic.length
  const length = ((bytes.charCodeAt(at) << 24) | (bytes.charCodeAt(at + 1) << 16) | (bytes.charCodeAt(at + 2) << 8) | bytes.charCodeAt(at + 3)) >>> 0
  if (length > 64 || bytes.length < at + 4 + length) return undefined
  return bytes.slice(at + 4, at + 4 + length)
}

// Whether a private key can only be read with a passphrase: PKCS #8
// "ENCRYPTED PRIVATE KEY", a traditional PEM key with "Proc-Type: 4,ENCRYPTED",
// or an OpenSSH key sealed with a cipher.
export function keyIsEncrypted(text: string): boolean {
  const m = PRIVATE_KEY.exec(text)
  if (!m) return false
  const words = m[1]
  const body = m[2]
  if (words.includes('ENCRYPTED ')) return true
  if (/^Proc-Type:\s*4,ENCRYPTED/m.test(body)) return true
  if (words === 'OPENSSH ') {
    const cipher = opensshCipher(body)
    return cipher !== undefined && cipher !== 'none'
  }
  return false
}

function portProblem(port: string): PartProblem | undefined {
  if (port === '') return undefined
  return /^\d{1,5}$/.test(port) && Number(port) >= 1 && Number(port) <= 65535 ? undefined : 'badPort'
}

// What is wrong with the fields of the node's TLS and SSH parts, by field.
// `kept` names the secrets that are blank in the form but will be saved as
// they are stored (the form could not read them): they count as given.
export function partProblems(
  node: ConnectionInfo,
  sshAuth: SshAuth,
  kept: ReadonlySet<SecretName> = new Set(),
): Partial<Record<PartField, PartProblem>> {
  const problems: Partial<Record<PartField, PartProblem>> = {}
  const { tls, ssh } = node
  if (tls) {
    const keyGiven = tls.key !== '' || kept.has('tls.key')
    if (tls.ca !== '' && !CERTIFICATE.test(tls.ca)) problems['tls.ca'] = 'notCertificate'
    if (tls.cert !== '' && !CERTIFICATE.test(tls.cert)) problems['tls.cert'] = 'notCertificate'
    else if (tls.cert !== '' && !keyGiven) problems['tls.key'] = 'certWithoutKey'
    const bad = tls.key === '' ? undefined : keyProblem(tls.key)
    if (bad) problems['tls.key'] = bad
    else if (keyGiven && tls.cert === '') problems['tls.cert'] = 'keyWithoutCert'
    else if (tls.passphrase === '' && !kept.has('tls.passphrase') && keyIsEncrypted(tls.key))
      problems['tls.passphrase'] = 'passphraseNeeded'
  }
  if (ssh) {
    if (ssh.host.trim() === '') problems['ssh.host'] = 'sshHostRequired'
    const port = portProblem(ssh.port)
    if (port) problems['ssh.port'] = port
    if (ssh.username.trim() === '') problems['ssh.username'] = 'sshUserRequired'
    if (sshAuth === 'key') {
      const bad = ssh.key !== '' ? keyProblem(ssh.key) : kept.has('ssh.key') ? undefined : 'sshKeyRequired'
      if (bad) problems['ssh.key'] = bad
      else if (ssh.passphrase === '' && !kept.has('ssh.passphrase') && keyIsEncrypted(ssh.key))
        problems['ssh.passphrase'] = 'passphraseNeeded'
    }
  }
  return problems
}

// What is wrong with a cluster's seeds or a Sentinel host's part, by the
// form path of the field: every node after the first needs a host and a
// usable port; a cluster has only database 0; the sentinels need the
// master's name. A single server has no such fields.
export function topologyProblems(d: Pick<HostDraft, 'node' | 'cluster' | 'sentinel'>): Record<string, PartProblem> {
  const problems: Record<string, PartProblem> = {}
  if (!d.cluster && !d.sentinel) return problems
  d.node.forEach((n, i) => {
    if (i === 0) return
    if (n.host.trim() === '') problems[`node[${i}].host`] = 'nodeHostRequired'
    const port = portProblem(n.port)
    if (port) problems[`node[${i}].port`] = port
  })
  const first = d.node[0]
  if (first && d.node.length > 0) {
    const port = portProblem(first.port)
    if (port) problems['node[0].port'] = port
  }
  if (d.cluster && first && first.db.trim() !== '' && first.db.trim() !== '0') problems['node[0].db'] = 'clusterDatabase'
  if (d.sentinel && d.sentinel.master.trim() === '') problems['sentinel.master'] = 'masterRequired'
  return problems
}
