// The `req` store: one per page, shared by its views. `reqLoading` drives the
// loading marks of the value tables.
import { defineStore } from 'pinia'
import { inject, ref, type InjectionKey } from 'vue'
import { useRoute } from 'vue-router'
import { invoke } from './bridge'
import { pageNotices } from './notices'
import type { ExactRequest } from './exact'
import {
  consoleTarget,
  createLoadingFlag,
  createRequestStops,
  envelopeWithHost,
  exactWithHost,
  requestWithHost,
  sendConsole,
  type ConsoleSend,
  type NodeTarget,
  type ConsoleTarget,
  type RequestData,
  type SavedHost,
  type WithHostDeps,
} from './request'
import { readHostRoute } from './route'
import type { ApiReply } from './types'

// Reads a saved host by id, password in clear. The saved hosts live in their
// own feature, which the start-up provides to the page under this key.
export type HostLookup = (id: number) => Promise<SavedHost | undefined>
export const hostLookupKey: InjectionKey<HostLookup> = Symbol('hostLookup')

export const useReqStore = defineStore('req', () => {
  // Setup stores run in the app's context, so this is the page's live route
  // and what the app provides.
  const route = useRoute()
  const provided = inject(hostLookupKey)
  if (!provided) throw new Error('the req store needs the saved-host lookup provided at start-up')
  const getHost: HostLookup = provided
  const reqLoading = ref(false)
  const loading = createLoadingFlag((value) => {
    reqLoading.value = value
  })

  const stops = createRequestStops((cancelId) => invoke('request_cancel', { cancelId }))
  const deps: WithHostDeps = { send: (args) => invoke('request', args), getHost, notices: pageNotices, loading, stops }

  function reqWithHost(req: { path: string; data: RequestData }): Promise<ApiReply> {
    return requestWithHost(deps, readHostRoute(route), req)
  }

  // The same, answering the success envelope's text unread.
  // `target` names one node of a cluster host to ask.
  function reqEnvelopeWithHost(req: { path: string; data: RequestData }, target?: NodeTarget): Promise<string> {
    return envelopeWithHost(deps, readHostRoute(route), req, target)
  }

  // One command with exact arguments for the route's host.
  const reqExact: ExactRequest = (args, options) => exactWithHost(deps, readHostRoute(route), args, options)

  // Stops the running requests sent with this `cancelId` (see RequestStops).
  const cancelRequests = (cancelId: string) => stops.stop(cancelId)

  // The console: its target with the console's own database, and one
  // command sent there (see `sendConsole`).
  const consoleRequests = {
    target: (db: number): Promise<ConsoleTarget> => consoleTarget(deps, readHostRoute(route), db),
    send: (target: ConsoleTarget, req: ConsoleSend) => sendConsole(deps, target, req),
  }

  return { reqLoading, reqWithHost, reqEnvelopeWithHost, reqExact, cancelRequests, consoleRequests }
})
