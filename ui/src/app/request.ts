// How views reach the core: `reqNoHost` and `reqWithHost` for Redis
// requests, `commandHelper.do` for every other core command. None of them
// lets a failure pass silently: a non-zero `code` shows the core's message
// as a warning, a call that cannot be made at all shows an error notice
// (or, for `reqWithHost`, rejects).
import { invoke } from './bridge'
import type { CommandArgs, CommandName, CommandResult } from './commands'
import { pageNotices, showFailure, type Notices } from './notices'
import type { ExactOptions, ExactValue } from './exact'
import { t } from './i18n'
import { pageWriteChecker, type createWriteChecker } from './readOnly'
import type { ApiReply, ConnectionImpl, ConnectionInfo, Envelope, SentinelOptions } from './types'
import { singleNodeConnection, type NodeAddress } from './nodeConnection'

export const EMPTY_REPLY_MESSAGE = 'Response is empty'

// What a helper answers when the call itself failed: code -1 and an empty
// object as `data`, so callers that read members of `data` find none.
export interface FailedReply {
  code: -1
  data: Record<string, never>
  msg: string
}

export function failureText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err instanceof Error) return err.message
  return String(err)
}

function failed(err: unknown): FailedReply {
  return { code: -1, data: {}, msg: failureText(err) }
}

// Reads the text `request` answers. Empty text (or no text) is an envelope
// of its own; text that is not an envelope is a failure like any other.
export function parseReply(text: string | null | undefined): ApiReply {
  if (text === undefined || text === null || text === '') {
    return { code: -1, data: null, msg: EMPTY_REPLY_MESSAGE }
  }
  const value: unknown = JSON.parse(text)
  if (value === null) return { code: -1, data: null, msg: EMPTY_REPLY_MESSAGE }
  if (typeof value !== 'object' || typeof (value as { code?: unknown }).code !== 'number') {
    throw new Error(`not a reply envelope: ${text.slice(0, 200)}`)
  }
  return value as ApiReply
}

export type RequestArgs = CommandArgs<'request'>

type Send = (args: RequestArgs) => Promise<string>
type NoticeSource = () => Notices

// The notice rules both helpers share, and why they never reject: a reply
// with a non-zero `code` shows its `msg` as a warning; a call that could not
// be made (or answered something unreadable) shows an error and comes back as
// code -1.
async function withNotices<R extends { code: number; msg: string | null }>(
  pending: () => Promise<R>,
  notices: NoticeSource,
  asked?: (reply: R) => boolean,
): Promise<R | FailedReply> {
  try {
    const reply = await pending()
    if (reply.code !== 0) {
      if (asked?.(reply)) notices().destroyAll()
      else showFailure(notices(), 'warning', reply.msg ?? '')
    }
    return reply
  } catch (err) {
    const reply = failed(err)
    showFailure(notices(), 'error', reply.msg)
    return reply
  }
}

export interface NoHostOptions {
  // A refusal the caller takes up with the user itself (an SSH host key to
  // trust, say): it clears the notices but shows no warning of its own.
  ask?: (reply: ApiReply) => boolean
}

export function createReqNoHost(send: Send, notices: NoticeSource) {
  return function reqNoHost(args: RequestArgs, options: NoHostOptions = {}): Promise<ApiReply | FailedReply> {
    return withNotices(async () => parseReply(await send(args)), notices, options.ask)
  }
}

// The core commands that answer with an envelope (every one but `request`
// and the few shell operations that answer plain text).
export type EnvelopeCommand = {
  [K in CommandName]: CommandResult<K> extends Envelope<unknown> ? K : never
}[CommandName]

type Invoke = <K extends CommandName>(cmd: K, args: CommandArgs<K>) => Promise<CommandResult<K>>

export function createCommandHelper(call: Invoke, notices: NoticeSource) {
  return {
    // The core's commands report their failures by failing the call, so a
    // non-zero `code` is unexpected; it is still shown.
    do<K extends EnvelopeCommand>(cmd: K, args: CommandArgs<K>): Promise<CommandResult<K> | FailedReply> {
      return withNotices(() => call(cmd, args), notices)
    },
  }
}

export const reqNoHost = createReqNoHost((args) => invoke('request', args), pageNotices)
export const commandHelper = createCommandHelper(invoke, pageNotices)

