// The page's end of the tree worker: one promise per batch, settled by the
// worker's answer to that batch.
import type { ExactValue } from '@/app/exact'
import type { TreeDelta } from './treeBuilder'
import { createTreeHandler, packKeys, type TreeReply, type TreeRequest } from './treeHost'

// A channel to something that answers tree messages: the real worker, or the
// same handler run on this thread (tests, and pages without workers).
export interface TreePort {
  post(message: TreeRequest): void
  // `fail`: the other end is gone (a worker that failed to load or threw);
  // nothing more will be answered.
  listen(handler: (reply: TreeReply) => void, fail: (message: string) => void): void
  close(): void
}

export function createWorkerPort(): TreePort {
  const worker = new Worker(new URL('./keyTree.worker.ts', import.meta.url), { type: 'module' })
  return {
    post: (message) => worker.postMessage(message, [message.ends.buffer]),
    listen: (handler, fail) => {
      worker.addEventListener('message', (event: MessageEvent<TreeReply>) => handler(event.data))
      worker.addEventListener('messageerror', () => fail('the key tree worker sent an unreadable answer'))
      worker.addEventListener('error', (event: ErrorEvent) => {
        event.preventDefault()
        fail(event.message || 'the key tree worker failed')
      })
    },
    close: () => worker.terminate(),
  }
}

// Runs the handler on this thread, answering asynchronously like a worker.
export function createLocalPort(): TreePort {
  const handle = createTreeHandler()
  let listener: ((reply: TreeReply) => void) | undefined
  let closed = false
  return {
    post: (message) => {
      const answer = handle(message)
      setTimeout(() => {
        if (!closed) listener?.(answer.reply)
      }, 0)
    },
    listen: (handler) => {
      listener = handler
    },
    close: () => {
      closed = true
    },
  }
}

export class TreeClient {
  private seq = 0
  private readonly pending = new Map<number, { resolve: (delta: TreeDelta) => void; reject: (err: Error) => void }>()
  private failure: string | undefined

  constructor(private readonly port: TreePort) {
    port.listen(
      (reply) => this.settle(reply),
      (message) => this.fail(message),
    )
  }

  // Sends one batch for a tree; resolves with the nodes it added.
  send(list: string, reset: boolean, keys: ExactValue[]): Promise<TreeDelta> {
    if (this.failure !== undefined) return Promise.reject(new Error(this.failure))
    const seq = ++this.seq
    return new Promise<TreeDelta>((resolve, reject) => {
      this.pending.set(seq, { resolve, reject })
      this.port.post({ type: 'batch', seq, list, reset, ...packKeys(keys) })
    })
  }

  close(): void {
    if (this.failure !== undefined) return
    this.port.close()
    this.fail('the key tree worker is closed')
  }

  private fail(message: string): void {
    this.failure ??= message
    for (const { reject } of this.pending.values()) reject(new Error(message))
    this.pending.clear()
  }

  private settle(reply: TreeReply): void {
    const waiter = this.pending.get(reply.seq)
    if (waiter === undefined) return
    this.pending.delete(reply.seq)
    if (reply.type === 'delta') waiter.resolve(reply.delta)
    else waiter.reject(new Error(reply.message))
  }
}
