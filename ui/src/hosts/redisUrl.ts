// Reads a `redis://` or `rediss://` URL into the connection form's fields:
//
//   rediss://user:pass%40word@[::1]:6380/2
//     → user "user", password "pass@word", host "::1", port "6380", db "2", TLS on
//
// The user information is percent-decoded (RFC 3986), so every octet of a
// name or password can be given; the last "@" before the path ends it, so an
// "@" typed unencoded in a password still reads. Without a ":" the user
// information is a user name. An IPv6 address is written in brackets and
// filled in without them, as the host field takes it. Port and database are
// digits; absent, they stay empty (the defaults). A query or fragment is not
// read. What cannot be read is refused with the reason, and nothing is
// filled.

export interface RedisUrlFields {
  username: string
  password: string
  host: string
  port: string
  db: string
  tls: boolean
}

export type RedisUrlProblem = 'scheme' | 'encoding' | 'host' | 'ipv6' | 'port' | 'db'

export type RedisUrlResult = { ok: true; fields: RedisUrlFields } | { ok: false; problem: RedisUrlProblem }

const SCHEME = /^(rediss?):\/\//i

function refuse(problem: RedisUrlProblem): RedisUrlResult {
  return { ok: false, problem }
}

function decode(text: string): string | undefined {
  try {
    return decodeURIComponent(text)
  } catch {
    return undefined
  }
}

export function parseRedisUrl(input: string): RedisUrlResult {
  const url = input.trim()
  const scheme = SCHEME.exec(url)
  if (!scheme) return refuse('scheme')
  const tls = scheme[1].toLowerCase() === 'rediss'

  // The user information ends at the last "@"; the host and port run from
  // there to the path, query or fragment.
  const rest = url.slice(scheme[0].length)
  const at = rest.lastIndexOf('@')
  const afterAt = rest.slice(at + 1)
  const end = afterAt.search(/[/?#]/)
  const hostEnd = at + 1 + (end < 0 ? afterAt.length : end)
  const path = end < 0 ? '' : afterAt.slice(end).replace(/[?#].*$/s, '')

  let username = ''
  let password = ''
  const userinfo = at < 0 ? undefined : rest.slice(0, at)
  if (userinfo !== undefined) {
    const colon = userinfo.indexOf(':')
    const user = decode(colon < 0 ? userinfo : userinfo.slice(0, colon))
    const pass = decode(colon < 0 ? '' : userinfo.slice(colon + 1))
    if (user === undefined || pass === undefined) return refuse('encoding')
    username = user
    password = pass
  }

  const hostport = rest.slice(at + 1, hostEnd)
  let host: string
  let port = ''
  if (hostport.startsWith('[')) {
    const close = hostport.indexOf(']')
    if (close < 0) return refuse('host')
    host = hostport.slice(1, close)
    const after = hostport.slice(close + 1)
    if (!host.includes(':')) return refuse('host')
    if (after !== '') {
      if (!after.startsWith(':')) return refuse('host')
      port = after.slice(1)
    }
  } else {
    const colons = hostport.split(':').length - 1
    if (colons > 1) return refuse('ipv6')
    const colon = hostport.indexOf(':')
    host = colon < 0 ? hostport : hostport.slice(0, colon)
    port = colon < 0 ? '' : hostport.slice(colon + 1)
  }
  const decodedHost = decode(host)
  if (decodedHost === undefined) return refuse('encoding')
  if (decodedHost === '' || /[\s/@[\]]/.test(decodedHost)) return refuse('host')
  if (port !== '' && !(/^\d{1,5}$/.test(port) && Number(port) >= 1 && Number(port) <= 65535)) return refuse('port')

  const db = path.replace(/^\/+/, '').replace(/\/+$/, '')
  if (db !== '' && !/^\d+$/.test(db)) return refuse('db')

  return { ok: true, fields: { username, password, host: decodedHost, port, db, tls } }
}
