// Digests an "/info" envelope in a worker of its own, started for the one
// reply and ended with it; where workers can't run (tests), on this thread.
import { digestEnvelope, type InfoDigest } from './infoDigest'

export type DigestReply = { ok: true; digest: InfoDigest } | { ok: false; message: string }

export type InfoDigester = (envelope: string) => Promise<InfoDigest>

export const digestHere: InfoDigester = async (envelope) => digestEnvelope(envelope)

export const digestInWorker: InfoDigester = (envelope) => {
  if (typeof Worker === 'undefined') return digestHere(envelope)
  const worker = new Worker(new URL('./info.worker.ts', import.meta.url), { type: 'module' })
  return new Promise<InfoDigest>((resolve, reject) => {
    worker.addEventListener('message', (event: MessageEvent<DigestReply>) => {
      worker.terminate()
      if (event.data.ok) resolve(event.data.digest)
      else reject(new Error(event.data.message))
    })
    worker.addEventListener('error', (event: ErrorEvent) => {
      event.preventDefault()
      worker.terminate()
      reject(new Error(event.message || 'the status worker failed'))
    })
    worker.postMessage(envelope)
  })
}
