import { describe, expect, it, vi } from 'vitest'
import { createSSRApp, type VNodeChild } from 'vue'
import { renderToString } from 'vue/server-renderer'
import type { Notices } from '@/app/notices'
import { createUpdateHelper, type UpdateDialogPlan } from './updateHelper'
import { createCoreUpdater, type UpdateDescriptor, type UpdateProgressEvent, type Updater } from './updater'

const RELEASE: UpdateDescriptor = {
  handle: 7,
  version: '2.1.0',
  currentVersion: '2.0.0-2',
  date: '2025-01-02',
  body: 'Fixes <b>things</b>\nand more',
}

function deferred<T = void>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}

// What the user sees of a dialog's content, as text.
async function shown(content: () => VNodeChild): Promise<string> {
  const html = await renderToString(createSSRApp({ render: content }))
  return html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim()
}

// A fake updater whose download is driven by the test, and a fake dialog
// service that keeps what was opened.
function world({ check = (): Promise<UpdateDescriptor | null> => Promise.resolve(RELEASE) } = {}) {
  const download = deferred()
  let emit: (e: UpdateProgressEvent) => void = () => {}
  const updater = {
    check: vi.fn(check),
    download: vi.fn((_: UpdateDescriptor, onProgress: (e: UpdateProgressEvent) => void) => {
      emit = onProgress
      return download.promise
    }),
    install: vi.fn(() => Promise.resolve()),
    restart: vi.fn(() => Promise.resolve()),
  } satisfies Updater
  const dialogs: { plan: UpdateDialogPlan; open: boolean; loading: boolean }[] = []
  const closeAll = vi.fn(() => {
    for (const d of dialogs) if (d.open) close(d)
  })
  function close(d: (typeof dialogs)[number]) {
    d.open = false
    d.plan.onClosed()
  }
  const notices = { success: vi.fn(), warning: vi.fn(), error: vi.fn(), destroyAll: vi.fn() } satisfies Notices
  const logWarning = vi.fn()
  const helper = createUpdateHelper({
    updater,
    dialogs: {
      closeAll,
      open(plan) {
        const d = { plan, open: true, loading: false }
        dialogs.push(d)
        return { setLoading: (on) => void (d.loading = on), close: () => close(d) }
      },
    },
    notices: () => notices,
    logWarning,
    t: (key) => `[${key}]`,
  })
  // Presses a dialog's positive button as the widget does: closes it unless
  // the handler answers false.
  async function press(d: (typeof dialogs)[number]) {
    if ((await d.plan.onPositive()) !== false && d.open) close(d)
  }
  const progress = (e: Omit<UpdateProgressEvent, 'handle'>) => emit({ handle: RELEASE.handle, ...e })
  return { helper, updater, dialogs, closeAll, notices, logWarning, download, press, progress, cancel: close }
}

const settle = () => new Promise((r) => setTimeout(r, 0))

