// What the Load all benchmarks share: the keys they fill, the raw SCAN loop
// they are measured against, and the marks the page sets when the load
// starts and when its count reads every key.
import { seeded } from '../../ui/src/testing/seeded.mjs'

// 50 % user:<n>:<field>, 30 % session:<uuid>, 10 % flat names, 10 %
// cache:<n> beside cache:<n>:meta, the same keys in every run.
export function* benchKeys(total) {
  const random = seeded(7)
  const hex = (n) => {
    let s = ''
    for (let i = 0; i < n; i++) s += Math.floor(random() * 16).toString(16)
    return s
  }
  const fields = ['name', 'email', 'age']
  for (let n = 0; n < total; n++) {
    const share = n / total
    if (share < 0.5) yield `user:${100000 + Math.floor(n / 3)}:${fields[n % 3]}`
    else if (share < 0.8) yield `session:${hex(8)}-${hex(4)}-4${hex(3)}-a${hex(3)}-${hex(12)}-${n}`
    else if (share < 0.9) yield n % 2 ? `counter_${n}` : `flag-${n}`
    else yield n % 2 ? `cache:${n >> 1}` : `cache:${n >> 1}:meta`
  }
}

// SCAN from cursor 0 to the end, one batch after another: the floor for
// walking a server's keyspace over one connection.
export async function scanLoop(client) {
  const start = performance.now()
  let cursor = '0'
  let keys = 0
  do {
    const [next, batch] = await client.call('scan', cursor, 'MATCH', '*', 'COUNT', '5000')
    cursor = next.toString()
    keys += batch.length
  } while (cursor !== '0')
  return { ms: performance.now() - start, keys }
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

// In the tab's frame: the moment the load starts (the click on Load all, or
// on the confirmation when the database is large enough to ask), and the
// first change that makes the count read `total` keys; read back with
// `loadAllMarks`.
export function markLoadAll(tab, total) {
  return tab.evaluate((total) => {
    const w = window
    w.__bench = { start: 0, done: 0 }
    const now = () => performance.timeOrigin + performance.now()
    document.addEventListener(
      'click',
      (e) => {
        if (!(e.target instanceof Element)) return
        if (e.target.closest('[data-action=load-all]')) w.__bench.start = now()
        if (e.target.closest('.n-dialog__action')) w.__bench.start = now()
      },
      true,
    )
    const root = document.querySelector('[data-view=key-tree]')
    const check = () => {
      const field = root.querySelector('[data-field=progress], [data-field=loaded]')
      const first = field?.textContent.match(/\d[\d,.\s\u00a0]*/)
      const n = first ? Number(first[0].replace(/[^\d]/g, '')) : 0
      if (w.__bench.start !== 0 && w.__bench.done === 0 && n >= total) w.__bench.done = now()
    }
    new MutationObserver(check).observe(root, { subtree: true, childList: true, characterData: true })
  }, total)
}

export function loadAllMarks(tab) {
  return tab.evaluate(() => window.__bench)
}
