import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  createRuntime,
  detectTransport,
  httpTransport,
  watchDragRegions,
} from '@/shell/bridge'

// A transport that records what the page sends and lets the test answer.
function fakeTransport() {
  const sent = []
  let handler
  return {
    sent,
    messages: () => sent.map((text) => JSON.parse(text)),
    send: vi.fn((text) => {
      sent.push(text)
    }),
    onMessage(next) {
      handler = next
    },
    deliver(message) {
      handler(typeof message === 'string' ? message : JSON.stringify(message))
    },
  }
}

function fakeLog() {
  return { error: vi.fn() }
}

describe('calls', () => {
  it('sends the method and its arguments with a fresh id', () => {
    const transport = fakeTransport()
    const runtime = createRuntime(transport, fakeLog())
    runtime.call('StartInstall', { InstallPath: 'D:\\Apps\\Lumora', AutoStart: false, CreateShortcut: true })
    runtime.call('GetLanguage')
    const [first, second] = transport.messages()
    expect(first).toEqual({
      id: first.id,
      method: 'StartInstall',
      args: [{ InstallPath: 'D:\\Apps\\Lumora', AutoStart: false, CreateShortcut: true }],
    })
    expect(second).toEqual({ id: second.id, method: 'GetLanguage', args: [] })
    expect(second.id).not.toBe(first.id)
  })

  it('settles each call with its own reply, whatever the order of the replies', async () => {
    const transport = fakeTransport()
    const runtime = createRuntime(transport, fakeLog())
    const language = runtime.call('GetLanguage')
    const folder = runtime.call('SelectInstallDir')
    const install = runtime.call('StartInstall', {})
    const [a, b, c] = transport.messages().map((m) => m.id)
    transport.deliver({ id: c, result: {} })
    transport.deliver({ id: b, error: 'cancelled by user' })
    transport.deliver({ id: a, result: 'en' })
    await expect(language).resolves.toBe('en')
    await expect(folder).rejects.toThrow(new Error('cancelled by user'))
    await expect(install).resolves.toEqual({})
  })

  it('takes replies that arrive already decoded, and ignores replies nobody waits for', async () => {
    const transport = fakeTransport()
    const log = fakeLog()
    const runtime = createRuntime(transport, log)
    const path = runtime.call('GetBestInstallPath')
    const [{ id }] = transport.messages()
    transport.deliver({ id: id + 100, result: 'stray' })
    transport.deliver('not json at all')
    expect(log.error).toHaveBeenCalledWith('lumora: unreadable message from the backend:', 'not json at all')
    // a transport may hand over an already decoded message
    runtime.receive({ id, result: 'C:\\Program Files\\Lumora' })
    await expect(path).resolves.toBe('C:\\Program Files\\Lumora')
    // a second reply for the same id changes nothing
    runtime.receive({ id, error: 'late' })
  })

  it.each([
    ['throws', () => {
      throw new Error('host gone')
    }],
    ['rejects', () => Promise.reject(new Error('host gone'))],
  ])('fails the call when sending %s', async (_, send) => {
    const runtime = createRuntime({ send, onMessage() {} }, fakeLog())
    await expect(runtime.call('LaunchApp')).rejects.toThrow('host gone')
  })
})

describe('events', () => {
  it('hands each event to every listener of its name, in the order they were added', () => {
    const transport = fakeTransport()
    const runtime = createRuntime(transport, fakeLog())
    const seen = []
    runtime.listen('install:progress', (event) => seen.push(['first', event]))
    runtime.listen('install:progress', (event) => seen.push(['second', event]))
    runtime.listen('other', (event) => seen.push(['other', event]))
    transport.deliver({ event: 'install:progress', data: { progress: 40, err: '' } })
    expect(seen).toEqual([
      ['first', { name: 'install:progress', data: { progress: 40, err: '' } }],
      ['second', { name: 'install:progress', data: { progress: 40, err: '' } }],
    ])
  })

  it('logs a throwing listener and goes on with the others', () => {
    const transport = fakeTransport()
    const log = fakeLog()
    const runtime = createRuntime(transport, log)
    const failure = new Error('boom')
    const after = vi.fn()
    runtime.listen('install:progress', () => {
      throw failure
    })
    runtime.listen('install:progress', after)
    transport.deliver({ event: 'install:progress', data: { progress: 10, err: '' } })
    expect(log.error).toHaveBeenCalledWith('lumora: listener for "install:progress" failed:', failure)
    expect(after).toHaveBeenCalledOnce()
  })

  it('drops events nobody listens to, and off removes every listener of a name', () => {
    const transport = fakeTransport()
    const runtime = createRuntime(transport, fakeLog())
    const seen = vi.fn()
    transport.deliver({ event: 'install:progress', data: { progress: 10, err: '' } })
    runtime.listen('install:progress', seen)
    expect(seen).not.toHaveBeenCalled()
    runtime.listen('install:progress', seen)
    runtime.off('install:progress')
    transport.deliver({ event: 'install:progress', data: { progress: 30, err: '' } })
    expect(seen).not.toHaveBeenCalled()
  })
})

