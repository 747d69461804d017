// The scroll position and height of a virtual list's viewport, kept up to
// date as it scrolls and as it is resized: what `virtualWindow` needs.
import { onBeforeUnmount, onMounted, ref } from 'vue'

export function useViewport() {
  const viewport = ref<HTMLElement | null>(null)
  const scrollTop = ref(0)
  const height = ref(0)
  let observer: ResizeObserver | undefined

  function onScroll(): void {
    if (viewport.value !== null) scrollTop.value = viewport.value.scrollTop
  }

  // The rows drawn cover the viewport, and never more than the window: a
  // parent that fails to bound the list's height would otherwise have it
  // draw every row.
  function measure(element: HTMLElement): void {
    height.value = Math.min(element.clientHeight, window.innerHeight)
  }

  onMounted(() => {
    const element = viewport.value
    if (element === null) return
    measure(element)
    observer = new ResizeObserver(() => measure(element))
    observer.observe(element)
  })
  onBeforeUnmount(() => observer?.disconnect())

  return { viewport, scrollTop, height, onScroll }
}
