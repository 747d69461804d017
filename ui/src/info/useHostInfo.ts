// The server information view's data: the INFO text, asked for once when the
// view is created, read into the cards' values and the Keyspace lines. Until
// the reply arrives (and when it never does) every value reads "0" and the
// table is empty. There is no refresh: opening the view again asks again.
//
// The reply is digested off the page's thread (infoDigest.ts): a server can
// answer with a million Keyspace lines or a field of 50 MB, and reading that
// here would freeze the page. Values too long to draw come cut.
//
// A cluster host has no one INFO: the view lists the cluster's nodes (every
// master and replica, with its role and slot ranges) and shows the INFO of
// the node picked, the first master at first, asked of that node alone.
import { computed, ref, shallowRef } from 'vue'
import { inject } from 'vue'
import { learnNodes, type ClusterNode } from '@/app/clusterNodes'
import { seedsOf, type NodeAddress } from '@/app/nodeConnection'
import { hostLookupKey } from '@/app/req'
import { readHostRoute } from '@/app/route'
import { useRoute } from 'vue-router'
import type { Drawn } from '@/app/drawnText'
import { pageNotices, showFailure, type Notices } from '@/app/notices'
import { useReqStore } from '@/app/req'
import { NO_KEYSPACE, type InfoDigest } from './infoDigest'
import { digestInWorker, type InfoDigester } from './infoDigester'
import { INFO_CARDS, MISSING_VALUE } from './infoText'

export interface InfoCard {
  name: string
  title: string
  rows: { label: string; value: Drawn }[]
}

const UNKNOWN: Drawn = { text: MISSING_VALUE, bytes: null }

export function infoCards(values: readonly Drawn[]): InfoCard[] {
  let at = 0
  return INFO_CARDS.map((card) => ({
    name: card.name,
    title: card.title,
    rows: card.rows.map((row) => ({ label: row.label, value: values[at++] ?? UNKNOWN })),
  }))
}

export interface HostInfoDeps {
  // The text of the "/info" envelope, once its `code` is 0; rejects as
  // reqWithHost does.
  readInfo: (node?: NodeAddress) => Promise<string>
  digest: InfoDigester
  notices: () => Notices
  // A cluster host's nodes; null for any other host. Absent: not a cluster.
  clusterNodes?: () => Promise<ClusterNode[] | null | undefined>
}

export function useHostInfo(deps?: HostInfoDeps) {
  const { readInfo, digest, notices, clusterNodes } = deps ?? defaultDeps()
  const digested = shallowRef<InfoDigest | undefined>(undefined)
  // A cluster's nodes (empty for any other host) and the one shown.
  const nodes = shallowRef<ClusterNode[]>([])
  const chosen = ref<number | null>(null)
  let asked = 0

  function show(node?: NodeAddress): void {
    const mine = ++asked
    digested.value = undefined
    readInfo(node)
      .then(
        (envelope) => (mine === asked ? digest(envelope) : undefined),
        (reason: unknown) => {
          // A refused reply has been shown as a warning already; a request that
          // could not be sent at all comes back as its failure text.
          if (typeof reason === 'string') showFailure(notices(), 'error', reason)
          return undefined
        },
      )
      .then(
        (result) => {
          if (result !== undefined && mine === asked) digested.value = result
        },
        (err: unknown) => showFailure(notices(), 'error', err instanceof Error ? err.message : String(err)),
      )
  }

  function choose(index: number): void {
    const node = nodes.value[index]
    if (node === undefined) return
    chosen.value = index
    show(node)
  }

  if (!clusterNodes) show()
  else
    void clusterNodes().then(
      (list) => {
        if (list === null) return show()
        // undefined: no seed answered, and that has been shown.
        if (list === undefined || list.length === 0) return
        nodes.value = list
        choose(0)
      },
      () => show(),
    )

  return {
    cards: computed(() => infoCards(digested.value?.values ?? [])),
    keyspace: computed(() => digested.value?.keyspace ?? NO_KEYSPACE),
    nodes,
    chosen,
    choose,
  }
}

function defaultDeps(): HostInfoDeps {
  const req = useReqStore()
  const route = useRoute()
  const getHost = inject(hostLookupKey)
  return {
    readInfo: (node) => req.reqEnvelopeWithHost({ path: '/info', data: '' }, { node }),
    digest: digestInWorker,
    notices: pageNotices,
    async clusterNodes() {
      const id = readHostRoute(route).id
      const host = id === undefined || !getHost ? undefined : await getHost(id)
      if (!host?.cluster) return null
      return learnNodes(req.reqExact, seedsOf(host), Boolean(host.node[0]?.tls))
    },
  }
}
