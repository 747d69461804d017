// The note drawn after a name or value that is drawn cut (drawnText.ts):
// its whole length, as the page's language writes numbers.
import { useI18n } from 'vue-i18n'

export function useCutNote(): (bytes: number) => string {
  const { t, locale } = useI18n()
  return (bytes) => t('own.cutText.more', { bytes: bytes.toLocaleString(locale.value) })
}