// ---- requests for the saved host of the current route ----

export interface SavedHost {
  id: number
  name: string
  node: ConnectionInfo[]
  cluster: boolean
  sentinel?: SentinelOptions
  // Commands that write are refused before they are sent (readOnly.ts).
  readonly?: boolean
}

export interface HostRouteRef {
  // The route's `id`, when it is a decimal integer.
  id: number | undefined
  // The route's query `db`, as text.
  db: string | undefined
}

// A Redis command as words, or text sent as it is.
export type RequestData = string | readonly string[]

export interface WithHostDeps {
  send: Send
  getHost: (id: number) => Promise<SavedHost | undefined>
  notices: NoticeSource
  loading: LoadingFlag
  // Which commands write, for read-only hosts; the page's own when absent.
  writeChecker?: ReturnType<typeof createWriteChecker>
  // Requests the page can stop (those sent with a `cancelId`).
  stops?: RequestStops
}

// Requests that the page may stop: each names a `cancelId`, and `stop(id)`
// ends those of that name that are still running. The core fails each at
// once and closes its connection, so a server that never answers holds
// nothing; a request not yet sent is not sent at all. A stop is what the
// user asked for, so its failure shows no notice: the request resolves as
// failed, quietly.
//
// Ids are page-wide and should be used for one run of work only
// (`nextCancelId`): once all requests of an id have settled the id is
// forgotten, and a new request under an id that was stopped would be
// stopped too while one of the old ones still runs.
export interface RequestStops {
  begin(id: string): void
  end(id: string): void
  stopped(id: string): boolean
  stop(id: string): void
}

export function createRequestStops(cancel: (cancelId: string) => Promise<unknown>): RequestStops {
  const running = new Map<string, number>()
  const stopped = new Set<string>()
  return {
    begin(id) {
      running.set(id, (running.get(id) ?? 0) + 1)
    },
    end(id) {
      const left = (running.get(id) ?? 1) - 1
      if (left > 0) {
        running.set(id, left)
        return
      }
      running.delete(id)
      stopped.delete(id)
    },
    stopped: (id) => stopped.has(id),
    stop(id) {
      if (!running.has(id) || stopped.has(id)) return
      stopped.add(id)
      // Nothing to tell the user when this fails: the page has stopped
      // waiting either way, and a page that goes away stops its requests.
      cancel(id).catch(() => {})
    },
  }
}

let cancelCount = 0

// A page-wide name for the requests of one run of work: "keys-12".
export function nextCancelId(what: string): string {
  cancelCount++
  return `${what}-${cancelCount}`
}

// Sends a request for the saved host named by the route. The host comes from
// `getHost`, which follows the store (hosts/followHosts.ts), so an edit saved
// on the home page takes effect at the next request; the route's `db` goes
// into the sent copy only. Resolves with the envelope when `code` is 0. A
// non-zero `code` shows the message as a warning and rejects with the
// envelope; a call that cannot be made rejects with its failure text and
// shows nothing (the caller decides).
export function requestWithHost(
  deps: WithHostDeps,
  route: HostRouteRef,
  req: { path: string; data: RequestData },
): Promise<ApiReply> {
  return sendWithHost(deps, route, req, parseReply)
}

// Where a request goes, for a cluster host: one node of it.
export interface NodeTarget {
  node?: NodeAddress
  // A refusal is not shown: the caller tries another node.
  quiet?: boolean
}

// The text of a success envelope, not read: for replies that may be huge
// (INFO), read elsewhere (a worker). The core writes the envelope compact,
// `code` first, so a success is told by its first characters; anything
// else is read whole, as `requestWithHost` does, and refused the same way.
export function envelopeWithHost(
  deps: WithHostDeps,
  route: HostRouteRef,
  req: { path: string; data: RequestData },
  target: NodeTarget = {},
): Promise<string> {
  return sendWithHost(deps, route, req, peekEnvelope, undefined, target).then((reply) => reply.text)
}

const SUCCESS_START = '{"code":0,'

export function peekEnvelope(text: string): { code: number; msg: string | null; text: string } {
  if (text.startsWith(SUCCESS_START)) return { code: 0, msg: null, text }
  const reply = parseReply(text)
  return { code: reply.code, msg: reply.msg, text }
}