describe('update flow', () => {
  it('shows the notes, moves the bar through 25, 50, 75, 100 % and offers to install', async () => {
    const w = world()
    await w.helper.askUpdate()
    expect(w.closeAll).toHaveBeenCalledOnce()
    expect(w.dialogs).toHaveLength(1)
    const notes = w.dialogs[0]
    expect(notes.plan).toMatchObject({ title: '[update.title]', positiveText: '[actions.15]', negativeText: '[actions.1]' })
    // The notes are plain text, markup and all.
    expect(await renderToString(createSSRApp({ render: notes.plan.content }))).toContain('Fixes &lt;b&gt;things&lt;/b&gt;\nand more')

    await w.press(notes)
    expect(notes.open).toBe(true)
    expect(notes.loading).toBe(true)
    expect(w.updater.download).toHaveBeenCalledOnce()

    w.progress({ event: 'Started', contentLength: 1000 })
    const bars = [await shown(notes.plan.content)]
    for (let i = 0; i < 4; i++) {
      w.progress({ event: 'Progress', chunkLength: 250 })
      bars.push(await shown(notes.plan.content))
    }
    w.progress({ event: 'Finished' })
    expect(bars).toEqual(['0%', '25%', '50%', '75%', '100%'])

    w.download.resolve()
    await settle()
    expect(notes.open).toBe(false)
    expect(w.dialogs).toHaveLength(2)
    const install = w.dialogs[1]
    expect(install.plan).toMatchObject({ style: 'success', title: '[update.install]', positiveText: '[actions.16]', negativeText: '[actions.1]' })
    expect(await shown(install.plan.content)).toBe('[tips.10]')

    await w.press(install)
    expect(w.updater.install).toHaveBeenCalledWith(RELEASE)
    expect(w.updater.restart).toHaveBeenCalledOnce()
    expect(w.updater.install.mock.invocationCallOrder[0]).toBeLessThan(w.updater.restart.mock.invocationCallOrder[0])
    expect(w.notices.warning).not.toHaveBeenCalled()
  })

  it('without a known size shows the bytes received and no percentage', async () => {
    const w = world()
    await w.helper.askUpdate()
    await w.press(w.dialogs[0])
    w.progress({ event: 'Started', contentLength: null })
    w.progress({ event: 'Progress', chunkLength: 2048 })
    const text = await shown(w.dialogs[0].plan.content)
    expect(text).toBe('2 KB')
    expect(text).not.toContain('%')
  })

  it.each([
    ['no update', () => Promise.resolve(null)],
    ['a failed check', () => Promise.reject('command update_check not found')],
  ])('with %s, checkUpdate answers null and askUpdate shows nothing', async (_, check) => {
    const w = world({ check })
    expect(await w.helper.checkUpdate()).toBeNull()
    await w.helper.askUpdate()
    expect(w.dialogs).toHaveLength(0)
    expect(w.closeAll).not.toHaveBeenCalled()
    expect(w.notices.warning).not.toHaveBeenCalled()
    expect(w.notices.error).not.toHaveBeenCalled()
  })

  it('Cancel in the first dialog downloads nothing', async () => {
    const w = world()
    await w.helper.askUpdate()
    w.cancel(w.dialogs[0])
    expect(w.updater.download).not.toHaveBeenCalled()
    expect(w.dialogs).toHaveLength(1)
  })

  it('Cancel during the download offers nothing once it ends', async () => {
    const w = world()
    await w.helper.askUpdate()
    await w.press(w.dialogs[0])
    w.cancel(w.dialogs[0])
    w.download.resolve()
    await settle()
    expect(w.dialogs).toHaveLength(1)
    expect(w.updater.install).not.toHaveBeenCalled()
  })

  it('Cancel in the install dialog installs nothing', async () => {
    const w = world()
    await w.helper.askUpdate()
    await w.press(w.dialogs[0])
    w.download.resolve()
    await settle()
    w.cancel(w.dialogs[1])
    expect(w.updater.install).not.toHaveBeenCalled()
    expect(w.updater.restart).not.toHaveBeenCalled()
  })

  it('a failed download leaves the dialog loading, with a log line and no notice', async () => {
    const w = world()
    await w.helper.askUpdate()
    await w.press(w.dialogs[0])
    w.download.reject('signature does not match')
    await settle()
    expect(w.dialogs).toHaveLength(1)
    expect(w.dialogs[0]).toMatchObject({ open: true, loading: true })
    expect(w.logWarning).toHaveBeenCalledWith(expect.stringContaining('signature does not match'))
    expect(w.notices.warning).not.toHaveBeenCalled()
  })

  it.each([
    ['install', 'disk full'],
    ['restart', 'cannot start the new program'],
  ] as const)('a failing %s is logged and shown as a warning, and nothing else runs', async (step, text) => {
    const w = world()
    w.updater[step].mockImplementation(() => Promise.reject(text))
    await w.helper.askUpdate()
    await w.press(w.dialogs[0])
    w.download.resolve()
    await settle()
    await w.press(w.dialogs[1])
    expect(w.logWarning).toHaveBeenCalledWith(expect.stringContaining(text))
    expect(w.notices.destroyAll).toHaveBeenCalled()
    expect(w.notices.warning).toHaveBeenCalledWith(text)
    if (step === 'install') expect(w.updater.restart).not.toHaveBeenCalled()
  })

  it('a second askUpdate closes the first dialog', async () => {
    const w = world()
    await w.helper.askUpdate()
    await w.helper.askUpdate()
    expect(w.dialogs.map((d) => d.open)).toEqual([false, true])
  })
})

describe('core updater', () => {
  it('hears only the progress of its own release, and only while downloading', async () => {
    const handlers = new Set<(payload: unknown) => void>()
    const done = deferred<null>()
    const download = vi.fn((_: number) => done.promise)
    const updater = createCoreUpdater({
      check: () => Promise.resolve(null),
      download,
      install: () => Promise.resolve(null),
      restart: () => Promise.resolve(null),
      listenProgress(handler) {
        handlers.add(handler)
        return () => void handlers.delete(handler)
      },
    })
    const heard: UpdateProgressEvent[] = []
    const running = updater.download(RELEASE, (e) => heard.push(e))
    const fire = (payload: unknown) => handlers.forEach((h) => h(payload))
    fire({ handle: 7, event: 'Started', contentLength: 10 })
    fire({ handle: 8, event: 'Progress', chunkLength: 5 })
    fire({ handle: 7, event: 'Progress', chunkLength: 3 })
    fire(null)
    done.resolve(null)
    await running
    fire({ handle: 7, event: 'Progress', chunkLength: 4 })
    expect(download).toHaveBeenCalledWith(7)
    expect(heard.map((e) => e.event)).toEqual(['Started', 'Progress'])
    expect(heard[1].chunkLength).toBe(3)
    expect(handlers.size).toBe(0)
  })
})
