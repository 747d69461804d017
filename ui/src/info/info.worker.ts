// The status page's background worker: digests the "/info" envelope off the
// page's thread (see infoDigest.ts). One message in, one answer out.
import { digestEnvelope } from './infoDigest'
import type { DigestReply } from './infoDigester'

self.addEventListener('message', (event: MessageEvent<string>) => {
  let reply: DigestReply
  try {
    reply = { ok: true, digest: digestEnvelope(event.data) }
  } catch (err) {
    reply = { ok: false, message: err instanceof Error ? err.message : String(err) }
  }
  const transfer = reply.ok ? [reply.digest.keyspace.starts.buffer, reply.digest.keyspace.ends.buffer] : []
  self.postMessage(reply, { transfer })
})
