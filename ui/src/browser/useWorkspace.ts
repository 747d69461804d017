// The host workspace: which of its pages is chosen (Status, Data, Console),
// whether its host is read-only, and the database selector. The database lives in the route (query `db`), never in page
// state: every request of the tab reads it from there. Picking another
// database therefore rewrites the route and reloads the whole tab page, so
// the key tree, any open value view and every later request start afresh
// against the new database.
import { computed, inject, ref, watch } from 'vue'
import { useI18n } from 'vue-i18n'
import { isNavigationFailure, useRoute, useRouter, type RouteLocationNormalizedLoaded, type Router } from 'vue-router'
import { pageNotices, showFailure, type Notices } from '@/app/notices'
import { hostLookupKey, useReqStore, type HostLookup } from '@/app/req'
import type { RequestData, SavedHost } from '@/app/request'
import { readHostRoute } from '@/app/route'
import type { ApiReply } from '@/app/types'

export const WORKSPACE_TABS = ['info', 'database', 'console'] as const
export type WorkspaceTab = (typeof WORKSPACE_TABS)[number]

// A type, not an interface, so the pick list takes it as one of its options.
export type DatabaseOption = { value: number; label: string }

export function tabOfPath(path: string): WorkspaceTab {
  if (/\/main\/console(\/|$)/.test(path)) return 'console'
  return path.includes('database') ? 'database' : 'info'
}

// The selector shows on the data tab, and on the status tab only once a
// database has been picked (the query carries it).
export function selectorShown(path: string, queryDb: string | undefined): boolean {
  return queryDb !== undefined || path.includes('database')
}

// A database index written as decimal text; anything else is no index.
export function parseDatabase(text: string | undefined): number | undefined {
  if (text === undefined) return undefined
  const trimmed = text.trim()
  return /^\d+$/.test(trimmed) ? Number.parseInt(trimmed, 10) : undefined
}

// The saved host's own database: its first node's `db`, 0 when the host is
// gone or the field is empty.
export function savedDatabase(host: SavedHost | undefined): number {
  return parseDatabase(host?.node[0]?.db) ?? 0
}

// How many databases the server has, from the rendered reply of
// CONFIG GET databases: "databases\n16". 0 when the reply has no second line
// or it is not a number. A count beyond what the page counts exactly is
// taken as the largest it does.
export function databaseCount(data: string | null): number {
  const value = (data ?? '').split('\n')[1]
  return Math.min(parseDatabase(value) ?? 0, Number.MAX_SAFE_INTEGER)
}

// Up to this many databases the selector lists them all; a server with more
// (Redis takes millions) gets a number field instead, since one option per
// database would cost the page as much as the server says.
export const LISTED_DATABASES = 256

// Database.0 … Database.N−1 (the word in the page's language); none past
// LISTED_DATABASES.
export function databaseOptions(count: number, word: string): DatabaseOption[] {
  if (count > LISTED_DATABASES) return []
  return Array.from({ length: count }, (_, i) => ({ value: i, label: `${word}.${i}` }))
}

// A database number as typed into the number field: an index below
// `count`, or undefined.
export function typedDatabase(value: number | null, count: number): number | undefined {
  return value !== null && Number.isSafeInteger(value) && value >= 0 && value < count ? value : undefined
}

export interface WorkspaceDeps {
  route: RouteLocationNormalizedLoaded
  router: Pick<Router, 'push' | 'replace'>
  getHost: HostLookup
  reqWithHost: (req: { path: string; data: RequestData }) => Promise<ApiReply>
  notices: () => Notices
  // Starts the tab page again from its current address.
  reload: () => void
  // The word of the selector and its options, in the active language.
  databaseWord: () => string
}

export function createWorkspace(deps: WorkspaceDeps) {
  const { route, router } = deps
  const hostRoute = computed(() => readHostRoute(route))
  const queryDb = computed(() => parseDatabase(hostRoute.value.db))
  const savedDb = ref(0)
  const count = ref(0)
  // The saved host's read-only switch; the views turn their write actions
  // off while it is on (the requests are refused either way).
  const readOnly = ref(false)

  // The page shown below follows the route; choosing a tab only navigates.
  const tab = ref<WorkspaceTab>(tabOfPath(route.path))
  watch(
    () => route.path,
    (path) => {
      tab.value = tabOfPath(path)
    },
  )

  const dbInUse = computed(() => queryDb.value ?? savedDb.value)
  const showSelector = computed(() => selectorShown(route.path, hostRoute.value.db))
  const selectorLabel = computed(() => `${deps.databaseWord()}.${dbInUse.value}`)
  const options = computed(() => databaseOptions(count.value, deps.databaseWord()))
  // Too many databases to list: the selector takes a number instead.
  const numbered = computed(() => count.value > LISTED_DATABASES)

  // Paths keep the id exactly as the address writes it.
  const pathOf = (name: WorkspaceTab) => `/tab/${String(route.params.id)}/main/${name}`

  // Without a database in the address, the saved host's own is the one in
  // use. A host that cannot be read leaves 0; the request below reads the
  // same host and reports the failure. A cluster has one database, 0: there
  // is nothing to ask.
  const id = hostRoute.value.id
  const hostRead = id === undefined ? Promise.resolve(undefined) : deps.getHost(id).catch(() => undefined)
  void hostRead.then((host) => {
    if (queryDb.value === undefined) savedDb.value = host?.cluster ? 0 : savedDatabase(host)
    readOnly.value = host?.readonly === true
    if (host?.cluster) {
      count.value = 1
      return
    }
    deps.reqWithHost({ path: '/cmd', data: ['config', 'get', 'databases'] }).then(
      (reply) => {
        count.value = databaseCount(reply.data)
      },
      (reason: unknown) => {
        // A refused reply has been shown as a warning already; a request that
        // could not be sent at all comes back as its failure text.
        if (typeof reason === 'string') showFailure(deps.notices(), 'error', reason)
      },
    )
  })

  return {
    tab,
    readOnly,
    dbInUse,
    showSelector,
    selectorLabel,
    options,
    numbered,
    count,
    async chooseTab(name: WorkspaceTab): Promise<void> {
      await router.push({ path: pathOf(name), query: route.query })
    },
    // Resolves true when the tab page is being reloaded into database `s`;
    // picking the database in use does nothing.
    async chooseDatabase(s: number): Promise<boolean> {
      if (s === dbInUse.value) return false
      // Replaced, not pushed: the old database is not a place to go back to.
      const failure = await router.replace({ path: pathOf('database'), query: { ...route.query, db: String(s) } })
      if (isNavigationFailure(failure)) return false
      deps.reload()
      return true
    },
  }
}

export function useWorkspace() {
  const { t } = useI18n()
  const getHost = inject(hostLookupKey)
  if (!getHost) throw new Error('the host workspace needs the saved-host lookup provided at start-up')
  return createWorkspace({
    route: useRoute(),
    router: useRouter(),
    getHost,
    reqWithHost: useReqStore().reqWithHost,
    notices: pageNotices,
    reload: () => window.location.reload(),
    databaseWord: () => t('normal.0'),
  })
}
