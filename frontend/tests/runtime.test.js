import { afterEach, expect, it } from 'vitest'

// The page's runtime module, as the shell's page finds it: inside WebView2.
afterEach(() => {
  delete window.chrome
  document.body.innerHTML = ''
})

it('talks through the transport it finds and watches the drag region', async () => {
  const posted = []
  let deliver
  window.chrome = {
    webview: {
      postMessage: (text) => posted.push(JSON.parse(text)),
      addEventListener: (type, handler) => type === 'message' && (deliver = handler),
    },
  }
  const runtime = await import('@/shell/runtime')

  const language = runtime.call('GetLanguage')
  deliver({ data: JSON.stringify({ id: posted[0].id, result: 'en' }) })
  await expect(language).resolves.toBe('en')

  const seen = []
  runtime.listen('install:progress', (event) => seen.push(event))
  deliver({ data: '{"event":"install:progress","data":{"progress":10,"err":""}}' })
  runtime.off('install:progress')
  deliver({ data: '{"event":"install:progress","data":{"progress":30,"err":""}}' })
  expect(seen).toEqual([{ name: 'install:progress', data: { progress: 10, err: '' } }])

  document.body.innerHTML = '<div id="strip" style="--lumora-drag: drag"></div>'
  const strip = document.getElementById('strip')
  strip.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, buttons: 1, clientX: 5, clientY: 5, isPrimary: true }))
  strip.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, buttons: 1, clientX: 9, clientY: 5 }))
  runtime.openURL('https://lumora.veltrano.com/agree/user.html')
  runtime.quit()
  await Promise.resolve()
  expect(posted.slice(1)).toEqual([
    { shell: 'drag' },
    { shell: 'openURL', url: 'https://lumora.veltrano.com/agree/user.html' },
    { shell: 'quit' },
  ])
})
