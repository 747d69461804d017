// Live size of the page's mount element, for views that fit their tables
// to the window. Measured once when the view is shown and again 50 ms after
// the last of a burst of resize events.
import { onBeforeUnmount, onMounted, reactive } from 'vue'

export interface ContentSize {
  height: number
  width: number
}

export function contentSize(): ContentSize {
  const size = reactive<ContentSize>({ height: 100, width: 0 })
  let timer: ReturnType<typeof setTimeout> | undefined

  function measure(): void {
    if (timer !== undefined) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = undefined
      const box = document.getElementById('app')?.getBoundingClientRect()
      if (!box) return
      size.height = box.height
      size.width = box.width
    }, 50)
  }

  onMounted(() => {
    window.addEventListener('resize', measure)
    measure()
  })
  onBeforeUnmount(() => {
    window.removeEventListener('resize', measure)
    if (timer !== undefined) clearTimeout(timer)
    timer = undefined
  })
  return size
}
