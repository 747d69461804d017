import { describe, expect, it } from 'vitest'
import type { ConnectionInfo, SshOptions, TlsOptions } from '@/app/types'
import { ownTexts } from '@/app/i18n'
import { keyIsEncrypted, partProblems, topologyProblems, type PartProblem, type SshAuth } from './partRules'
import { defaultSsh, defaultTls, emptyNode, type SecretName } from './store'

const pem = (label: string, body = 'QUJD', headers = '') => `-----BEGIN ${label}-----\n${headers}${body}\n-----END ${label}-----\n`

// The start of an OpenSSH private key's body: its magic, then the cipher's
// name with its 32-bit length; enough for what is read of it.
function openssh(cipher: string): string {
  const len = String.fromCharCode(0, 0, 0, cipher.length)
  return pem('OPENSSH PRIVATE KEY', btoa(`openssh-key-v1\0${len}${cipher}\0\0\0\x04none`))
}

const CERT = pem('CERTIFICATE')
const KEY = pem('PRIVATE KEY')

describe('private keys that need a passphrase', () => {
  it.each([
    ['PKCS #8', KEY, false],
    ['encrypted PKCS #8', pem('ENCRYPTED PRIVATE KEY'), true],
    ['traditional RSA', pem('RSA PRIVATE KEY'), false],
    ['traditional EC, encrypted', pem('EC PRIVATE KEY', 'QUJD', 'Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n'), true],
    ['OpenSSH', openssh('none'), false],
    ['OpenSSH with aes256-ctr', openssh('aes256-ctr'), true],
    ['OpenSSH with a body that is not one', pem('OPENSSH PRIVATE KEY', 'bm90IGEga2V5'), false],
    ['no key at all', 'hello', false],
  ])('%s: %s', (_name, text, encrypted) => {
    expect(keyIsEncrypted(text)).toBe(encrypted)
  })
})

function node(tls?: Partial<TlsOptions>, ssh?: Partial<SshOptions>): ConnectionInfo {
  const n = emptyNode()
  if (tls) n.tls = { ...defaultTls(), ...tls }
  if (ssh) n.ssh = { ...defaultSsh(), host: 'bastion', username: 'root', ...ssh }
  return n
}

describe('TLS and SSH field checks', () => {
  it.each<[string, ConnectionInfo, SshAuth, Record<string, string>]>([
    ['nothing on', node(), 'password', {}],
    ['TLS with nothing given (system authorities)', node({}), 'password', {}],
    ['a CA, a client certificate and key', node({ ca: CERT + CERT, cert: CERT, key: KEY }), 'password', {}],
    ['a CA that is not PEM', node({ ca: 'MIIB...' }), 'password', { 'tls.ca': 'notCertificate' }],
    ['a key in the certificate field', node({ cert: KEY, key: KEY }), 'password', { 'tls.cert': 'notCertificate' }],
    ['a certificate without its key', node({ cert: CERT }), 'password', { 'tls.key': 'certWithoutKey' }],
    ['a key without its certificate', node({ key: KEY }), 'password', { 'tls.cert': 'keyWithoutCert' }],
    ['a certificate in the key field', node({ cert: CERT, key: CERT }), 'password', { 'tls.key': 'notPrivateKey' }],
    ['an encrypted key without passphrase', node({ cert: CERT, key: pem('ENCRYPTED PRIVATE KEY') }), 'password', { 'tls.passphrase': 'passphraseNeeded' }],
    ['an encrypted key with passphrase', node({ cert: CERT, key: pem('ENCRYPTED PRIVATE KEY'), passphrase: 'x' }), 'password', {}],
    ['SSH by password', node(undefined, { password: '' }), 'password', {}],
    ['SSH without host, user or a good port', node(undefined, { host: ' ', username: '', port: '70000' }), 'password', {
      'ssh.host': 'sshHostRequired',
      'ssh.username': 'sshUserRequired',
      'ssh.port': 'badPort',
    }],
    ['SSH port 22', node(undefined, { port: '22' }), 'password', {}],
    ['SSH port not digits', node(undefined, { port: '22a' }), 'password', { 'ssh.port': 'badPort' }],
    ['SSH by key without one', node(undefined, {}), 'key', { 'ssh.key': 'sshKeyRequired' }],
    ['SSH by key, the key left over when by password', node(undefined, { key: 'junk' }), 'password', {}],
    ['SSH by an OpenSSH key', node(undefined, { key: openssh('none') }), 'key', {}],
    ['SSH by a PEM key', node(undefined, { key: pem('RSA PRIVATE KEY') }), 'key', {}],
    ['SSH by a public key', node(undefined, { key: 'ssh-ed25519 AAAAC3Nza me@host' }), 'key', { 'ssh.key': 'publicKey' }],
    ['SSH by a PEM public key', node(undefined, { key: pem('PUBLIC KEY') }), 'key', { 'ssh.key': 'publicKey' }],
    ['SSH by a PuTTY key', node(undefined, { key: 'PuTTY-User-Key-File-3: ssh-ed25519\n' }), 'key', { 'ssh.key': 'puttyKey' }],
    ['SSH by an encrypted key without passphrase', node(undefined, { key: openssh('aes256-ctr') }), 'key', { 'ssh.passphrase': 'passphraseNeeded' }],
    ['SSH by an encrypted key with passphrase', node(undefined, { key: openssh('aes256-ctr'), passphrase: 'p' }), 'key', {}],
  ])('%s', (_name, n, auth, problems) => {
    expect(partProblems(n, auth)).toEqual(problems)
  })

  it('counts a secret kept as stored as given', () => {
    const kept = new Set<SecretName>(['tls.key', 'ssh.key'])
    expect(partProblems(node({ cert: CERT }, {}), 'key', kept)).toEqual({})
    expect(partProblems(node({}, {}), 'key', kept)).toEqual({ 'tls.cert': 'keyWithoutCert' })
  })
})

