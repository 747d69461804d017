// The server information view's data: the INFO text, asked for once when the
// view is created, read into the cards' values and the Keyspace rows. Until
// the reply arrives (and when it never does) every value reads "0" and the
// table is empty. There is no refresh: opening the view again asks again.
import { computed, shallowRef } from 'vue'
import { pageNotices, showFailure, type Notices } from '@/app/notices'
import { useReqStore } from '@/app/req'
import type { RequestData } from '@/app/request'
import type { ApiReply } from '@/app/types'
import { infoValue, keyspaceRows, parseInfoSections, type InfoSections } from './infoText'

interface InfoRowSource {
  // Shown as written, in every language.
  label: string
  field: string
  section: string
}

interface InfoCardSource {
  name: string
  // Text key of the card's title.
  title: string
  rows: readonly InfoRowSource[]
}

export const INFO_CARDS: readonly InfoCardSource[] = [
  {
    name: 'server',
    title: 'hostInfo.1',
    rows: [
      { label: 'redis_version', field: 'redis_version', section: 'Server' },
      { label: 'uptime_in_days', field: 'uptime_in_days', section: 'Server' },
      { label: 'executable', field: 'executable', section: 'Server' },
      { label: 'config_file', field: 'config_file', section: 'Server' },
    ],
  },
  {
    name: 'memory',
    title: 'hostInfo.0',
    rows: [
      { label: 'Used Memory', field: 'used_memory_human', section: 'Memory' },
      { label: 'Memory Peak', field: 'used_memory_peak_human', section: 'Memory' },
      { label: 'Total System Memory', field: 'total_system_memory_human', section: 'Memory' },
      { label: 'Used Lua Memory', field: 'used_memory_lua_human', section: 'Memory' },
    ],
  },
  {
    name: 'stats',
    title: 'hostInfo.2',
    rows: [
      { label: 'Connected Clients', field: 'connected_clients', section: 'Clients' },
      { label: 'Total Connections Received', field: 'total_connections_received', section: 'Stats' },
      { label: 'Total Commands Processed', field: 'total_commands_processed', section: 'Stats' },
      { label: 'Rejected Connections', field: 'rejected_connections', section: 'Stats' },
    ],
  },
]

export interface InfoCard {
  name: string
  title: string
  rows: { label: string; value: string }[]
}

export function infoCards(sections: InfoSections): InfoCard[] {
  return INFO_CARDS.map((card) => ({
    name: card.name,
    title: card.title,
    rows: card.rows.map((row) => ({ label: row.label, value: infoValue(sections, row.field, row.section) })),
  }))
}

export interface HostInfoDeps {
  reqWithHost: (req: { path: string; data: RequestData }) => Promise<ApiReply>
  notices: () => Notices
}

export function useHostInfo(deps?: HostInfoDeps) {
  const { reqWithHost, notices } = deps ?? { reqWithHost: useReqStore().reqWithHost, notices: pageNotices }
  const sections = shallowRef<InfoSections>(new Map())

  reqWithHost({ path: '/info', data: '' }).then(
    (reply) => {
      sections.value = parseInfoSections(reply.data ?? '')
    },
    (reason: unknown) => {
      // A refused reply has been shown as a warning already; a request that
      // could not be sent at all comes back as its failure text.
      if (typeof reason === 'string') showFailure(notices(), 'error', reason)
    },
  )

  return {
    cards: computed(() => infoCards(sections.value)),
    keyspace: computed(() => keyspaceRows(sections.value)),
  }
}