// The "/exact" route's envelope: `data` is the reply itself, in the exact
// JSON form (strings, {"b64"} for bytes that are not UTF-8, numbers, arrays…).
export interface ExactReply {
  code: number
  data: unknown
  msg: string | null
}

export function parseExactReply(text: string | null | undefined): ExactReply {
  return parseReply(text)
}

// Sends one command whose arguments are exact values to the saved host named
// by the route, through "/exact". Resolves with the reply's `data`; a refused
// reply shows its message as a warning and a call that cannot be made shows
// an error; both resolve with undefined, so a caller only checks for it.
// With a `cancelId` the request can be stopped (`RequestStops`); a stopped
// one resolves with undefined and shows nothing.
export async function exactWithHost(
  deps: WithHostDeps,
  route: HostRouteRef,
  args: readonly ExactValue[],
  options: ExactOptions = {},
): Promise<unknown> {
  try {
    const req = { path: '/exact', data: JSON.stringify(args) }
    const reply = await sendWithHost(deps, route, req, parseExactReply, options.cancelId, options)
    return reply.data
  } catch (err) {
    if (typeof err === 'string' && !options.quiet) showFailure(deps.notices(), 'error', err)
    return undefined
  }
}

async function sendWithHost<R extends { code: number; msg: string | null }>(
  deps: WithHostDeps,
  route: HostRouteRef,
  req: { path: string; data: RequestData },
  parse: (text: string) => R,
  cancelId?: string,
  target: NodeTarget = {},
): Promise<R> {
  const stops = deps.stops
  const named = cancelId !== undefined && stops !== undefined ? { stops, id: cancelId } : undefined
  const stopped = () => named?.stops.stopped(named.id) === true
  named?.stops.begin(named.id)
  deps.loading.start()
  let reply: R
  try {
    const host = route.id === undefined ? undefined : await deps.getHost(route.id)
    const refused = host?.readonly ? await readOnlyRefusal(deps, host, commandOf(req)) : undefined
    if (refused !== undefined) {
      deps.loading.settle()
      showFailure(deps.notices(), 'warning', refused)
      // As a refused reply: the callers already handle those.
      const refusal: ApiReply = { code: 5, data: null, msg: refused }
      throw refusal
    }
    const args: RequestArgs = {
      path: req.path,
      data: typeof req.data === 'string' ? req.data : JSON.stringify(req.data),
    }
    if (host) args.connectionInfo = describeFor(host, req.path, route.db, target.node)
    if (cancelId !== undefined) args.cancelId = cancelId
    // Stopped while the host was read: nothing goes out.
    if (stopped()) throw STOPPED
    reply = parse(await deps.send(args))
  } catch (err) {
    if (typeof err === 'object' && err !== null && 'code' in err) {
      // A read-only host's refusal, already shown and settled.
      named?.stops.end(named.id)
      throw err
    }
    const quiet = stopped()
    deps.loading.settle()
    named?.stops.end(named.id)
    throw quiet ? STOPPED : failureText(err)
  }
  const quiet = stopped()
  deps.loading.settle()
  named?.stops.end(named.id)
  if (quiet) throw STOPPED
  if (reply.code !== 0) {
    if (!target.quiet) showFailure(deps.notices(), 'warning', reply.msg ?? '')
    throw reply
  }
  return reply
}

// The command a request carries, as exact values; none for the routes that
// run a fixed command (INFO, PING).
function commandOf(req: { path: string; data: RequestData }): ExactValue[] | undefined {
  try {
    const data: unknown = typeof req.data === 'string' ? JSON.parse(req.data) : req.data
    if (req.path === '/cmd' || req.path === '/exact') return Array.isArray(data) ? (data as ExactValue[]) : undefined
    if (req.path === '/console' && typeof data === 'object' && data !== null) {
      const command: unknown = (data as { command?: unknown }).command
      return Array.isArray(command) ? (command as ExactValue[]) : undefined
    }
  } catch {
    // Unreadable data: the core refuses it before sending anything.
  }
  return undefined
}

