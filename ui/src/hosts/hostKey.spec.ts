import { describe, expect, it } from 'vitest'
import { failureDescription, readHostKeyMessage, unknownHostKey } from './hostKey'

const FP = 'SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8'

describe('host-key messages', () => {
  it.each([
    [
      `ssh 127.0.0.1:2222: the host key is not known yet (ssh-ed25519 ${FP}); trust it to connect`,
      { kind: 'unknown', host: '127.0.0.1', port: '2222', keyType: 'ssh-ed25519', fingerprint: FP },
    ],
    [
      `ssh [::1]:22: the host key is not known yet (ecdsa-sha2-nistp256 ${FP}); trust it to connect`,
      { kind: 'unknown', host: '::1', port: '22', keyType: 'ecdsa-sha2-nistp256', fingerprint: FP },
    ],
    [
      `ssh bastion.example:22: the host key is not known yet (rsa-sha2-512 SHA256:abc+/9=); trust it to connect`,
      { kind: 'unknown', host: 'bastion.example', port: '22', keyType: 'rsa-sha2-512', fingerprint: 'SHA256:abc+/9=' },
    ],
    [
      `ssh [fe80::1%eth0]:2200: the host key has changed: known ssh-ed25519 ${FP}, the server now shows ssh-rsa SHA256:other; not connecting`,
      { kind: 'changed', host: 'fe80::1%eth0', port: '2200' },
    ],
  ])('reads %j', (msg, expected) => {
    expect(readHostKeyMessage(msg)).toEqual(expected)
    // As a request's envelope carries it: in the diagnostic form, with or without its cause.
    expect(readHostKeyMessage(`Error(${msg})`)).toEqual(expected)
    expect(readHostKeyMessage(`Error(${msg}\n\nCaused by:\n    ${msg})`)).toEqual(expected)
  })

  it.each([
    ['another failure', 'ssh 127.0.0.1:2222: authentication failed'],
    ['no fingerprint', 'ssh h:22: the host key is not known yet (ssh-ed25519); trust it to connect'],
    ['another digest', 'ssh h:22: the host key is not known yet (ssh-ed25519 MD5:aa:bb); trust it to connect'],
    ['text after it', `ssh h:22: the host key is not known yet (ssh-ed25519 ${FP}); trust it to connect!`],
    ['text before it', `request failed: ssh h:22: the host key is not known yet (ssh-ed25519 ${FP}); trust it to connect`],
    ['no port', `ssh h: the host key is not known yet (ssh-ed25519 ${FP}); trust it to connect`],
    ['nothing', null],
    ['text before it in the form', `Error(request: ssh h:22: the host key is not known yet (ssh-ed25519 ${FP}); trust it to connect)`],
    ['an unclosed form', `Error(ssh h:22: the host key is not known yet (ssh-ed25519 ${FP}); trust it to connect`],
  ])('does not read %s', (_why, msg) => {
    expect(readHostKeyMessage(msg)).toBeUndefined()
  })

  it.each([
    ['Error(cluster mode not support yet)', 'cluster mode not support yet'],
    ['Error(read: reset\n\nCaused by:\n    read: reset)', 'read: reset'],
    ['plain text', 'plain text'],
    ['Error(a (nested) text)', 'a (nested) text'],
  ])('takes the description of %j', (msg, description) => {
    expect(failureDescription(msg)).toBe(description)
  })

  it('offers only an unknown key for trust, never a changed one', () => {
    expect(unknownHostKey(`ssh h:22: the host key is not known yet (ssh-ed25519 ${FP}); trust it to connect`)).toMatchObject({
      host: 'h',
      fingerprint: FP,
    })
    expect(
      unknownHostKey(`ssh h:22: the host key has changed: known ssh-ed25519 ${FP}, the server now shows ssh-ed25519 ${FP}; not connecting`),
    ).toBeUndefined()
  })
})
