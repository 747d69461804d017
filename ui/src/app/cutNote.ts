// The note drawn after a name or value that is drawn cut (drawnText.ts):
// its whole length, as the page's language writes numbers.
import { activeLanguage, t } from './i18n'

export function cutNote(bytes: number): string {
  return t('own.cutText.more', { bytes: bytes.toLocaleString(activeLanguage()) })
}
