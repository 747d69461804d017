// Window buttons and drag regions of the frame. The main window has no
// system title bar, so the frame's top bar stands in for it.
import { useDialog } from 'naive-ui'
import { t } from '@/app/i18n'
import { commandHelper } from '@/app/request'

// Pointer travel, in pixels, before a press in a drag region becomes a
// window move. Starting the move at once would swallow the second click of
// a double click (which maximizes instead).
const DRAG_THRESHOLD = 4

// Controls inside the bar are never drag handles, even though the bar is.
const NOT_A_HANDLE = '.n-tabs-tab, .n-button, button, input, a, [data-no-drag]'

export function isDragHandle(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false
  return target.closest('[data-drag-region]') !== null && target.closest(NOT_A_HANDLE) === null
}

export function useWindowDrag() {
  let press: { x: number; y: number } | undefined

  return {
    onPointerdown(e: PointerEvent) {
      press = e.button === 0 && isDragHandle(e.target) ? { x: e.screenX, y: e.screenY } : undefined
    },
    onPointermove(e: PointerEvent) {
      if (!press) return
      if ((e.buttons & 1) === 0) {
        press = undefined
        return
      }
      if (Math.hypot(e.screenX - press.x, e.screenY - press.y) < DRAG_THRESHOLD) return
      press = undefined
      void commandHelper.do('window_start_drag', {})
    },
    onPointerup() {
      press = undefined
    },
    onDblclick(e: MouseEvent) {
      if (isDragHandle(e.target)) void commandHelper.do('window_toggle_maximize', {})
    },
  }
}

export function useWindowButtons() {
  const dialog = useDialog()
  return {
    minimize: () => void commandHelper.do('window_minimize', {}),
    toggleMaximize: () => void commandHelper.do('window_toggle_maximize', {}),
    // Closing the frame ends the program, so it asks first. (A close request
    // from the system only hides the window.)
    confirmExit() {
      dialog.warning({
        content: t('exit'),
        positiveText: t('actions.0'),
        negativeText: t('actions.1'),
        onPositiveClick: async () => {
          await commandHelper.do('quit', {})
        },
      })
    },
  }
}
