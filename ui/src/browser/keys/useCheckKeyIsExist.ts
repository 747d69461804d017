// The existence check of a key, shared by the new-key forms (is the name
// free?) and the value views (has a deletion removed the key?).
import { useRoute, useRouter } from 'vue-router'
import { plainText, shownString } from '@/app/display'
import type { ExactRequest, ExactValue } from '@/app/exact'
import { keyText } from '@/app/keyText'
import { t } from '@/app/i18n'
import { pageNotices, type Notices } from '@/app/notices'
import { useReqStore } from '@/app/req'
import { keyPath, keyQuery, readHostRoute } from '@/app/route'

export type CheckKeyIsExist = (key: ExactValue, quiet?: boolean, openMissing?: boolean) => Promise<boolean>

export interface ExistenceDeps {
  exact: ExactRequest
  notices: () => Notices
  // Replaces the route with the key's missing-key view.
  openMissing: (key: ExactValue) => Promise<unknown>
}

// Resolves false when the key is gone (after opening its missing-key view
// when asked to). Rejects with the "already exists" text when it is there
// (shown as a warning unless quiet), and with an Error when the request
// failed (its notice already shown): callers go on only on false.
export function existenceCheck(deps: ExistenceDeps): CheckKeyIsExist {
  return async (key, quiet = false, openMissing = false) => {
    const data = await deps.exact(['exists', key])
    if (data === undefined) throw new Error('exists failed')
    if (data === 0) {
      if (openMissing) await deps.openMissing(key)
      return false
    }
    const text = t('tips.7', { key: plainText(shownString(key)) })
    if (!quiet) {
      deps.notices().destroyAll()
      deps.notices().warning(keyText('tips.7', key))
    }
    throw new Error(text)
  }
}

// The check bound to the page: must be called during a component's setup.
export function useCheckKeyIsExist(): CheckKeyIsExist {
  const route = useRoute()
  const router = useRouter()
  const req = useReqStore()
  return existenceCheck({
    exact: req.reqExact,
    notices: pageNotices,
    async openMissing(key) {
      const id = readHostRoute(route).id
      if (id !== undefined) await router.replace({ path: keyPath(id, 'none', key), query: keyQuery(route.query, 'none') })
    },
  })
}
