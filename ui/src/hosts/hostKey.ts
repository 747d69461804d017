// What the core answers when an SSH server's host key stands between a
// request and its server. The core keeps its own known-hosts file and never
// trusts a key by itself:
//
//   ssh HOST:PORT: the host key is not known yet (KEYTYPE SHA256:FP); trust it to connect
//     a first contact: the user is shown the key and may trust it
//     (`ssh_trust_host`), after which the request is tried again;
//   ssh HOST:PORT: the host key has changed: known …, the server now shows …; not connecting
//     someone may be in the middle: shown as the failure it is, never
//     offered for trust.
//
// HOST is an IPv6 address in brackets when it is one; the brackets are not
// part of the host handed to `ssh_trust_host`.
//
// A request's `msg` carries the failure in its diagnostic form: a tag word,
// "(", the description, optionally a blank line, "Caused by:" and the
// causes, then ")". The description is what is read; the bare text is read
// too.

export interface UnknownHostKey {
  kind: 'unknown'
  host: string
  port: string
  keyType: string
  // "SHA256:" and the unpadded base64 of the key's digest, as OpenSSH shows it.
  fingerprint: string
}

export interface ChangedHostKey {
  kind: 'changed'
  host: string
  port: string
}

const UNKNOWN = /^ssh (.+):(\d+): the host key is not known yet \((\S+) (SHA256:[A-Za-z0-9+/]+={0,2})\); trust it to connect$/
const CHANGED = /^ssh (.+):(\d+): the host key has changed: /

const DIAGNOSTIC = /^\w+\(([\s\S]*)\)$/
const CAUSES = '\n\nCaused by:\n'

// The description of a failure text: inside its diagnostic form, before the causes.
export function failureDescription(msg: string): string {
  const inner = DIAGNOSTIC.exec(msg)?.[1]
  if (inner === undefined) return msg
  const causes = inner.indexOf(CAUSES)
  return causes < 0 ? inner : inner.slice(0, causes)
}

function bare(host: string): string {
  return host.startsWith('[') && host.endsWith(']') ? host.slice(1, -1) : host
}

// Recognises the two host-key messages; anything else gives undefined.
export function readHostKeyMessage(msg: string | null | undefined): UnknownHostKey | ChangedHostKey | undefined {
  if (typeof msg !== 'string') return undefined
  const text = failureDescription(msg)
  const unknown = UNKNOWN.exec(text)
  if (unknown) {
    return { kind: 'unknown', host: bare(unknown[1]), port: unknown[2], keyType: unknown[3], fingerprint: unknown[4] }
  }
  const changed = CHANGED.exec(text)
  if (changed) return { kind: 'changed', host: bare(changed[1]), port: changed[2] }
  return undefined
}

// The one message the form asks the user about instead of showing it.
export function unknownHostKey(msg: string | null | undefined): UnknownHostKey | undefined {
  const key = readHostKeyMessage(msg)
  return key?.kind === 'unknown' ? key : undefined
}
