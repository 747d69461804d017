// The key tree's background worker: builds the trees off the page's thread
// (see treeHost.ts for the messages).
import { createTreeHandler, type TreeRequest } from './treeHost'

const handle = createTreeHandler()

self.addEventListener('message', (event: MessageEvent<TreeRequest>) => {
  const answer = handle(event.data)
  self.postMessage(answer.reply, { transfer: answer.transfer })
})