describe('checks of a cluster and a Sentinel host', () => {
  const at = (host: string, port = '', db = '') => ({ host, port, db, username: '', password: '' })
  const sentinel = (master: string) => ({ master, username: '', password: '' })
  it.each([
    ['a single server: extra rows and ports are not looked at', { cluster: false, node: [at('h', 'x'), at('')] }, {}],
    ['a cluster of good seeds', { cluster: true, node: [at('a', '7000'), at('b', '7001'), at('c')] }, {}],
    ['a cluster seed without host', { cluster: true, node: [at('a'), at(' ', '7001')] }, { 'node[1].host': 'nodeHostRequired' }],
    ['a cluster seed with a bad port', { cluster: true, node: [at('a', '0'), at('b', '70000')] }, { 'node[0].port': 'badPort', 'node[1].port': 'badPort' }],
    ['a cluster on database 0 or none', { cluster: true, node: [at('a', '', '0')] }, {}],
    ['a cluster on another database', { cluster: true, node: [at('a', '', '3')] }, { 'node[0].db': 'clusterDatabase' }],
    ['sentinels without the master name', { cluster: false, sentinel: sentinel(' '), node: [at('s1', '26379')] }, { 'sentinel.master': 'masterRequired' }],
    ['sentinels of a named master, any database', { cluster: false, sentinel: sentinel('mymaster'), node: [at('s1', '', '2'), at('s2', '26380')] }, {}],
    ['a sentinel row without host', { cluster: false, sentinel: sentinel('m'), node: [at('s1'), at('')] }, { 'node[1].host': 'nodeHostRequired' }],
  ])('%s', (_name, draft, problems) => {
    expect(topologyProblems(draft)).toEqual(problems)
  })
})

// Every problem, checked complete by the compiler.
const EVERY_PROBLEM: Record<PartProblem, true> = {
  notCertificate: true,
  notPrivateKey: true,
  publicKey: true,
  puttyKey: true,
  certWithoutKey: true,
  keyWithoutCert: true,
  passphraseNeeded: true,
  sshHostRequired: true,
  sshUserRequired: true,
  sshKeyRequired: true,
  badPort: true,
  nodeHostRequired: true,
  masterRequired: true,
  clusterDatabase: true,
}

it('has a text for every problem in both languages', () => {
  for (const language of ['en-US', 'zh-CN'] as const) {
    expect(Object.keys(ownTexts[language].hostForm.problem).sort()).toEqual(Object.keys(EVERY_PROBLEM).sort())
  }
})
