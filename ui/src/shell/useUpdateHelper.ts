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
    open(spec) {
      const closed = () => spec.onClosed()
      const options = {
        class: `update-dialog update-dialog--${spec.style}`,
        title: spec.title,
        content: spec.content,
        positiveText: spec.positiveText,
        negativeText: spec.negativeText,
        draggable: true,
        // A stray click beside the dialog mustn't cancel a download; Cancel,
        // the close mark and Esc do.
        maskClosable: false,
        onPositiveClick: () => spec.onPositive(),
        onNegativeClick: closed,
        onClose: closed,
        onEsc: closed,
        onAfterLeave: closed,
      }
      const dialog = spec.style === 'success' ? api.success(options) : api.create(options)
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
