// Where the renderer's main thread spent a measured stretch, read through
// the DevTools protocol of the page:
//   profile: JavaScript self time by function, and the commonest call
//            chains of the busiest functions (names are the bundle's
//            minified ones; the chains give file positions);
//   timeline: the main thread's tasks by what starts them (rendering,
//            worker messages, socket messages…), and time per event name
//            on every thread.
export async function startDiagnosis(cdp, { profile, timeline }) {
  const events = []
  if (profile) {
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.setSamplingInterval', { interval: 500 })
    await cdp.send('Profiler.start')
  }
  if (timeline) {
    cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value))
    await cdp.send('Tracing.start', {
      categories: 'devtools.timeline,v8,blink,toplevel,disabled-by-default-devtools.timeline',
      transferMode: 'ReportEvents',
    })
  }
  return {
    async report() {
      if (timeline) {
        const ended = new Promise((r) => cdp.once('Tracing.tracingComplete', r))
        await cdp.send('Tracing.end')
        await ended
        reportTimeline(events)
      }
      if (profile) reportProfile((await cdp.send('Profiler.stop')).profile)
    },
  }
}

const ms = (x) => `${x.toFixed(0).padStart(7)} ms`

function top(map, n) {
  return [...map].sort((a, b) => b[1] - a[1]).slice(0, n)
}

function add(map, key, value) {
  map.set(key, (map.get(key) ?? 0) + value)
}

function reportTimeline(events) {
  const threads = new Map()
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args.name)
  const complete = events.filter((e) => e.ph === 'X' && e.dur)
  const byName = new Map()
  for (const e of complete) add(byName, `${threads.get(`${e.pid}:${e.tid}`) ?? '?'} ${e.name}`, e.dur / 1000)
  console.log('time by event (nested events count in their parents too):')
  for (const [key, t] of top(byName, 25)) console.log(`${ms(t)}  ${key}`)

  const main = complete
    .filter((e) => threads.get(`${e.pid}:${e.tid}`) === 'CrRendererMain')
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur)
  const tasks = new Map()
  let task = null
  let named = false
  for (const e of main) {
    if (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask') {
      if (!task || e.ts >= task.ts + task.dur) {
        task = e
        named = false
      }
    } else if (task && !named && e.ts < task.ts + task.dur) {
      named = true
      add(tasks, e.name + (e.args?.data?.functionName ? `(${e.args.data.functionName})` : ''), task.dur / 1000)
    }
  }
  console.log("the renderer main thread's tasks, by their first event:")
  for (const [what, t] of top(tasks, 12)) console.log(`${ms(t)}  ${what}`)

  // The longest tasks, each with the events inside it that took longest:
  // what a long task is made of.
  const runs = main.filter((e) => e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask')
  const longest = [...runs].sort((a, b) => b.dur - a.dur).filter((e, i, all) => i === 0 || e.ts !== all[i - 1].ts).slice(0, 5)
  console.log("the renderer main thread's longest tasks:")
  for (const t of longest) {
    const inside = main.filter((e) => e !== t && e.ts >= t.ts && e.ts + e.dur <= t.ts + t.dur && e.dur >= 2000 && !runs.includes(e))
    const parts = inside
      .sort((a, b) => b.dur - a.dur)
      .slice(0, 6)
      .map((e) => `${e.name}${e.args?.data?.functionName ? `(${e.args.data.functionName})` : ''} ${(e.dur / 1000).toFixed(0)}`)
    console.log(`${ms(t.dur / 1000)}  ${parts.join(', ')}`)
  }
}

function reportProfile(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const parentOf = new Map()
  for (const n of profile.nodes) for (const c of n.children ?? []) parentOf.set(c, n.id)
  const self = new Map()
  const chains = new Map()
  const label = (f) => `${f.functionName || '(anonymous)'}@${f.lineNumber}:${f.columnNumber}`
  profile.samples.forEach((id, i) => {
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000
    const frame = byId.get(id).callFrame
    add(self, `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber}`, dt)
    const names = []
    for (let n = id; n !== undefined && names.length < 7; n = parentOf.get(n)) names.push(label(byId.get(n).callFrame))
    if (!names[0].startsWith('(')) add(chains, names.join(' < '), dt)
  })
  console.log('main thread self time by function:')
  for (const [name, t] of top(self, 20)) console.log(`${ms(t)}  ${name}`)
  console.log('busiest call chains:')
  for (const [chain, t] of top(chains, 12)) console.log(`${ms(t)}  ${chain}`)

  // Stretches of samples with no idle one between them (the long tasks, as
  // the sampler saw them), longest first, with what ran most in each.
  const idle = new Set(profile.nodes.filter((n) => n.callFrame.functionName === '(idle)').map((n) => n.id))
  const stretches = []
  let current = null
  profile.samples.forEach((id, i) => {
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000
    if (idle.has(id)) {
      current = null
      return
    }
    if (current === null) stretches.push((current = { ms: 0, self: new Map() }))
    current.ms += dt
    const frame = byId.get(id).callFrame
    add(current.self, `${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber}:${frame.columnNumber}`, dt)
  })
  console.log('longest busy stretches of the main thread:')
  for (const s of stretches.sort((a, b) => b.ms - a.ms).slice(0, 4)) {
    console.log(`${ms(s.ms)}  ${top(s.self, 5).map(([name, t]) => `${name} ${t.toFixed(0)}`).join(', ')}`)
  }
}
