// The program's self-update, as the page offers it: `checkUpdate` asks the
// core whether a newer release exists; `askUpdate` shows its notes, downloads
// it with a progress bar, and offers to install it and restart.
//
// Nothing is forced on the user. Either dialog can be cancelled at any time,
// also while the download runs: the core may finish it, but nothing is
// offered afterwards and nothing is installed.
import { h, reactive, type VNodeChild } from 'vue'
import type { Notices } from '@/app/notices'
import { showFailure } from '@/app/notices'
import { failureText } from '@/app/request'
import UpdateProgress from './UpdateProgress.vue'
import type { UpdateDescriptor, UpdateProgressEvent, Updater } from './updater'

// ---- download progress ----

export interface DownloadProgress {
  started: boolean
  finished: boolean
  // 0 while the size is unknown.
  total: number
  received: number
}

export function newProgress(): DownloadProgress {
  return { started: false, finished: false, total: 0, received: 0 }
}

export function applyProgress(progress: DownloadProgress, event: UpdateProgressEvent): void {
  switch (event.event) {
    case 'Started':
      progress.started = true
      progress.total = typeof event.contentLength === 'number' && event.contentLength > 0 ? event.contentLength : 0
      break
    case 'Progress':
      progress.started = true
      progress.received += typeof event.chunkLength === 'number' ? event.chunkLength : 0
      break
    case 'Finished':
      progress.finished = true
      break
  }
}

// The whole percent received, or null while the size is unknown (the bar
// then shows bytes instead). A server that sends more than it announced
// still reads 100 %.
export function progressPercent(progress: DownloadProgress): number | null {
  if (progress.finished) return 100
  if (progress.total <= 0) return null
  return Math.min(100, Math.floor((progress.received / progress.total) * 100))
}

// ---- dialogs ----

export interface UpdateDialogPlan {
  // The install offer is shown in the success style.
  style: 'plain' | 'success'
  title: string
  content: () => VNodeChild
  positiveText: string
  negativeText: string
  // Pressing the positive button; the dialog stays open on false.
  onPositive(): boolean | Promise<boolean>
  // The dialog went away, however: Cancel, its close mark, Esc, or code.
  onClosed(): void
}

export interface UpdateDialog {
  setLoading(on: boolean): void
  close(): void
}

export interface UpdateDialogs {
  closeAll(): void
  // Every update dialog can be dragged by its title.
  open(plan: UpdateDialogPlan): UpdateDialog
}

export interface UpdateHelperDeps {
  updater: Updater
  dialogs: UpdateDialogs
  notices: () => Notices
  // Writes a warning line to the program's log.
  logWarning(message: string): void
  t(key: string): string
}

export interface UpdateHelper {
  checkUpdate(): Promise<UpdateDescriptor | null>
  askUpdate(): Promise<void>
}

export function createUpdateHelper(deps: UpdateHelperDeps): UpdateHelper {
  const { updater, dialogs, t } = deps

  // A check that fails is the same as no update: the banner and the badge
  // stay away, and there is nothing the user could do about it.
  async function checkUpdate(): Promise<UpdateDescriptor | null> {
    try {
      return await updater.check()
    } catch {
      return null
    }
  }

  function offerDownload(update: UpdateDescriptor): void {
    const progress = reactive(newProgress())
    let closed = false
    let downloading = false

    const notes = dialogs.open({
      style: 'plain',
      title: t('update.title'),
      content: () =>
        progress.started
          ? h(UpdateProgress, { percentage: progressPercent(progress), received: progress.received })
          : h('div', { class: 'update-notes', style: 'white-space: pre-wrap', 'data-view': 'update-notes' }, update.body),
      positiveText: t('actions.15'),
      negativeText: t('actions.1'),
      onPositive() {
        if (!downloading) void download()
        return false
      },
      onClosed() {
        closed = true
      },
    })

    async function download(): Promise<void> {
      downloading = true
      notes.setLoading(true)
      try {
        await updater.download(update, (event) => {
          if (!closed) applyProgress(progress, event)
        })
      } catch (err) {
        // The dialog stays as it is, still loading; Cancel closes it.
        deps.logWarning(`downloading update ${update.version} failed: ${failureText(err)}`)
        return
      }
      if (closed) return
      applyProgress(progress, { handle: update.handle, event: 'Finished' })
      closed = true
      notes.close()
      offerInstall(update)
    }
  }

  function offerInstall(update: UpdateDescriptor): void {
    let installing = false
    const dialog = dialogs.open({
      style: 'success',
      title: t('update.install'),
      content: () => t('tips.10'),
      positiveText: t('actions.16'),
      negativeText: t('actions.1'),
      async onPositive() {
        if (installing) return false
        installing = true
        dialog.setLoading(true)
        try {
          await updater.install(update)
          await updater.restart()
        } catch (err) {
          const text = failureText(err)
          deps.logWarning(`installing update ${update.version} failed: ${text}`)
          showFailure(deps.notices(), 'warning', text)
        }
        installing = false
        dialog.setLoading(false)
        return true
      },
      onClosed() {},
    })
  }

  return {
    checkUpdate,
    async askUpdate() {
      const update = await checkUpdate()
      if (!update) return
      dialogs.closeAll()
      offerDownload(update)
    },
  }
}
