// The connection form's state and actions: Test, Connect, Save and Delete,
// and the advanced part (TLS, an SSH tunnel, filling the form from a URL).
//
// A host is a single server, a Redis Cluster (`cluster`: its nodes are seeds,
// node 0 carrying the sign-in, TLS and SSH of every node) or a server managed
// by Sentinel (`sentinel`: its nodes are the sentinels). The two switches
// exclude each other; a single server keeps one node only.
//
// The form always edits its own copy: the store changes only through Save
// and Delete. Test and Connect send the values as typed, saved or not; the
// tab that Connect opens reads the saved record by `id` for its own requests.
//
// A first contact with an SSH server is refused by the core until the user
// trusts its host key: Test and Connect then show the key, record it on the
// user's yes, and try once more.
import { computed, nextTick, ref, type Ref } from 'vue'
import { failureText, type NoHostOptions, type RequestArgs } from '@/app/request'
import { showFailure, type Notices } from '@/app/notices'
import type { ApiReply, ConnectionImpl } from '@/app/types'
import { unknownHostKey, type UnknownHostKey } from './hostKey'
import { partProblems, topologyProblems, type SshAuth } from './partRules'
import { singleNodeConnection } from '@/app/nodeConnection'
import { parseRedisUrl, type RedisUrlProblem } from './redisUrl'
import {
  cloneNode,
  cloneSentinel,
  defaultSentinel,
  defaultSsh,
  emptyNode,
  defaultTls,
  newHostDraft,
  secretOf,
  SECRET_NAMES,
  setSecret,
  type HostDraft,
  type HostRecord,
  type SecretName,
  type StoredHost,
} from './store'
import type { SentinelOptions, SshOptions, TlsOptions } from '@/app/types'

export interface HostFormDeps {
  reqNoHost(args: RequestArgs, options?: NoHostOptions): Promise<{ code: number; msg: string | null }>
  // Opens (or shows) the host's tab and reloads the tab list.
  openTab(host: HostRecord): Promise<void>
  putHost(host: HostDraft): Promise<number>
  deleteHost(id: number): Promise<void>
  revealHost(host: StoredHost): Promise<HostRecord>
  notices(): Notices
  // Shows an SSH server's unknown host key; resolves with the user's answer.
  askTrust(key: UnknownHostKey): Promise<boolean>
  // `ssh_trust_host`; a failure has been shown when `code` is not 0.
  trustHost(args: { host: string; port: string; fingerprint: string }): Promise<{ code: number }>
}

// What the form widget does for the composable: check every rule (marking
// the rows that fail), and clear the marks.
export interface FormChecks {
  validate(): Promise<boolean>
  restoreValidation(): void
}

export function cloneDraft(d: HostDraft): HostDraft {
  const copy: HostDraft = { name: d.name, node: d.node.map(cloneNode), cluster: d.cluster }
  if (d.id !== undefined) copy.id = d.id
  if (d.sentinel) copy.sentinel = cloneSentinel(d.sentinel)
  if (d.keptSentinel) copy.keptSentinel = true
  if (d.readonly) copy.readonly = true
  if (d.keptSecrets !== undefined) copy.keptSecrets = d.keptSecrets.map((names) => [...names])
  return copy
}

function connectionOf(d: HostDraft): ConnectionImpl {
  const c: ConnectionImpl = { ...(d.id !== undefined ? { id: d.id } : {}), name: d.name, node: d.node, cluster: d.cluster }
  if (d.sentinel) c.sentinel = d.sentinel
  return c
}

// What "/status" is asked with for a draft: the host itself, or for a
// cluster each seed alone in turn (the route refuses a cluster's description).
export function statusTargets(d: HostDraft): ConnectionImpl[] {
  if (!d.cluster) return [connectionOf(d)]
  return d.node.map((n) => singleNodeConnection(d, { host: n.host, port: n.port }))
}

// The SSH secrets the chosen way of signing in does not use: they are not
// sent, nor saved.
function unusedBy(auth: SshAuth): SecretName[] {
  return auth === 'password' ? ['ssh.key', 'ssh.passphrase'] : ['ssh.password']
}

const isUnknownHostKey = (reply: ApiReply) => reply.code === 5 && unknownHostKey(reply.msg) !== undefined

