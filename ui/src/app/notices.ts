// The page-wide transient notices, reachable from code that is not a view
// (the request and command helpers). The root view binds the widget kit's
// message service here once it exists; until then notices go to the console.
import type { VNodeChild } from 'vue'

// A notice is text, or drawn (a key name with its marks, see keyText.ts).
export type NoticeContent = string | (() => VNodeChild)

export interface Notices {
  success(text: string): void
  warning(text: NoticeContent): void
  error(text: string): void
  destroyAll(): void
}

const consoleNotices: Notices = {
  success: (text) => console.info(text),
  warning: (text) => console.warn(text),
  error: (text) => console.error(text),
  destroyAll: () => {},
}

let bound: Notices = consoleNotices

export function bindNotices(notices: Notices): void {
  bound = notices
}

export function pageNotices(): Notices {
  return bound
}

// A failure replaces whatever notices are showing, so at most one failure
// is on screen and it is always the latest.
export function showFailure(notices: Notices, kind: 'warning' | 'error', text: string): void {
  notices.destroyAll()
  notices[kind](text)
}
