// @ts-check
// The host document of `keyvale --serve`. It plays the desktop window: the
// core's web views become iframes named by their label, each loading the
// page at /index.html?label=L&token=T#<route>, and only the one in front is
// shown. The core sends the whole view list over /host after every change,
// so this document only reconciles: create what is new, remove what is gone,
// show the front one. It also reports the page loads of "main" and the
// viewport size, and opens external links in this browser.

const token = new URLSearchParams(window.location.search).get('token') ?? ''
const viewsBox = /** @type {HTMLElement} */ (document.getElementById('views'))
const notice = /** @type {HTMLElement} */ (document.getElementById('notice'))

/** @type {Map<string, HTMLIFrameElement>} */
const frames = new Map()
let lastRaised = -1

/** @param {string} text */
function showNotice(text) {
  notice.textContent = text
  notice.hidden = false
}

/**
 * The page's address for a view: the route is the fragment of the address
 * the core gave; the label and the token travel in the query.
 * @param {string} label
 * @param {string} address
 */
function frameAddress(label, address) {
  const hash = address.indexOf('#')
  const fragment = hash >= 0 ? address.slice(hash) : '#/'
  return `/index.html?label=${encodeURIComponent(label)}&token=${encodeURIComponent(token)}${fragment}`
}

/**
 * @param {WebSocket} socket
 * @param {string} label
 * @param {string} address
 */
function createFrame(socket, label, address) {
  const frame = document.createElement('iframe')
  frame.name = label
  frame.title = label
  frame.dataset.label = label
  frame.addEventListener('load', () => {
    if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify({ kind: 'loaded', label }))
  })
  frame.src = frameAddress(label, address)
  viewsBox.appendChild(frame)
  frames.set(label, frame)
  return frame
}

/**
 * The core's whole view list, sent after every change: `raised` counts the
 * times a view was brought to the front, so a new value asks for focus.
 * @typedef {{ label: string, address: string, visible: boolean }} HostView
 * @typedef {{ kind: 'views', views: HostView[], front: string | null, raised: number }} ViewsMessage
 */

/**
 * @param {WebSocket} socket
 * @param {ViewsMessage} msg
 */
function applyViews(socket, msg) {
  const wanted = new Set(msg.views.map((v) => v.label))
  for (const [label, frame] of frames) {
    if (!wanted.has(label)) {
      frame.remove()
      frames.delete(label)
    }
  }
  for (const view of msg.views) {
    if (!frames.has(view.label)) createFrame(socket, view.label, view.address)
  }
  for (const [label, frame] of frames) frame.classList.toggle('behind', label !== msg.front)
  if (msg.front !== null && msg.raised !== lastRaised) {
    const frame = frames.get(msg.front)
    frame?.focus()
    frame?.contentWindow?.focus()
  }
  lastRaised = msg.raised
}

/** @param {string} address */
function openExternal(address) {
  if (/^(https?:|mailto:|tel:)/i.test(address)) window.open(address, '_blank', 'noopener,noreferrer')
}

/** @param {WebSocket} socket */
function reportSize(socket) {
  if (socket.readyState !== WebSocket.OPEN) return
  socket.send(JSON.stringify({ kind: 'size', width: window.innerWidth, height: window.innerHeight }))
}

function connect() {
  const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:'
  const socket = new WebSocket(`${scheme}//${window.location.host}/host?token=${encodeURIComponent(token)}`)
  let opened = false
  socket.addEventListener('open', () => {
    opened = true
    reportSize(socket)
  })
  socket.addEventListener('message', (m) => {
    /** @type {{ kind?: unknown, address?: unknown }} */
    let msg
    try {
      msg = JSON.parse(String(m.data))
    } catch {
      return
    }
    // The core is trusted to send a whole view list with this kind.
    if (msg.kind === 'views') applyViews(socket, /** @type {ViewsMessage} */ (msg))
    else if (msg.kind === 'open' && typeof msg.address === 'string') openExternal(msg.address)
  })
  socket.addEventListener('close', () => {
    if (opened) showNotice('Keyvale has stopped. Start it again and open the address it prints.')
    else
      showNotice(
        'Keyvale refused this page. Open the address that keyvale --serve printed, token included.',
      )
  })
  window.addEventListener('resize', () => reportSize(socket))
}

connect()
