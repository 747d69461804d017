import { describe, expect, it } from 'vitest'
import type { RequestArgs } from '@/app/request'
import type { Notices } from '@/app/notices'
import { newHostDraft, type HostDraft, type HostRecord, type StoredHost } from './store'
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
  let reply = deferred<{ code: number }>()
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
    restored: () => restored,
    answer(code: number) {
      reply.resolve({ code })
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
    expect(s.put[0]).toMatchObject({ id: 4, name: 'renamed', node: [{ password: 'kv1:f:x' }], keptPasswords: [true] })
    s.form.model.value.node[0].password = 'typed'
    await s.form.save()
    expect(s.put[1]).toMatchObject({ node: [{ password: 'typed' }] })
    expect(s.put[1].keptPasswords).toBeUndefined()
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
})