export function useHostForm(deps: HostFormDeps, checks: () => FormChecks | undefined) {
  const model: Ref<HostDraft> = ref(newHostDraft())
  const testing = ref(false)
  const connecting = ref(false)
  // True while saved secrets are being made clear for the form; the
  // buttons wait, so nothing half-loaded is tested or saved.
  const loading = ref(false)
  const stored = computed(() => model.value.id !== undefined)
  // The advanced fold: open for a record that uses TLS or SSH, is read-only,
  // a cluster or behind sentinels.
  const advanced = ref(false)
  const sshAuth = ref<SshAuth>('password')
  const url = ref('')
  const urlProblem = ref<RedisUrlProblem | undefined>(undefined)
  let loads = 0
  // Stored secrets the form could not make clear (their key is not
  // available now), per node. Saving without typing a new one keeps them, so
  // an edit of another field doesn't lose them.
  let unreadable: Map<SecretName, string>[] = []
  // A part switched off keeps what was typed in it, should it be switched on
  // again before the form is filled anew.
  let parked: { tls?: TlsOptions; ssh?: SshOptions; sentinel?: SentinelOptions } = {}
  // The stored form of a sentinel password the form could not read.
  let unreadableSentinel: string | undefined

  const node = () => model.value.node[0]

  const tlsOn = computed({
    get: () => Boolean(node().tls),
    set(on: boolean) {
      const n = node()
      if (on && !n.tls) n.tls = parked.tls ?? defaultTls()
      if (!on && n.tls) {
        parked.tls = n.tls
        delete n.tls
      }
    },
  })
  const sshOn = computed({
    get: () => Boolean(node().ssh),
    set(on: boolean) {
      const n = node()
      if (on && !n.ssh) n.ssh = parked.ssh ?? defaultSsh()
      if (!on && n.ssh) {
        parked.ssh = n.ssh
        delete n.ssh
      }
    },
  })

  const clusterOn = computed({
    get: () => model.value.cluster,
    set(on: boolean) {
      if (on) sentinelOn.value = false
      model.value.cluster = on
    },
  })
  const sentinelOn = computed({
    get: () => Boolean(model.value.sentinel),
    set(on: boolean) {
      const d = model.value
      if (on && !d.sentinel) {
        d.cluster = false
        d.sentinel = parked.sentinel ?? defaultSentinel()
      }
      if (!on && d.sentinel) {
        parked.sentinel = d.sentinel
        delete d.sentinel
      }
    },
  })
  // More seeds or sentinels, after node 0; they take host and port only.
  function addNode(): void {
    model.value.node.push(emptyNode())
  }
  function removeNode(index: number): void {
    if (index > 0 && index < model.value.node.length) model.value.node.splice(index, 1)
  }

  // The secrets of node 0 that are blank but will be saved as stored.
  function keptNames(): Set<SecretName> {
    const kept = new Set<SecretName>()
    for (const [name] of unreadable[0] ?? []) {
      if (secretOf(node(), name) === '' && !unusedBy(sshAuth.value).includes(name)) kept.add(name)
    }
    return kept
  }

  // The TLS and SSH fields' problems, for their rows and for `valid`.
  const problems = computed(() => partProblems(node(), sshAuth.value, keptNames()))
  // The cluster's and the sentinels' fields, by path.
  const topology = computed(() => topologyProblems(model.value))

  async function valid(): Promise<boolean> {
    if (!checks()) return false
    // The fold's rows are only checked while shown: a problem in them opens it.
    if (!advanced.value && Object.keys(problems.value).length + Object.keys(topology.value).length > 0) {
      advanced.value = true
      await nextTick()
    }
    const c = checks()
    return c !== undefined && (await c.validate())
  }

  function show(d: HostDraft, auth: SshAuth) {
    model.value = d
    sshAuth.value = auth
    const n = d.node[0]
    advanced.value = Boolean(n.tls || n.ssh || d.readonly || d.cluster || d.sentinel)
    parked = {}
    url.value = ''
    urlProblem.value = undefined
    checks()?.restoreValidation()
  }

  // Fills the form from the record handed in (or a new record when none).
  async function load(host: StoredHost | undefined): Promise<void> {
    const mine = ++loads
    unreadable = []
    unreadableSentinel = undefined
    if (!host) {
      loading.value = false
      show(newHostDraft(), 'password')
      return
    }
    loading.value = true
    // Told by what is stored, so a key that cannot be read now still counts.
    const auth: SshAuth = host.node[0]?.ssh?.key ? 'key' : 'password'
    let clear: HostRecord
    try {
      clear = await deps.revealHost(host)
    } catch (err) {
      if (mine !== loads) return
      // The record is shown without its secrets; the reason is shown too.
      const blank = cloneDraft(host)
      unreadable = blank.node.map((n) => {
        const forms = new Map<SecretName, string>()
        for (const name of SECRET_NAMES) {
          const value = secretOf(n, name)
          if (value) forms.set(name, value)
          setSecret(n, name, '')
        }
        return forms
      })
      if (blank.sentinel?.password) {
        unreadableSentinel = blank.sentinel.password
        blank.sentinel.password = ''
      }
      clear = { ...blank, id: host.id }
      showFailure(deps.notices(), 'error', failureText(err))
    }
    if (mine !== loads) return
    loading.value = false
    show(cloneDraft(clear), auth)
  }

  // A copy of the model as it goes out: without the SSH secrets the chosen
  // way of signing in does not use.
  function outgoing(): HostDraft {
    const copy = cloneDraft(model.value)
    // A single server has one node: rows of seeds or sentinels switched off go.
    if (!copy.cluster && !copy.sentinel) copy.node = copy.node.slice(0, 1)
    for (const n of copy.node) for (const name of unusedBy(sshAuth.value)) setSecret(n, name, '')
    return copy
  }

  // Sends "/status" for the copy; true when the server answered. An unknown
  // SSH host key is shown to the user, and once trusted the request is sent
  // once more; every other refusal has been shown by the request helper.
  // A cluster answers when one of its seeds does.
  async function reachable(copy: HostDraft): Promise<boolean> {
    for (const connectionInfo of statusTargets(copy)) if (await answers(connectionInfo)) return true
    return false
  }

  async function answers(connectionInfo: ConnectionImpl): Promise<boolean> {
    const args: RequestArgs = { path: '/status', connectionInfo, data: '' }
    const reply = await deps.reqNoHost(args, { ask: isUnknownHostKey })
    if (reply.code === 0) return true
    const key = reply.code === 5 ? unknownHostKey(reply.msg) : undefined
    if (!key || !(await deps.askTrust(key))) return false
    const trusted = await deps.trustHost({ host: key.host, port: key.port, fingerprint: key.fingerprint })
    if (trusted.code !== 0) return false
    return (await deps.reqNoHost(args)).code === 0
  }

  async function test(): Promise<void> {
    if (testing.value || loading.value || !(await valid())) return
    testing.value = true
    try {
      if (await reachable(outgoing())) deps.notices().success('ok')
    } finally {
      testing.value = false
    }
  }

  async function connect(): Promise<void> {
    if (connecting.value || loading.value || !stored.value || !(await valid())) return
    connecting.value = true
    try {
      const copy = outgoing()
      if (!(await reachable(copy)) || copy.id === undefined) return
      await deps.openTab({ ...copy, id: copy.id })
    } finally {
      connecting.value = false
    }
  }

  async function save(): Promise<void> {
    if (loading.value || !(await valid())) return
    const copy = outgoing()
    // The store writes these back as they are; every other secret is clear
    // text to protect, whatever it looks like.
    const unused = unusedBy(sshAuth.value)
    const kept = copy.node.map((n, i) => {
      const names: SecretName[] = []
      for (const [name, form] of unreadable[i] ?? []) {
        if (secretOf(n, name) !== '' || unused.includes(name)) continue
        setSecret(n, name, form)
        names.push(name)
      }
      return names
    })
    if (kept.some((names) => names.length > 0)) copy.keptSecrets = kept
    if (copy.sentinel && copy.sentinel.password === '' && unreadableSentinel !== undefined) {
      copy.sentinel.password = unreadableSentinel
      copy.keptSentinel = true
    }
    try {
      await deps.putHost(copy)
    } catch (err) {
      showFailure(deps.notices(), 'error', failureText(err))
      return
    }
    // A new host shows up in the list; the form is ready for the next one.
    if (copy.id === undefined) show(newHostDraft(), 'password')
  }

  async function remove(): Promise<void> {
    const id = model.value.id
    if (id === undefined) return
    try {
      await deps.deleteHost(id)
    } catch (err) {
      showFailure(deps.notices(), 'error', failureText(err))
    }
  }

  // Fills user, password, host, port and database from the URL field, and
  // TLS from its scheme; a URL that cannot be read fills nothing. The field
  // is emptied once read, so the password does not stay in it in clear.
  function fillFromUrl(): boolean {
    const read = parseRedisUrl(url.value)
    if (!read.ok) {
      urlProblem.value = read.problem
      return false
    }
    const n = node()
    const f = read.fields
    n.username = f.username
    n.password = f.password
    n.host = f.host
    n.port = f.port
    n.db = f.db
    tlsOn.value = f.tls
    url.value = ''
    urlProblem.value = undefined
    checks()?.restoreValidation()
    return true
  }

  return {
    model,
    testing,
    connecting,
    loading,
    stored,
    advanced,
    tlsOn,
    sshOn,
    sshAuth,
    problems,
    topology,
    clusterOn,
    sentinelOn,
    addNode,
    removeNode,
    url,
    urlProblem,
    load,
    test,
    connect,
    save,
    remove,
    fillFromUrl,
  }
}
