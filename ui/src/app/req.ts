// The `req` store: one per page, shared by its views. `reqLoading` drives the
// loading marks of the value tables.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { useRoute } from 'vue-router'
import { getHost } from '@/hosts/store'
import { invoke } from './bridge'
import { pageNotices } from './notices'
import { createLoadingFlag, requestWithHost, type RequestData } from './request'
import { readHostRoute } from './route'
import type { ApiReply } from './types'

export const useReqStore = defineStore('req', () => {
  // Setup stores run in the app's context, so this is the page's live route.
  const route = useRoute()
  const reqLoading = ref(false)
  const loading = createLoadingFlag((value) => {
    reqLoading.value = value
  })

  function reqWithHost(req: { path: string; data: RequestData }): Promise<ApiReply> {
    return requestWithHost(
      { send: (args) => invoke('request', args), getHost, notices: pageNotices, loading },
      readHostRoute(route),
      req,
    )
  }

  return { reqLoading, reqWithHost }
})
