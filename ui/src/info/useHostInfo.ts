// The server information view's data: the INFO text, asked for once when the
// view is created, read into the cards' values and the Keyspace lines. Until
// the reply arrives (and when it never does) every value reads "0" and the
// table is empty. There is no refresh: opening the view again asks again.
//
// The reply is digested off the page's thread (infoDigest.ts): a server can
// answer with a million Keyspace lines or a field of 50 MB, and reading that
// here would freeze the page. Values too long to draw come cut.
import { computed, shallowRef } from 'vue'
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
  readInfo: () => Promise<string>
  digest: InfoDigester
  notices: () => Notices
}

export function useHostInfo(deps?: HostInfoDeps) {
  const { readInfo, digest, notices } = deps ?? defaultDeps()
  const digested = shallowRef<InfoDigest | undefined>(undefined)

  readInfo()
    .then(
      (envelope) => digest(envelope),
      (reason: unknown) => {
        // A refused reply has been shown as a warning already; a request that
        // could not be sent at all comes back as its failure text.
        if (typeof reason === 'string') showFailure(notices(), 'error', reason)
        return undefined
      },
    )
    .then(
      (result) => {
        if (result !== undefined) digested.value = result
      },
      (err: unknown) => showFailure(notices(), 'error', err instanceof Error ? err.message : String(err)),
    )

  return {
    cards: computed(() => infoCards(digested.value?.values ?? [])),
    keyspace: computed(() => digested.value?.keyspace ?? NO_KEYSPACE),
  }
}

function defaultDeps(): HostInfoDeps {
  const req = useReqStore()
  return {
    readInfo: () => req.reqEnvelopeWithHost({ path: '/info', data: '' }),
    digest: digestInWorker,
    notices: pageNotices,
  }
}
