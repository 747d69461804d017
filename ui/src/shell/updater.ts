// The core's updater as the update flow sees it: check, download with
// progress, install, restart. The core names the release a check found by a
// handle; every later step passes it back, and progress events carry it, so
// a download only hears about its own release.
import { invoke, listen } from '@/app/bridge'
import type { UpdateDescriptor, UpdateProgressEvent } from '@/app/commands'
import { failureText } from '@/app/request'

export type { UpdateDescriptor, UpdateProgressEvent }

export interface Updater {
  // The newer release, or null when there is none.
  check(): Promise<UpdateDescriptor | null>
  // Settles once the release is downloaded and verified; rejects on failure.
  download(update: UpdateDescriptor, onProgress: (event: UpdateProgressEvent) => void): Promise<void>
  install(update: UpdateDescriptor): Promise<void>
  restart(): Promise<void>
}

// The core's side, one function per command; results are checked here.
export interface UpdaterPort {
  check(): Promise<unknown>
  download(handle: number): Promise<unknown>
  install(handle: number): Promise<unknown>
  restart(): Promise<unknown>
  // Registers a handler for `update-progress` payloads; returns its removal.
  listenProgress(handler: (payload: unknown) => void): () => void
}

export function bridgeUpdaterPort(): UpdaterPort {
  return {
    check: () => invoke('update_check', {}),
    download: (handle) => invoke('update_download', { handle }),
    install: (handle) => invoke('update_install', { handle }),
    restart: () => invoke('app_restart', {}),
    listenProgress: (handler) => listen('update-progress', (e) => handler(e.payload)),
  }
}

function isDescriptor(value: unknown): value is UpdateDescriptor {
  if (typeof value !== 'object' || value === null) return false
  const v = value as Record<string, unknown>
  return typeof v.handle === 'number' && typeof v.version === 'string'
}

function isProgressFor(handle: number, payload: unknown): payload is UpdateProgressEvent {
  if (typeof payload !== 'object' || payload === null) return false
  const p = payload as Record<string, unknown>
  return p.handle === handle && typeof p.event === 'string'
}

export function createCoreUpdater(port: UpdaterPort): Updater {
  return {
    async check() {
      const found = await port.check()
      if (found === null) return null
      if (!isDescriptor(found)) throw `not an update: ${JSON.stringify(found).slice(0, 200)}`
      // Missing texts are shown as empty, not as "undefined".
      return {
        handle: found.handle,
        version: found.version,
        currentVersion: typeof found.currentVersion === 'string' ? found.currentVersion : '',
        date: typeof found.date === 'string' ? found.date : '',
        body: typeof found.body === 'string' ? found.body : '',
      }
    },
    async download(update, onProgress) {
      // Listening starts before the call, so "Started" can't slip past; it
      // ends with the call, so a later download's events stay its own.
      const stop = port.listenProgress((payload) => {
        if (isProgressFor(update.handle, payload)) onProgress(payload)
      })
      try {
        await port.download(update.handle)
      } finally {
        stop()
      }
    },
    async install(update) {
      await port.install(update.handle)
    },
    async restart() {
      await port.restart()
    },
  }
}

// A warning line in the program's log, from the page. Writing the log must
// never become a failure of its own: a line that cannot be written is lost.
export function logWarning(message: string): void {
  invoke('log_record', { level: 4, message, location: 'update' }).catch((err: unknown) =>
    console.warn(`log_record: ${failureText(err)}`),
  )
}
