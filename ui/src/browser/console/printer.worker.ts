// Prints replies off the page's main thread: the envelope's JSON text in,
// the printed lines out (one text and the offsets of its lines, the offsets
// handed over, not copied). A reply of a million elements is parsed and
// printed here while the page stays responsive.
import { isNumbered, printCompact } from './printReply'
import type { PrintRequest, PrintAnswer } from './printerClient'

self.onmessage = (event: MessageEvent<PrintRequest>) => {
  const { id, envelope, args } = event.data
  let answer: PrintAnswer
  try {
    const parsed: unknown = JSON.parse(envelope)
    const reply = parsed as { code?: unknown; data?: unknown; msg?: unknown }
    if (typeof reply !== 'object' || reply === null || typeof reply.code !== 'number') {
      answer = { id, fault: `not a reply envelope: ${envelope.slice(0, 200)}` }
    } else if (reply.code !== 0) {
      answer = { id, fault: typeof reply.msg === 'string' ? reply.msg : String(reply.msg) }
    } else {
      const printed = printCompact(reply.data, args)
      answer = { id, printed, data: printed.lineCount <= 64 ? reply.data : undefined }
    }
  } catch (err) {
    answer = { id, fault: err instanceof Error ? err.message : String(err) }
  }
  if ('printed' in answer) {
    const { printed } = answer
    const buffers = isNumbered(printed) ? [printed.starts.buffer, printed.quoted.buffer] : [printed.starts.buffer]
    self.postMessage(answer, { transfer: buffers })
  }
  else self.postMessage(answer)
}
