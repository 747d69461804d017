// The page's side of the printer worker: hands it a reply's envelope text
// and resolves with the printed lines. One worker per page, made on first
// use; where no worker can run (tests in Node), the printing happens here.
import type { ExactValue } from '@/app/exact'
import { printCompact, type Printed } from './printReply'
import type { ScannedElements } from './scanEnvelope'

export interface PrintRequest {
  id: number
  envelope: string
  args: ExactValue[]
}

// `data`: the reply itself, for the small replies whose value the console
// reads (SELECT's OK, HELLO's map); `fault`: the envelope's message when
// the request failed.
export type PrintResult = { printed: Printed; data: unknown } | { fault: string }
// From the worker: the printed lines, or where the elements of a flat reply
// lie in the envelope's text (which stays here).
export type PrintAnswer = (PrintResult | { scanned: ScannedElements; data: unknown }) & { id: number }

let worker: Worker | undefined
let nextId = 1
const waiting = new Map<number, (answer: PrintAnswer) => void>()

function failAll(text: string): void {
  for (const [id, settle] of waiting) settle({ id, fault: text })
  waiting.clear()
  worker = undefined
}

function getWorker(): Worker | undefined {
  if (worker || typeof Worker === 'undefined') return worker
  worker = new Worker(new URL('./printer.worker.ts', import.meta.url), { type: 'module' })
  worker.addEventListener('message', (event: MessageEvent<PrintAnswer>) => {
    const settle = waiting.get(event.data.id)
    waiting.delete(event.data.id)
    settle?.(event.data)
  })
  worker.addEventListener('error', (event: ErrorEvent) => {
    event.preventDefault()
    failAll(event.message || 'the console printer failed')
  })
  return worker
}

function printHere(envelope: string, args: ExactValue[]): PrintResult {
  try {
    const reply = JSON.parse(envelope) as { code: number; data: unknown; msg: string | null }
    if (reply.code !== 0) return { fault: reply.msg ?? '' }
    return { printed: printCompact(reply.data, args), data: reply.data }
  } catch (err) {
    return { fault: err instanceof Error ? err.message : String(err) }
  }
}

export function printEnvelope(envelope: string, args: ExactValue[]): Promise<PrintResult> {
  const w = getWorker()
  if (!w) return Promise.resolve(printHere(envelope, args))
  const id = nextId++
  return new Promise((resolve) => {
    waiting.set(id, (answer) => {
      if (!('scanned' in answer)) return resolve(answer)
      const { starts, ends, kinds, count } = answer.scanned
      const printed: Printed = { numbered: true, source: envelope, starts, ends, kinds, lineCount: count, width: String(count).length }
      resolve({ printed, data: answer.data })
    })
    w.postMessage({ id, envelope, args } satisfies PrintRequest)
  })
}
