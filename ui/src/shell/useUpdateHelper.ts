// The update helper wired to the core and to the page's dialogs, notices,
// log and texts. Call it in a view's setup, below the page's dialog host.
import { useDialog, type DialogApi } from 'naive-ui'
import { t } from '@/app/i18n'
import { pageNotices } from '@/app/notices'
import { createUpdateHelper, type UpdateDialogs, type UpdateHelper } from './updateHelper'
import { bridgeUpdaterPort, createCoreUpdater, logWarning } from './updater'

export function naiveUpdateDialogs(api: DialogApi): UpdateDialogs {
  return {
    closeAll: () => api.destroyAll(),
    open(plan) {
      const closed = () => plan.onClosed()
      const options = {
        class: `update-dialog update-dialog--${plan.style}`,
        title: plan.title,
        content: plan.content,
        positiveText: plan.positiveText,
        negativeText: plan.negativeText,
        draggable: true,
        // A stray click beside the dialog mustn't cancel a download; Cancel,
        // the close mark and Esc do.
        maskClosable: false,
        onPositiveClick: () => plan.onPositive(),
        onNegativeClick: closed,
        onClose: closed,
        onEsc: closed,
        onAfterLeave: closed,
      }
      const dialog = plan.style === 'success' ? api.success(options) : api.create(options)
      return {
        setLoading(on) {
          dialog.loading = on
        },
        close: () => dialog.destroy(),
      }
    },
  }
}

export function useUpdateHelper(): UpdateHelper {
  return createUpdateHelper({
    updater: createCoreUpdater(bridgeUpdaterPort()),
    dialogs: naiveUpdateDialogs(useDialog()),
    notices: pageNotices,
    logWarning,
    t,
  })
}