describe('shell commands', () => {
  it('sends quit, openURL and drag as the host expects them', () => {
    const transport = fakeTransport()
    const runtime = createRuntime(transport, fakeLog())
    runtime.quit()
    runtime.openURL('https://lumora.veltrano.com/agree/user.html')
    runtime.drag()
    expect(transport.messages()).toEqual([
      { shell: 'quit' },
      { shell: 'openURL', url: 'https://lumora.veltrano.com/agree/user.html' },
      { shell: 'drag' },
    ])
  })

  it('logs a command that could not be sent instead of throwing', async () => {
    const log = fakeLog()
    const runtime = createRuntime({ send: () => Promise.reject(new Error('refused')), onMessage() {} }, log)
    expect(() => runtime.quit()).not.toThrow()
    await vi.waitFor(() => expect(log.error).toHaveBeenCalledWith('lumora: shell command "quit" failed:', expect.any(Error)))
  })
})

describe('transports', () => {
  it('uses WebView2 when the page runs in it, with texts or objects as replies', async () => {
    let onMessage
    const webview = {
      postMessage: vi.fn(),
      addEventListener: vi.fn((type, handler) => type === 'message' && (onMessage = handler)),
    }
    const runtime = createRuntime(detectTransport({ chrome: { webview } }), fakeLog())
    const first = runtime.call('GetLanguage')
    const second = runtime.call('GetBestInstallPath')
    const [a, b] = webview.postMessage.mock.calls.map(([text]) => JSON.parse(text).id)
    onMessage({ data: JSON.stringify({ id: a, result: 'tw' }) })
    onMessage({ data: { id: b, result: 'D:\\Lumora' } })
    await expect(first).resolves.toBe('tw')
    await expect(second).resolves.toBe('D:\\Lumora')
  })

  it('uses WebKitGTK when its message handler is there, with replies through __lumoraReceive', async () => {
    const win = { webkit: { messageHandlers: { lumora: { postMessage: vi.fn() } } } }
    const runtime = createRuntime(detectTransport(win), fakeLog())
    const seen = vi.fn()
    runtime.listen('install:progress', seen)
    const call = runtime.call('SetLanguage', 'en')
    const [text] = win.webkit.messageHandlers.lumora.postMessage.mock.calls[0]
    const { id, method, args } = JSON.parse(text)
    expect([method, args]).toEqual(['SetLanguage', ['en']])
    win.__lumoraReceive(JSON.stringify({ id, result: {} }))
    win.__lumoraReceive('{"event":"install:progress","data":{"progress":0,"err":"killError"}}')
    await expect(call).resolves.toEqual({})
    expect(seen).toHaveBeenCalledWith({ name: 'install:progress', data: { progress: 0, err: 'killError' } })
  })

  describe('loopback HTTP', () => {
    // A window with the host's address, fetch and a controllable event stream.
    function fakeWindow({ href = 'http://127.0.0.1:4321/?token=s3cr%2Bt#/', respond } = {}) {
      const streams = []
      class FakeEventSource {
        constructor(url) {
          this.url = url
          this.listeners = {}
          streams.push(this)
        }
        addEventListener(type, handler) {
          ;(this.listeners[type] ??= []).push(handler)
        }
        fire(type, event = {}) {
          for (const handler of this.listeners[type] ?? []) handler(event)
        }
      }
      const fetch = vi.fn(async (url, init) => respond(url, init))
      return { location: { href }, EventSource: FakeEventSource, fetch, streams }
    }

    const reply = (body, status = 200) => ({ ok: status < 300, status, text: async () => body })

    it('posts calls with the page token and reads the reply from the response', async () => {
      const win = fakeWindow({
        respond: (url, init) => reply(JSON.stringify({ id: JSON.parse(init.body).id, result: 'zh' })),
      })
      const runtime = createRuntime(httpTransport(win), fakeLog())
      expect(win.streams[0].url).toBe('/events?token=s3cr%2Bt')
      const language = runtime.call('GetLanguage')
      win.streams[0].fire('open')
      await expect(language).resolves.toBe('zh')
      const [url, init] = win.fetch.mock.calls[0]
      expect(url).toBe('/bridge')
      expect(init.method).toBe('POST')
      expect(init.headers['X-Lumora-Token']).toBe('s3cr+t')
      expect(JSON.parse(init.body)).toMatchObject({ method: 'GetLanguage', args: [] })
    })

    it('sends nothing before the event stream has connected or failed', async () => {
      const win = fakeWindow({ respond: () => reply('') })
      const runtime = createRuntime(httpTransport(win), fakeLog())
      runtime.quit()
      await new Promise((resolve) => setTimeout(resolve, 10))
      expect(win.fetch).not.toHaveBeenCalled()
      win.streams[0].fire('error')
      await vi.waitFor(() => expect(win.fetch).toHaveBeenCalledOnce())
      expect(JSON.parse(win.fetch.mock.calls[0][1].body)).toEqual({ shell: 'quit' })
    })

    it('delivers the stream messages as events', () => {
      const win = fakeWindow({ respond: () => reply('') })
      const runtime = createRuntime(httpTransport(win), fakeLog())
      const seen = vi.fn()
      runtime.listen('install:progress', seen)
      win.streams[0].fire('message', { data: '{"event":"install:progress","data":{"progress":100,"err":""}}' })
      expect(seen).toHaveBeenCalledWith({ name: 'install:progress', data: { progress: 100, err: '' } })
    })

    it('fails a call the host refuses', async () => {
      const win = fakeWindow({ href: 'http://127.0.0.1:4321/', respond: () => reply('forbidden', 403) })
      const runtime = createRuntime(httpTransport(win), fakeLog())
      win.streams[0].fire('open')
      await expect(runtime.call('GetLanguage')).rejects.toThrow('bridge request failed: HTTP 403')
      expect(win.fetch.mock.calls[0][1].headers['X-Lumora-Token']).toBe('')
    })
  })
})

