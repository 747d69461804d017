import { describe, expect, it } from 'vitest'
import type { RequestArgs } from '@/app/request'
import type { Notices } from '@/app/notices'
import { defaultSsh, defaultTls, newHostDraft, type HostDraft, type HostRecord, type StoredHost } from './store'
import type { UnknownHostKey } from './hostKey'
import { useHostForm, type HostFormDeps } from './useHostForm'

function stored(id: number, password = 'kv1:f:x'): StoredHost {
  return { id, name: `host ${id}`, node: [{ host: '127.0.0.1', port: '6379', db: '', username: '', password }], cluster: false }
}

function deferred<T>() {
  let resolve: (v: T) => void = () => {}
  const promise = new Promise<T>((r) => {
    resolve = r
  })
  return { promise, resolve }
}

// A form wired to fakes that record what would leave the page.
function setup(opts: { valid?: boolean; deps?: Partial<HostFormDeps> } = {}) {
  const log: string[] = []
  const sent: RequestArgs[] = []
  const put: HostDraft[] = []
  const opened: HostRecord[] = []
  const asked: UnknownHostKey[] = []
  const trusted: unknown[] = []
  let reply = deferred<{ code: number; msg: string | null }>()
  const notices: Notices = {
    success: (text) => log.push(`success ${text}`),
    warning: (text) => log.push(`warning ${text}`),
    error: (text) => log.push(`error ${text}`),
    destroyAll: () => log.push('destroyAll'),
  }
  const deps: HostFormDeps = {
    reqNoHost: (args) => {
      sent.push(args)
      return reply.promise
    },
    openTab: async (host) => void opened.push(host),
    putHost: async (host) => {
      put.push(host)
      return 7
    },
    deleteHost: async (id) => void log.push(`delete ${id}`),
    revealHost: async (h) => ({ ...h, node: h.node.map((n) => ({ ...n, password: 'clear' })) }),
    notices: () => notices,
    askTrust: async (key) => {
      asked.push(key)
      return true
    },
    trustHost: async (args) => {
      trusted.push(args)
      return { code: 0 }
    },
    ...opts.deps,
  }
  let restored = 0
  const form = useHostForm(deps, () => ({
    validate: async () => opts.valid ?? true,
    restoreValidation: () => void restored++,
  }))
  return {
    form,
    log,
    sent,
    put,
    opened,
    asked,
    trusted,
    restored: () => restored,
    answer(code: number, msg: string | null = null) {
      reply.resolve({ code, msg })
      reply = deferred()
    },
  }
}

const tick = () => new Promise((r) => setTimeout(r, 0))

