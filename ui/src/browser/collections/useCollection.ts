// What every collection view needs from the page: the route's key with
// exact requests for the route's host, the existence check and notices (for
// its table's state), the page's loading flag, and the height to fit its
// table to: the content area less `less` pixels that stand above and below
// it.
import { computed } from 'vue'
import { contentSize } from '@/app/contentSize'
import { pageNotices } from '@/app/notices'
import { useReqStore } from '@/app/req'
import { useHostRoute } from '@/app/route'
import { useCheckKeyIsExist } from '../keys/useCheckKeyIsExist'
import type { CollectionDeps } from './elementTable'

export function useCollection(less: number) {
  const req = useReqStore()
  const checkKeyIsExist = useCheckKeyIsExist()
  const size = contentSize()
  // The data page makes a new view for every key, so the key is read once.
  const key = useHostRoute().value.key
  const deps: CollectionDeps = { key, exact: req.reqExact, checkKeyIsExist, notices: pageNotices }
  return {
    deps,
    loading: computed(() => req.reqLoading),
    height: computed(() => Math.max(size.height - less, 120)),
  }
}