describe('drag region', () => {
  let stop
  afterEach(() => {
    stop?.()
    document.head.innerHTML = ''
    document.body.innerHTML = ''
  })

  function setUp() {
    document.head.innerHTML =
      '<style>.strip { --lumora-drag: drag } .close { --lumora-drag: no-drag }</style>'
    document.body.innerHTML = `
      <div class="card">
        <img class="close" id="close">
        <div class="strip" id="strip"><span id="inside"></span><b class="close" id="exempt"><i id="deep"></i></b></div>
        <div id="content"></div>
      </div>`
    const startDrag = vi.fn()
    stop = watchDragRegions(window, startDrag)
    return startDrag
  }

  function press(id, { button = 0, x = 10, y = 10 } = {}) {
    const target = document.getElementById(id)
    target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button, buttons: 1 << button, clientX: x, clientY: y, isPrimary: true }))
  }
  function move(x, y, buttons = 1) {
    window.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, buttons, clientX: x, clientY: y }))
  }
  function release() {
    window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0 }))
  }

  it.each([
    ['the strip itself', 'strip', 1],
    ['a child of the strip', 'inside', 1],
    ['an exempt child of the strip', 'exempt', 0],
    ['inside an exempt child', 'deep', 0],
    ['the close image over the strip', 'close', 0],
    ['the content', 'content', 0],
  ])('a press and a move on %s (#%s) sends %d drag requests', (_, id, count) => {
    const startDrag = setUp()
    press(id)
    move(14, 12)
    expect(startDrag).toHaveBeenCalledTimes(count)
  })

  it('asks once per press, only after the pointer has moved', () => {
    const startDrag = setUp()
    press('strip')
    move(10, 10)
    expect(startDrag).not.toHaveBeenCalled()
    move(11, 10)
    move(30, 40)
    expect(startDrag).toHaveBeenCalledOnce()
    release()
    move(50, 50, 0)
    press('strip', { x: 50, y: 50 })
    move(60, 50)
    expect(startDrag).toHaveBeenCalledTimes(2)
  })

  it('leaves a click alone, and ignores other buttons and moves without a press', () => {
    const startDrag = setUp()
    press('strip')
    release()
    move(40, 40)
    press('strip', { button: 2 })
    move(50, 50, 2)
    move(60, 60)
    expect(startDrag).not.toHaveBeenCalled()
  })
})
