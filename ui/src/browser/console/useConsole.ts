// The console of a host tab: one command at a time, each a request of its
// own ("/console"), its reply printed as redis-cli prints it. The console
// keeps its own database (SELECT) and protocol (HELLO), its history per host,
// and a live stream while SUBSCRIBE or MONITOR runs. Its state lives as long
// as the page, so switching to the Data tab and back finds it as it was.
import { defineStore } from 'pinia'
import { markRaw, ref, shallowRef } from 'vue'
import { useRoute } from 'vue-router'
import type { ExactValue } from '@/app/exact'
import { t } from '@/app/i18n'
import { invoke } from '@/app/bridge'
import { useReqStore } from '@/app/req'
import type { ConsoleSend, ConsoleTarget } from '@/app/request'
import { readHostRoute } from '@/app/route'
import { pageStreams, type LiveStream, type StreamHandlers } from '@/app/streams'
import type { ConnectionImpl } from '@/app/types'
import { readCommandDocs, readCommandInfo, type CommandDocs } from './commandDocs'
import { consoleAction, dangerOf, helloProtocol, isOk, promptText } from './consoleCommands'
import { ConsoleOutput, ReplyBlock, StreamBlock, TextBlock } from './consoleOutput'
import { ConsoleHistory, storageHistory } from './history'
import { parseCommands } from './parseArgs'
import { printEnvelope, type PrintResult } from './printerClient'

export interface DangerQuestion {
  command: string // "FLUSHDB"
  host: string // the saved host's name
  address: string // host:port
  db: number
}

export interface ConsoleDeps {
  target(db: number): Promise<ConsoleTarget>
  send(target: ConsoleTarget, req: ConsoleSend): Promise<{ envelope: string } | { refused: string }>
  print(envelope: string, args: ExactValue[]): Promise<PrintResult>
  cancel(cancelId: string): Promise<unknown>
  openStream(connectionInfo: ConnectionImpl, command: readonly ExactValue[], handlers: StreamHandlers): Promise<LiveStream>
  // Resolves true when the user says to go on.
  confirm(question: DangerQuestion): Promise<boolean>
  history: ConsoleHistory
  // The database the console starts in.
  startDb: () => Promise<number>
}

export type ConsoleState = 'idle' | 'running' | 'streaming'

let cancelIds = 0