// Why `command` may not go to the read-only `host`, or undefined when it may.
export async function readOnlyRefusal(
  deps: Pick<WithHostDeps, 'send' | 'writeChecker'>,
  host: SavedHost,
  command: readonly ExactValue[] | undefined,
): Promise<string | undefined> {
  if (!host.readonly || !command || command.length === 0) return undefined
  const node = host.node[0]
  const server = `${node?.host ?? ''}:${node?.port ?? ''}`
  const checker = deps.writeChecker ?? pageWriteChecker
  const check = await checker.check(server, command, async (name) => {
    const reply = parseExactReply(
      await deps.send({
        path: '/exact',
        connectionInfo: describeFor(host, '/exact', undefined),
        data: JSON.stringify(['COMMAND', 'INFO', name]),
      }),
    )
    if (reply.code !== 0) throw reply.msg ?? ''
    return reply.data
  })
  if ('unknown' in check) return t('own.console.readOnlyUnknown', { host: host.name, command: check.name, reason: check.unknown })
  return check.writes ? t('own.console.readOnlyRefused', { host: host.name, command: check.name }) : undefined
}

// ---- the console ----

// The saved host a console talks to and its connection description, with
// the console's own database.
export interface ConsoleTarget {
  host: SavedHost
  connectionInfo: ConnectionImpl
}

export async function consoleTarget(deps: Pick<WithHostDeps, 'getHost'>, route: HostRouteRef, db: number): Promise<ConsoleTarget> {
  const host = route.id === undefined ? undefined : await deps.getHost(route.id)
  if (!host) throw t('own.console.noHost')
  return { host, connectionInfo: describeFor(host, '/console', String(db)) }
}

export interface ConsoleSend {
  command: readonly ExactValue[]
  protocol: 2 | 3
  cancelId: string
}

// One console command through '/console': the envelope's text as the core
// answered it (the console prints it off the main thread), or why a
// read-only host refused it. No notice is shown: the console prints both.
// Rejects with the failure text when the call can't be made.
export async function sendConsole(
  deps: Pick<WithHostDeps, 'send' | 'writeChecker'>,
  target: ConsoleTarget,
  req: ConsoleSend,
): Promise<{ envelope: string } | { refused: string }> {
  const refused = await readOnlyRefusal(deps, target.host, req.command)
  if (refused !== undefined) return { refused }
  try {
    const envelope = await deps.send({
      path: '/console',
      connectionInfo: target.connectionInfo,
      data: JSON.stringify({ command: req.command, protocol: req.protocol }),
      cancelId: req.cancelId,
    })
    return { envelope }
  } catch (err) {
    throw failureText(err)
  }
}

// What a stopped request fails with: neither a failure text (which callers
// show) nor an envelope.
const STOPPED = Object.freeze({ stopped: true })

export function connectionFor(host: SavedHost, db: string | undefined): ConnectionImpl {
  const node = host.node.map((n) => ({ ...n }))
  if (db !== undefined && node.length > 0) node[0].db = db
  const description: ConnectionImpl = { id: host.id, name: host.name, node, cluster: host.cluster }
  if (host.sentinel) description.sentinel = { ...host.sentinel }
  return description
}

// Routes that take a cluster's description; every other one refuses it.
const CLUSTER_ROUTES = new Set(['/exact', '/console'])

// The description a request of `path` goes out with: the host's own, or for
// a cluster host that of one node (the one asked for, or the first seed when
// the route can't take the cluster's).
export function describeFor(host: SavedHost, path: string, db: string | undefined, at?: NodeAddress): ConnectionImpl {
  if (!host.cluster) return connectionFor(host, db)
  if (at !== undefined) return singleNodeConnection(host, at)
  if (CLUSTER_ROUTES.has(path)) return connectionFor(host, '')
  const seed = host.node[0]
  return singleNodeConnection(host, { host: seed?.host ?? '', port: seed?.port ?? '' })
}

// `reqLoading`: true from the start of any request of the page until 100 ms
// after a request settles. A request that starts cancels the pending reset
// of an earlier one; every settled request schedules a reset, even while
// another request is still under way, so the flag never sticks.
export interface LoadingFlag {
  start(): void
  settle(): void
}

export function createLoadingFlag(set: (value: boolean) => void, delayMs = 100): LoadingFlag {
  let timer: ReturnType<typeof setTimeout> | undefined
  return {
    start() {
      if (timer !== undefined) clearTimeout(timer)
      timer = undefined
      set(true)
    },
    settle() {
      if (timer !== undefined) clearTimeout(timer)
      timer = setTimeout(() => {
        timer = undefined
        set(false)
      }, delayMs)
    },
  }
}
