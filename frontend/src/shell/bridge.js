// The page's side of the bridge to the installer's backend: calls answered by
// id, backend events handed to listeners, shell commands, the window-drag
// region, and the three transports the shell may offer. The messages are
// described in shell/bridge_protocol.md. runtime.js builds the one instance
// the page uses; the factories here take their window and transport as
// arguments so they can be exercised with fakes.

// The style property that marks the window-drag region: "drag" on a handle,
// "no-drag" on a descendant (or an element over it) that stays clickable.
export const DRAG_PROPERTY = '--lumora-drag'

// A transport: { send(text) → undefined | Promise, onMessage(handler) } where
// handler takes each message from the backend as JSON text (or as an already
// decoded object). A promise from send that rejects means the message never
// reached the backend.
export function createRuntime(transport, log = globalThis.console) {
  let nextId = 1
  const pending = new Map()
  const listeners = new Map()

  function dispatch(name, data) {
    const callbacks = listeners.get(name)
    if (!callbacks) return
    // A callback may add or remove listeners; this event goes to the ones
    // registered when it arrived.
    for (const callback of [...callbacks]) {
      try {
        callback({ name, data })
      } catch (err) {
        log.error(`lumora: listener for "${name}" failed:`, err)
      }
    }
  }

  function receive(message) {
    let msg = message
    if (typeof msg === 'string') {
      try {
        msg = JSON.parse(msg)
      } catch {
        log.error('lumora: unreadable message from the backend:', message)
        return
      }
    }
    if (msg === null || typeof msg !== 'object') return
    if (typeof msg.event === 'string') {
      dispatch(msg.event, msg.data)
      return
    }
    const waiting = pending.get(msg.id)
    if (!waiting) return
    pending.delete(msg.id)
    if ('error' in msg) waiting.reject(new Error(String(msg.error)))
    else waiting.resolve(msg.result)
  }

  function post(message) {
    // Both a throwing send and a rejected one end up as a rejected promise.
    return new Promise((resolve) => resolve(transport.send(JSON.stringify(message))))
  }

  function command(message) {
    post(message).catch((err) => log.error(`lumora: shell command "${message.shell}" failed:`, err))
  }

  transport.onMessage(receive)

  return {
    call(method, ...args) {
      const id = nextId++
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject })
        post({ id, method, args }).catch((err) => {
          if (pending.delete(id)) reject(err instanceof Error ? err : new Error(String(err)))
        })
      })
    },
    listen(name, callback) {
      if (!listeners.has(name)) listeners.set(name, [])
      listeners.get(name).push(callback)
    },
    off(name) {
      listeners.delete(name)
    },
    quit() {
      command({ shell: 'quit' })
    },
    openURL(address) {
      command({ shell: 'openURL', url: String(address) })
    },
    drag() {
      command({ shell: 'drag' })
    },
    // Feeds one message from the backend in, as a transport does.
    receive,
  }
}

// Microsoft Edge WebView2: window.chrome.webview.
export function webView2Transport(webview) {
  return {
    send(text) {
      webview.postMessage(text)
    },
    onMessage(handler) {
      webview.addEventListener('message', (event) => handler(event.data))
    },
  }
}

// WebKitGTK: a script message handler named "lumora" and a global function
// the shell calls with each message.
export function webKitTransport(win) {
  return {
    send(text) {
      win.webkit.messageHandlers.lumora.postMessage(text)
    },
    onMessage(handler) {
      win.__lumoraReceive = (text) => handler(text)
    },
  }
}

// The loopback HTTP host: calls and commands are POSTed to /bridge with the
// page address's token, a call's reply is the response body, and events come
// as a server-sent event stream. Messages wait until the stream has
// connected (or failed to), so no event of a call can come before the stream.
export function httpTransport(win) {
  const token = new URL(win.location.href).searchParams.get('token') ?? ''
  let handler = () => {}
  const events = new win.EventSource(`/events?token=${encodeURIComponent(token)}`)
  events.addEventListener('message', (event) => handler(event.data))
  const connected = new Promise((resolve) => {
    events.addEventListener('open', resolve, { once: true })
    events.addEventListener('error', resolve, { once: true })
  })
  return {
    async send(text) {
      await connected
      const response = await win.fetch('/bridge', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Lumora-Token': token },
        body: text,
      })
      if (!response.ok) throw new Error(`bridge request failed: HTTP ${response.status}`)
      const body = await response.text()
      if (body.trim() !== '') handler(body)
    },
    onMessage(next) {
      handler = next
    },
  }
}

export function detectTransport(win) {
  if (win.chrome?.webview) return webView2Transport(win.chrome.webview)
  if (win.webkit?.messageHandlers?.lumora) return webKitTransport(win)
  return httpTransport(win)
}

// Makes elements whose DRAG_PROPERTY computes to "drag" move the window: a
// primary-button press inside one, followed by a move of the pointer, sends
// one drag request; a press without movement stays a click. The property is
// inherited, so a press on a descendant counts unless it says "no-drag".
export function watchDragRegions(win, startDrag) {
  let press = null

  // The nearest element from the target outwards that says "drag" or
  // "no-drag" decides. (The property inherits, so in a browser the target's
  // own value already tells; walking up also covers a registration of the
  // property that does not inherit.)
  function dragValue(target) {
    for (let el = target; el && el.nodeType === 1; el = el.parentElement) {
      const value = win.getComputedStyle(el).getPropertyValue(DRAG_PROPERTY).trim()
      if (value === 'drag' || value === 'no-drag') return value
    }
    return ''
  }

  function isHandle(target, x, y) {
    if (!target || target.nodeType !== 1 || dragValue(target) !== 'drag') return false
    // A press on a scroll bar of a scrolling handle is not inside its content box.
    const scrolls = target.scrollHeight > target.clientHeight || target.scrollWidth > target.clientWidth
    return !scrolls || (x <= target.clientWidth && y <= target.clientHeight)
  }

  function onDown(event) {
    press = null
    if (event.button !== 0 || event.isPrimary === false) return
    if (!isHandle(event.target, event.offsetX, event.offsetY)) return
    press = { clientX: event.clientX, clientY: event.clientY, sent: false }
  }

  function onMove(event) {
    if (!press || press.sent) return
    if ((event.buttons & 1) === 0) {
      press = null
      return
    }
    if (event.clientX === press.clientX && event.clientY === press.clientY) return
    press.sent = true
    startDrag()
  }

  function onUp() {
    press = null
  }

  win.addEventListener('pointerdown', onDown, true)
  win.addEventListener('pointermove', onMove, true)
  win.addEventListener('pointerup', onUp, true)
  win.addEventListener('pointercancel', onUp, true)
  return () => {
    win.removeEventListener('pointerdown', onDown, true)
    win.removeEventListener('pointermove', onMove, true)
    win.removeEventListener('pointerup', onUp, true)
    win.removeEventListener('pointercancel', onUp, true)
  }
}