export function createConsole(deps: ConsoleDeps) {
  const output = markRaw(new ConsoleOutput())
  const version = ref(0)
  const state = ref<ConsoleState>('idle')
  const db = ref(0)
  const protocol = ref<2 | 3>(2)
  const address = ref<{ host: string; port: string } | undefined>()
  const docs = shallowRef<CommandDocs | undefined>()
  const streamInfo = ref<{ received: number; dropped: number } | undefined>()
  const input = ref('')

  let running: { cancelId: string; stopped: boolean } | undefined
  let stream: { live?: LiveStream; stopped: boolean; done: () => void } | undefined

  const changed = () => version.value++
  const add = (kind: 'prompt' | 'note' | 'error', text: string) => {
    output.add(new TextBlock(kind, text))
    changed()
  }
  const prompt = () => (address.value ? promptText(address.value.host, address.value.port, db.value) : '> ')

  // The database to start in and the server's address, then what the
  // server tells of its commands (for completion and hints).
  const ready = (async () => {
    db.value = await deps.startDb()
    try {
      const target = await deps.target(db.value)
      const node = target.host.node[0]
      address.value = { host: node?.host ?? '', port: node?.port ?? '' }
      docs.value = await loadDocs(target)
    } catch {
      // No host (deleted meanwhile): every command will say so.
    }
  })()

  async function quiet(target: ConsoleTarget, command: string[]): Promise<unknown> {
    const sent = await deps.send(target, { command, protocol: 2, cancelId: `console-docs-${++cancelIds}` })
    if ('refused' in sent) return undefined
    const reply = JSON.parse(sent.envelope) as { code: number; data: unknown }
    return reply.code === 0 ? reply.data : undefined
  }

  async function loadDocs(target: ConsoleTarget): Promise<CommandDocs | undefined> {
    const fromDocs = await quiet(target, ['COMMAND', 'DOCS'])
    const isError = (v: unknown) => typeof v === 'object' && v !== null && 'error' in v
    if (fromDocs !== undefined && !isError(fromDocs)) return readCommandDocs(fromDocs)
    const fromInfo = await quiet(target, ['COMMAND'])
    return fromInfo !== undefined && !isError(fromInfo) ? readCommandInfo(fromInfo) : undefined
  }

  function echo(text: string): void {
    const p = prompt()
    const lines = text.split('\n')
    const pad = ' '.repeat(p.length)
    add('prompt', lines.map((l, i) => (i === 0 ? p : pad) + l).join('\n'))
  }

  function help(topic: string[]): void {
    const table = docs.value
    if (!table) {
      add('note', t('own.console.noDocs'))
      return
    }
    if (topic.length === 0) {
      add('note', t('own.console.helpIntro'))
      return
    }
    const top = table.get(topic[0])
    const doc = top && topic[1] ? (top.subcommands.get(topic[1]) ?? top) : top
    if (!doc) {
      add('note', t('own.console.noHelp', { command: topic.join(' ').toUpperCase() }))
      return
    }
    const lines = [`  ${doc.name}${doc.syntax ? ' ' + doc.syntax : ''}`]
    if (doc.summary) lines.push(`  ${t('own.console.summary')}: ${doc.summary}`)
    if (doc.subcommands.size) lines.push(`  ${[...doc.subcommands.keys()].sort().map((s) => s.toUpperCase()).join(', ')}`)
    add('note', lines.join('\n'))
  }

  async function runStream(args: ExactValue[]): Promise<void> {
    let target: ConsoleTarget
    try {
      target = await deps.target(db.value)
    } catch (err) {
      add('error', String(err))
      return
    }
    const block = new StreamBlock((n) => t('own.console.dropped', { count: n }))
    add('note', t('own.console.reading'))
    output.add(block)
    changed()
    state.value = 'streaming'
    streamInfo.value = { received: 0, dropped: 0 }
    await new Promise<void>((done) => {
      const current: { live?: LiveStream; stopped: boolean; done: () => void } = { stopped: false, done }
      stream = current
      deps
        .openStream(target.connectionInfo, args, {
          messages(messages, dropped) {
            block.add(messages, dropped)
            output.grown()
            streamInfo.value = { received: block.received, dropped: block.dropped }
            changed()
          },
          ended(reason) {
            add('note', t('own.console.streamEnded', { reason }))
            done()
          },
        })
        .then(
          (live) => {
            current.live = live
            // Stopped while it was opening.
            if (current.stopped) void live.stop()
          },
          (err: unknown) => {
            if (!current.stopped) add('error', `(error) ${String(err)}`)
            done()
          },
        )
    })
    stream = undefined
    state.value = 'idle'
  }

  async function runOne(args: ExactValue[]): Promise<boolean> {
    const action = consoleAction(args)
    switch (action.kind) {
      case 'refuse-transaction':
        add('error', t('own.console.transaction', { command: action.name }))
        return true
      case 'clear':
        output.clear()
        changed()
        return true
      case 'help':
        help(action.topic)
        return true
      case 'stream':
        await runStream(args)
        return true
    }
    const danger = dangerOf(args)
    let target: ConsoleTarget
    try {
      target = await deps.target(db.value)
    } catch (err) {
      add('error', String(err))
      return false
    }
    if (danger) {
      const node = target.host.node[0]
      const yes = await deps.confirm({
        command: danger,
        host: target.host.name,
        address: `${node?.host ?? ''}:${node?.port ?? ''}`,
        db: db.value,
      })
      if (!yes) {
        add('note', t('own.console.notSent'))
        return false
      }
    }
    const cancelId = `console-${++cancelIds}`
    running = { cancelId, stopped: false }
    const current = running
    state.value = 'running'
    try {
      const sent = await deps.send(target, { command: args, protocol: protocol.value, cancelId })
      if ('refused' in sent) {
        add('error', `(error) ${sent.refused}`)
        return false
      }
      const answer = await deps.print(sent.envelope, args)
      if (current.stopped) {
        add('note', t('own.console.stopped'))
        return false
      }
      if ('fault' in answer) {
        add('error', answer.fault)
        return false
      }
      const data = answer.data
      const isError = typeof data === 'object' && data !== null && 'error' in data
      output.add(new ReplyBlock(answer.printed, isError ? 'error' : 'reply'))
      changed()
      if (action.kind === 'select' && isOk(data)) db.value = action.db
      if (action.kind === 'hello') protocol.value = helloProtocol(data) ?? protocol.value
      if (action.kind === 'reset' && (data as { simple?: unknown } | null)?.simple === 'RESET') {
        db.value = 0
        protocol.value = 2
      }
      return true
    } catch (err) {
      add('error', String(err))
      return false
    } finally {
      running = undefined
      state.value = 'idle'
    }
  }

  return {
    output,
    version,
    state,
    db,
    protocol,
    docs,
    input,
    streamInfo,
    ready,
    history: deps.history,
    prompt,

    // Runs what the user typed: each command in turn, until one fails or is stopped.
    async submit(text: string): Promise<void> {
      if (state.value !== 'idle') return
      await ready
      deps.history.add(text)
      echo(text)
      const parsed = parseCommands(text)
      if (parsed.error) {
        add('error', 'Invalid argument(s)')
        return
      }
      for (const args of parsed.commands) {
        const went = await runOne(args)
        if (!went && parsed.commands.length > 1) break
      }
    },

    // Ctrl+C or Stop: ends the running command (its connection closes, so a
    // blocked BLPOP leaves nothing waiting on the server) or the stream.
    async stop(): Promise<void> {
      if (running) {
        running.stopped = true
        await deps.cancel(running.cancelId).catch(() => {})
        return
      }
      if (stream && !stream.stopped) {
        const current = stream
        current.stopped = true
        await current.live?.stop()
        add('note', t('own.console.stopped'))
        current.done()
      }
    },

    clear(): void {
      output.clear()
      changed()
    },

    // The text of the reply block `b` (Copy).
    blockText(b: number): string {
      return output.block(b)?.text() ?? ''
    },
  }
}

