// Key tree benchmark: 1,000,000 keys of realistic shapes, in 200 batches of
// 5,000, through the same path as the page: the batch crosses to the worker
// packed (one string, one transferred buffer), the worker's builder extends
// its tree, the delta crosses to the page (structured clone, arrays
// transferred) and the page's model appends it. Then the page-side costs of
// opening a folder of 500,000 keys and drawing a window of rows.
//
// Run: node bench/tree/tree_bench.mjs   (after `npm ci` in ui/)
// The page's TypeScript modules are bundled first with the rolldown that
// ui/ installs, into a temporary folder.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { seeded } from '../../ui/src/testing/seeded.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const ui = path.resolve(here, '../../ui')
const BATCHES = 200
const BATCH = 5000

async function loadModules() {
  const { rolldown } = await import(pathToFileURL(path.join(ui, 'node_modules/rolldown/dist/index.mjs')).href)
  const out = mkdtempSync(path.join(tmpdir(), 'tree-bench-'))
  try {
    const bundle = await rolldown({
      input: { tree: path.join(here, 'entry.ts') },
      // The page's own import alias: "@/" is ui/src/.
      resolve: { alias: { '@': path.join(ui, 'src') } },
      logLevel: 'silent',
    })
    await bundle.write({ dir: out, format: 'esm', entryFileNames: '[name].mjs' })
    await bundle.close()
    return await import(pathToFileURL(path.join(out, 'tree.mjs')).href)
  } finally {
    rmSync(out, { recursive: true, force: true })
  }
}

// 50 % user:<n>:<field>, 30 % session:<uuid>, 10 % flat keys, 10 %
// cache:<n> beside cache:<n>:meta (a key and a folder of the same name),
// shuffled as SCAN's hash order would.
function makeKeys(total, random) {
  const keys = []
  const fields = ['name', 'email', 'age', 'last_login', 'plan']
  const hex = (n) => Array.from({ length: n }, () => Math.floor(random() * 16).toString(16)).join('')
  for (let i = 0; keys.length < total * 0.5; i++) {
    for (const field of fields.slice(0, 3)) keys.push(`user:${100000 + i}:${field}`)
  }
  while (keys.length < total * 0.8) keys.push(`session:${hex(8)}-${hex(4)}-4${hex(3)}-a${hex(3)}-${hex(12)}`)
  for (let i = 0; keys.length < total * 0.9; i++) keys.push(i % 2 ? `counter_${i}` : `flag-${i}`)
  for (let i = 0; keys.length < total; i++) keys.push(`cache:${i}`, `cache:${i}:meta`)
  keys.length = total
  for (let i = keys.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1))
    ;[keys[i], keys[j]] = [keys[j], keys[i]]
  }
  // Flat strings, as the page's JSON.parse of a reply gives them (built-up
  // strings would make the copy to the worker look far dearer than it is).
  return JSON.parse(JSON.stringify(keys))
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

function time(fn) {
  const start = performance.now()
  const result = fn()
  return [performance.now() - start, result]
}

const { TreeBuilder, KeyTreeModel, createTreeHandler, packKeys } = await loadModules()
// The tests' seeded source, so every run sees the same keys.
const keys = makeKeys(BATCHES * BATCH, seeded(42))

const handle = createTreeHandler() // the worker's side: unpacks the batch, then the builder
const model = new KeyTreeModel()
const pageKeys = [] // the page keeps every key, to send it back exactly
const perBatch = []
const build = []
const cross = []
const apply = []
const started = performance.now()
for (let b = 0; b < BATCHES; b++) {
  const batch = keys.slice(b * BATCH, (b + 1) * BATCH)
  const t0 = performance.now()
  // page → worker: one string and one transferred buffer
  const packed = packKeys(batch)
  const message = { type: 'batch', seq: b, list: 'all', reset: b === 0, ...packed }
  const sent = structuredClone(message, { transfer: [packed.ends.buffer] })
  const t1 = performance.now()
  const answer = handle(sent)
  const t2 = performance.now()
  const received = structuredClone(answer.reply, { transfer: answer.transfer })
  const t3 = performance.now()
  for (const key of batch) pageKeys.push(key)
  model.apply(received.delta)
  const t4 = performance.now()
  build.push(t2 - t1)
  cross.push(t1 - t0 + t3 - t2)
  apply.push(t4 - t3)
  perBatch.push(t4 - t0)
}
const total = (performance.now() - started) / 1000

console.log(`keys=${keys.length} nodes=${model.size} top-level rows=${model.rowCount}`)
console.log(
  `per batch median: build ${median(build).toFixed(2)} ms (worker), clone ${median(cross).toFixed(2)} ms, ` +
    `apply ${median(apply).toFixed(2)} ms (page); slowest batch ${Math.max(...perBatch).toFixed(1)} ms, ` +
    `slowest page step ${Math.max(...apply).toFixed(1)} ms`,
)

// Page side: the user folder (500,000 children) opened, a window of rows
// drawn in its middle, and closed again.
const bigKeys = Array.from({ length: 500_000 }, (_, i) => `big:${i}`)
const bigBuilder = new TreeBuilder()
const bigModel = new KeyTreeModel()
for (let i = 0; i < bigKeys.length; i += BATCH) bigModel.apply(bigBuilder.extend(bigKeys.slice(i, i + BATCH)))
const big = bigModel.childrenOf(0)[0]
const [openMs] = time(() => bigModel.toggle(big))
const [rowsMs, rows] = time(() => bigModel.rows(250_000, 60))
const [closeMs] = time(() => bigModel.toggle(big))
// And in the million-key tree with a thousand folders open.
const folders = model.childrenOf(0).filter((id) => model.isFolder(id))
for (const id of folders) model.toggle(id)
const users = folders.map((id) => model.childrenOf(id)).sort((a, b) => b.length - a.length)[0]
for (let i = 0; i < 1000; i++) model.toggle(users[i * 97])
const [windowMs] = time(() => {
  for (let i = 0; i < 100; i++) model.rows(Math.floor((model.rowCount * i) / 100), 60)
})
console.log(
  `page: open 500,000-key folder ${openMs.toFixed(3)} ms, 60 rows at 250,000 ${rowsMs.toFixed(3)} ms (${rows.length} rows), ` +
    `close ${closeMs.toFixed(3)} ms; 60-row window in ${model.rowCount} rows with 1,000 folders open ${(windowMs / 100).toFixed(3)} ms`,
)
console.log(`heap used ${(process.memoryUsage().heapUsed / 2 ** 20).toFixed(0)} MiB`)
console.log(`tree total=${total.toFixed(2)} s median_batch=${median(perBatch).toFixed(2)} ms`)