describe('connection form', () => {
  it('fills from the record handed in with the password made clear, and empties for none', async () => {
    const s = setup()
    await s.form.load(stored(3))
    expect(s.form.model.value).toEqual({ ...stored(3), node: [{ ...stored(3).node[0], password: 'clear' }] })
    expect(s.form.stored.value).toBe(true)
    await s.form.load(undefined)
    expect(s.form.model.value).toEqual(newHostDraft())
    expect(s.form.stored.value).toBe(false)
    expect(s.restored()).toBe(2)
  })

  it('shows the latest record when an earlier one is still being read', async () => {
    const slow = deferred<HostRecord>()
    const s = setup({ deps: { revealHost: (h) => (h.id === 1 ? slow.promise : Promise.resolve(h)) } })
    const first = s.form.load(stored(1))
    await s.form.load(stored(2))
    slow.resolve(stored(1))
    await first
    expect(s.form.model.value.id).toBe(2)
  })

  it('shows a host whose password cannot be read without it, says why, and keeps it when saved', async () => {
    const s = setup({ deps: { revealHost: () => Promise.reject('cannot read the saved password: no key') } })
    await s.form.load(stored(4))
    expect(s.form.model.value.id).toBe(4)
    expect(s.form.model.value.node[0].password).toBe('')
    expect(s.log).toEqual(['destroyAll', 'error cannot read the saved password: no key'])

    // Saving another edit keeps the stored password; typing a new one replaces it.
    s.form.model.value.name = 'renamed'
    await s.form.save()
    expect(s.put[0]).toMatchObject({ id: 4, name: 'renamed', node: [{ password: 'kv1:f:x' }], keptSecrets: [['password']] })
    s.form.model.value.node[0].password = 'typed'
    await s.form.save()
    expect(s.put[1]).toMatchObject({ node: [{ password: 'typed' }] })
    expect(s.put[1].keptSecrets).toBeUndefined()
    // Another record starts afresh.
    await s.form.load(undefined)
    s.form.model.value.name = 'A'
    s.form.model.value.node[0].host = 'h'
    await s.form.save()
    expect(s.put[2].node[0].password).toBe('')
  })

  it.each([
    { code: 0, notices: ['success ok'] },
    { code: 5, notices: [] }, // the request helper has shown the core's message already
  ])('tests the values as typed, without an id for a new record (code $code)', async ({ code, notices }) => {
    const s = setup()
    s.form.model.value.name = 'A'
    s.form.model.value.node[0].host = '10.0.0.1'
    const running = s.form.test()
    await tick()
    expect(s.form.testing.value).toBe(true)
    void s.form.test() // ignored while testing
    await tick()
    s.answer(code)
    await running
    expect(s.form.testing.value).toBe(false)
    expect(s.sent).toEqual([
      { path: '/status', data: '', connectionInfo: { name: 'A', node: [s.form.model.value.node[0]], cluster: false } },
    ])
    expect(s.sent[0].connectionInfo?.node[0]).not.toBe(s.form.model.value.node[0])
    expect(s.log).toEqual(notices)
  })

  it('sends and stores nothing when the form is not valid', async () => {
    const s = setup({ valid: false })
    await s.form.load(stored(2))
    await Promise.all([s.form.test(), s.form.connect(), s.form.save()])
    expect(s.sent).toEqual([])
    expect(s.put).toEqual([])
    expect(s.opened).toEqual([])
  })

  it.each([
    { code: 0, opens: true },
    { code: 5, opens: false },
  ])('connects by checking the host first, opening its tab only when it answers (code $code)', async ({ code, opens }) => {
    const s = setup()
    await s.form.load(stored(3))
    s.form.model.value.node[0].db = '2' // tested as typed, even unsaved
    const running = s.form.connect()
    await tick()
    expect(s.form.connecting.value).toBe(true)
    s.answer(code)
    await running
    expect(s.form.connecting.value).toBe(false)
    expect(s.sent[0].connectionInfo).toMatchObject({ id: 3, node: [{ db: '2', password: 'clear' }] })
    expect(s.opened.map((h) => h.id)).toEqual(opens ? [3] : [])
    expect(s.log).toEqual([]) // no "ok" notice on connect
  })

  it('does not connect a host that was never saved', async () => {
    const s = setup()
    s.form.model.value.name = 'A'
    s.form.model.value.node[0].host = 'h'
    await s.form.connect()
    expect(s.sent).toEqual([])
  })

  it('saves a new host and empties the form; a stored host keeps its values', async () => {
    const s = setup()
    s.form.model.value.name = 'A'
    s.form.model.value.node[0].host = '127.0.0.1'
    s.form.model.value.node[0].password = 'pw'
    await s.form.save()
    expect(s.put).toEqual([{ name: 'A', node: [{ host: '127.0.0.1', port: '', db: '', username: '', password: 'pw' }], cluster: false }])
    expect(s.form.model.value).toEqual(newHostDraft())

    await s.form.load(stored(3))
    s.form.model.value.name = 'renamed'
    await s.form.save()
    expect(s.put[1]).toMatchObject({ id: 3, name: 'renamed', node: [{ password: 'clear' }] })
    expect(s.put[1]).not.toBe(s.form.model.value)
    expect(s.form.model.value.name).toBe('renamed')
  })

  it('shows why a save or delete failed and keeps the form as it was', async () => {
    const s = setup({
      deps: {
        putHost: () => Promise.reject('cannot protect the password: no key'),
        deleteHost: () => Promise.reject(new Error('database closed')),
      },
    })
    await s.form.load(stored(3))
    s.form.model.value.name = 'edited'
    await s.form.save()
    await s.form.remove()
    expect(s.form.model.value.name).toBe('edited')
    expect(s.log).toEqual([
      'destroyAll',
      'error cannot protect the password: no key',
      'destroyAll',
      'error database closed',
    ])
  })

  it('deletes the stored host by id', async () => {
    const s = setup()
    await s.form.remove() // a new record has nothing to delete
    await s.form.load(stored(5))
    await s.form.remove()
    expect(s.log).toEqual(['delete 5'])
  })

  const FP = 'SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8'
  const UNKNOWN_TEXT = `ssh [::1]:2222: the host key is not known yet (ssh-ed25519 ${FP}); trust it to connect`
  // As the core's envelope carries it.
  const UNKNOWN = `Error(${UNKNOWN_TEXT}\n\nCaused by:\n    ${UNKNOWN_TEXT})`

  // A stored host reached through an SSH tunnel.
  function tunnelled(id = 6): StoredHost {
    const host = stored(id)
    host.node[0].ssh = { ...defaultSsh(), host: '::1', port: '2222', username: 'root', password: 'kv1:f:s' }
    return host
  }

  async function answerSoon(s: ReturnType<typeof setup>, code: number, msg: string | null = null) {
    await tick()
    s.answer(code, msg)
  }

  it.each([
    { action: 'test' as const, done: (s: ReturnType<typeof setup>) => expect(s.log).toEqual(['success ok']) },
    { action: 'connect' as const, done: (s: ReturnType<typeof setup>) => expect(s.opened.map((h) => h.id)).toEqual([6]) },
  ])('on a first SSH contact asks to trust the key, records it and tries $action once more', async ({ action, done }) => {
    const s = setup()
    await s.form.load(tunnelled())
    const running = s.form[action]()
    await answerSoon(s, 5, UNKNOWN)
    await answerSoon(s, 0)
    await running
    expect(s.asked).toEqual([{ kind: 'unknown', host: '::1', port: '2222', keyType: 'ssh-ed25519', fingerprint: FP }])
    expect(s.trusted).toEqual([{ host: '::1', port: '2222', fingerprint: FP }])
    expect(s.sent).toHaveLength(2)
    expect(s.sent[1]).toEqual(s.sent[0])
    done(s)
  })

  it.each([
    ['the user says no', false, 0, 1],
    ['trusting fails', true, -1, 1],
  ])('stops when %s', async (_why, yes, trustCode, sends) => {
    const trusted: unknown[] = []
    const s = setup({
      deps: {
        askTrust: async () => yes,
        trustHost: async (a) => (trusted.push(a), { code: trustCode }),
      },
    })
    await s.form.load(tunnelled())
    const running = s.form.connect()
    await answerSoon(s, 5, UNKNOWN)
    await running
    expect(s.sent).toHaveLength(sends)
    expect(trusted).toHaveLength(yes ? 1 : 0)
    expect(s.opened).toEqual([])
    expect(s.form.connecting.value).toBe(false)
  })

  it('asks about a key only once, and never about a changed one', async () => {
    const s = setup()
    await s.form.load(tunnelled())
    let running = s.form.test()
    await answerSoon(s, 5, UNKNOWN)
    await answerSoon(s, 5, UNKNOWN) // still refused after trusting: shown, not asked again
    await running
    expect(s.asked).toHaveLength(1)
    expect(s.log).toEqual([])

    running = s.form.test()
    await answerSoon(s, 5, `ssh [::1]:2222: the host key has changed: known ssh-ed25519 ${FP}, the server now shows ssh-ed25519 SHA256:x; not connecting`)
    await running
    expect(s.asked).toHaveLength(1)
    expect(s.sent).toHaveLength(3)
  })

  it('tells the request helper to leave only the unknown-key refusal to the form', async () => {
    const options: unknown[] = []
    const s = setup({ deps: { reqNoHost: async (_a, o) => (options.push(o), { code: 0, msg: null }) } })
    await s.form.load(tunnelled())
    await s.form.test()
    const ask = (options[0] as { ask: (r: { code: number; data: null; msg: string }) => boolean }).ask
    expect([ask({ code: 5, data: null, msg: UNKNOWN }), ask({ code: 5, data: null, msg: 'NOAUTH' })]).toEqual([true, false])
  })

  it('opens the advanced fold for a record with TLS or SSH, and when one of its fields is wrong', async () => {
    const s = setup()
    await s.form.load(stored(1))
    expect(s.form.advanced.value).toBe(false)
    await s.form.load(tunnelled())
    expect(s.form.advanced.value).toBe(true)
    const tls = stored(2)
    tls.node[0].tls = defaultTls()
    await s.form.load(tls)
    expect(s.form.advanced.value).toBe(true)

    // Closed by the user with the SSH host left empty: saving shows the row.
    const invalid = setup({ valid: false })
    invalid.form.sshOn.value = true
    invalid.form.advanced.value = false
    await invalid.form.save()
    expect(invalid.form.advanced.value).toBe(true)
    expect(invalid.put).toEqual([])
  })

  it('keeps what a part held when it is switched off and on, and sends and saves none of it while off', async () => {
    const s = setup()
    await s.form.load(stored(3))
    s.form.tlsOn.value = true
    const tls = s.form.model.value.node[0].tls
    if (tls) tls.servername = 'redis.internal'
    s.form.tlsOn.value = false
    expect(s.form.model.value.node[0].tls).toBeUndefined()
    await s.form.save()
    expect(s.put[0].node[0]).not.toHaveProperty('tls')
    s.form.tlsOn.value = true
    expect(s.form.model.value.node[0].tls?.servername).toBe('redis.internal')
  })

  it('sends and saves only the SSH secrets of the chosen way of signing in', async () => {
    const s = setup()
    await s.form.load(tunnelled())
    expect(s.form.sshAuth.value).toBe('password')
    const ssh = s.form.model.value.node[0].ssh
    if (!ssh) throw new Error('no ssh')
    Object.assign(ssh, { password: 'pw', key: '-----BEGIN OPENSSH PRIVATE KEY-----\nx\n-----END OPENSSH PRIVATE KEY-----', passphrase: 'pp' })
    await s.form.save()
    expect(s.put[0].node[0].ssh).toMatchObject({ password: 'pw', key: '', passphrase: '' })
    s.form.sshAuth.value = 'key'
    await s.form.save()
    expect(s.put[1].node[0].ssh).toMatchObject({ password: '', key: ssh.key, passphrase: 'pp' })
    // The form itself keeps both until it is filled anew.
    expect(ssh.password).toBe('pw')

    const byKey = tunnelled(8)
    if (byKey.node[0].ssh) byKey.node[0].ssh.key = 'kv1:f:k'
    await s.form.load(byKey)
    expect(s.form.sshAuth.value).toBe('key')
  })

  it('keeps each unreadable secret by name, and protects what was typed instead', async () => {
    const s = setup({ deps: { revealHost: () => Promise.reject('cannot read the saved password: no key') } })
    const host = tunnelled()
    host.node[0].tls = { ...defaultTls(), cert: 'C', key: 'kv1:f:tlskey', passphrase: 'kv1:f:tlspass' }
    await s.form.load(host)
    const n = s.form.model.value.node[0]
    expect([n.password, n.tls?.key, n.tls?.passphrase, n.ssh?.password]).toEqual(['', '', '', ''])
    expect(n.tls?.cert).toBe('C')
    if (n.ssh) n.ssh.password = 'typed'
    await s.form.save()
    expect(s.put[0].keptSecrets).toEqual([['password', 'tls.key', 'tls.passphrase']])
    expect(s.put[0].node[0]).toMatchObject({ password: 'kv1:f:x', tls: { key: 'kv1:f:tlskey' }, ssh: { password: 'typed' } })
  })

  it('fills the form from a URL, TLS from its scheme, and refuses one it cannot read', async () => {
    const s = setup()
    await s.form.load(stored(3))
    s.form.url.value = 'rediss://u:p%40ss@[::1]:6380/2'
    expect(s.form.fillFromUrl()).toBe(true)
    expect(s.form.model.value.node[0]).toMatchObject({ username: 'u', password: 'p@ss', host: '::1', port: '6380', db: '2', tls: defaultTls() })
    expect(s.form.url.value).toBe('')

    s.form.url.value = 'redis://h'
    s.form.fillFromUrl()
    expect(s.form.model.value.node[0]).toEqual({ host: 'h', port: '', db: '', username: '', password: '' })

    s.form.url.value = 'http://h:1'
    expect(s.form.fillFromUrl()).toBe(false)
    expect(s.form.urlProblem.value).toBe('scheme')
    expect(s.form.url.value).toBe('http://h:1')
    expect(s.form.model.value.node[0].host).toBe('h')
  })

  it('tests a cluster seed by seed, each alone, until one answers; a single server saves one node', async () => {
    const s = setup()
    await s.form.load(undefined)
    s.form.model.value.name = 'c'
    s.form.model.value.node[0].host = 'seed1'
    s.form.model.value.node[0].password = 'pw'
    s.form.clusterOn.value = true
    s.form.addNode()
    s.form.model.value.node[1].host = 'seed2'
    s.form.model.value.node[1].port = '7001'

    const test = s.form.test()
    await tick()
    s.answer(5, 'refused')
    await tick()
    s.answer(0)
    await test
    expect(s.sent.map((a) => [a.path, a.connectionInfo?.cluster, a.connectionInfo?.node.map((n) => `${n.host}:${n.port}:${n.password}`)])).toEqual([
      ['/status', false, ['seed1::pw']],
      ['/status', false, ['seed2:7001:pw']],
    ])
    expect(s.log).toEqual(['success ok'])

    // Sentinel mode turns Cluster off; with both off the extra rows are not saved.
    s.form.sentinelOn.value = true
    expect([s.form.clusterOn.value, s.form.model.value.sentinel]).toEqual([false, { master: '', username: '', password: '' }])
    s.form.sentinelOn.value = false
    await s.form.save()
    expect(s.put[0].node.map((n) => n.host)).toEqual(['seed1'])
    expect([s.put[0].cluster, 'sentinel' in s.put[0]]).toEqual([false, false])
  })

  it('keeps a sentinel password it could not read when the host is saved again', async () => {
    const s = setup({ deps: { revealHost: () => Promise.reject('no key') } })
    await s.form.load({ ...stored(5), sentinel: { master: 'm', username: '', password: 'kv1:f:y' } })
    expect(s.form.model.value.sentinel?.password).toBe('')
    await s.form.save()
    expect([s.put[0].sentinel?.password, s.put[0].keptSentinel]).toEqual(['kv1:f:y', true])
  })
})