export type ConsoleSession = ReturnType<typeof createConsole>

// The console of this page, made on first use from the route's host.
export const useConsoleStore = defineStore('console', () => {
  const route = useRoute()
  const req = useReqStore()
  const hostRoute = readHostRoute(route)
  const session = shallowRef<ConsoleSession | undefined>()
  let confirm: (q: DangerQuestion) => Promise<boolean> = async () => false

  function open(): ConsoleSession {
    if (session.value) return session.value
    const created = createConsole({
      target: (db) => req.consoleRequests.target(db),
      send: (target, r) => req.consoleRequests.send(target, r),
      print: printEnvelope,
      cancel: (cancelId) => invoke('request_cancel', { cancelId }),
      openStream: (info, command, handlers) => pageStreams.open(info, command, handlers),
      confirm: (q) => confirm(q),
      history: new ConsoleHistory(storageHistory(window.localStorage, hostRoute.id ?? 0)),
      startDb: async () => {
        const fromRoute = hostRoute.db !== undefined && /^\d+$/.test(hostRoute.db.trim()) ? Number(hostRoute.db.trim()) : undefined
        if (fromRoute !== undefined) return fromRoute
        try {
          const target = await req.consoleRequests.target(0)
          const saved = target.host.node[0]?.db?.trim() ?? ''
          return /^\d+$/.test(saved) ? Number(saved) : 0
        } catch {
          return 0
        }
      },
    })
    session.value = markRaw(created)
    return created
  }

  return {
    session,
    open,
    // The view asks its questions with the dialogs it has.
    setConfirm(ask: (q: DangerQuestion) => Promise<boolean>) {
      confirm = ask
    },
  }
})
