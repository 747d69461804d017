// Prints replies off the page's main thread: the envelope's JSON text in,
// the printed lines out (the offsets handed over, not copied). For a flat
// reply (a million-element LRANGE) only where each element lies in the
// envelope's text comes back: the page keeps that text and prints the
// lines it shows. Anything else is parsed and printed here whole. Either
// way the page stays responsive.
import { isNumbered, printCompact, printsRaw } from './printReply'
import type { PrintAnswer, PrintRequest } from './printerClient'
import { scanFlatArray } from './scanEnvelope'

function answer(id: number, envelope: string, args: PrintRequest['args']): { message: PrintAnswer; transfer: ArrayBuffer[] } {
  try {
    if (!printsRaw(args)) {
      const scanned = scanFlatArray(envelope)
      if (scanned) {
        // A small reply's value too: SELECT's OK, HELLO's fields.
        const data: unknown = scanned.count <= 64 ? (JSON.parse(envelope) as { data: unknown }).data : undefined
        return {
          message: { id, scanned, data },
          transfer: [scanned.starts.buffer, scanned.ends.buffer, scanned.kinds.buffer] as ArrayBuffer[],
        }
      }
    }
    const reply = JSON.parse(envelope) as { code?: unknown; data?: unknown; msg?: unknown }
    if (typeof reply !== 'object' || reply === null || typeof reply.code !== 'number') {
      return { message: { id, fault: `not a reply envelope: ${envelope.slice(0, 200)}` }, transfer: [] }
    }
    if (reply.code !== 0) return { message: { id, fault: typeof reply.msg === 'string' ? reply.msg : String(reply.msg) }, transfer: [] }
    const printed = printCompact(reply.data, args)
    const transfer = (isNumbered(printed) ? [printed.starts.buffer, printed.ends.buffer, printed.kinds.buffer] : [printed.starts.buffer]) as ArrayBuffer[]
    return { message: { id, printed, data: printed.lineCount <= 64 ? reply.data : undefined }, transfer }
  } catch (err) {
    return { message: { id, fault: err instanceof Error ? err.message : String(err) }, transfer: [] }
  }
}

self.onmessage = (event: MessageEvent<PrintRequest>) => {
  const { id, envelope, args } = event.data
  const { message, transfer } = answer(id, envelope, args)
  self.postMessage(message, { transfer })
}
