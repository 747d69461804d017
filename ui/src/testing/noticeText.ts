// The text of a notice as a user reads it: drawn notices (a key with its
// marks) flattened, the key written with its marks as escapes.
import { isVNode } from 'vue'
import { plainText, shownString } from '@/app/display'
import { parseExact } from '@/app/exact'
import type { NoticeContent } from '@/app/notices'

export function noticeText(content: NoticeContent): string {
  return typeof content === 'string' ? content : flatten(content())
}

function flatten(node: unknown): string {
  if (typeof node === 'string') return node
  if (Array.isArray(node)) return node.map(flatten).join('')
  if (!isVNode(node)) return ''
  const value = parseExact(node.props?.value)
  return value !== undefined ? plainText(shownString(value)) : flatten(node.children)
}
