import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { bus } from '@/bus'
import { currentLanguage, i18n } from '@/i18n'
import { lastFailure, resetInstallState } from '@/install-state'
import { call, listen, off, openURL } from '@/shell/runtime'
import { showError, showWarning } from '@/toast'
import { answerCalls, deferred, mountRoute, progressEvent } from './support.js'

vi.mock('@/shell/runtime', () => ({ call: vi.fn(), listen: vi.fn(), off: vi.fn(), quit: vi.fn(), openURL: vi.fn() }))
vi.mock('@/toast', () => ({ showError: vi.fn(), showWarning: vi.fn(), toasterSettings: {} }))

let wrapper
let router
let showClose

beforeEach(() => {
  i18n.global.locale.value = 'zh'
  currentLanguage.value = 'zh'
  resetInstallState()
  showClose = []
  const emit = bus.emit
  vi.spyOn(bus, 'emit').mockImplementation((name, payload) => {
    if (name === 'showClose') showClose.push(payload)
    emit(name, payload)
  })
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
})

async function open(methods = { GetBestInstallPath: () => 'D:\\Apps\\Lumora' }) {
  answerCalls(methods)
  ;({ wrapper, router } = await mountRoute('/'))
}

const pathField = () => wrapper.find('.path-input')
const quickInstallButton = () => wrapper.find('.install-section > button')
const optionRow = (n) => wrapper.findAll('.option-item')[n]
const tickImage = (n) => optionRow(n).find('img').attributes('src')
const tickBox = (n) => optionRow(n).find('input[type="checkbox"]').element
const progressbar = () => wrapper.find('[role="progressbar"]')
const bar = () => wrapper.find('[role="progressbar"] > *')
const startCalls = () => vi.mocked(call).mock.calls.filter(([method]) => method === 'StartInstall')

async function press(element) {
  await element.trigger('click')
  await flushPromises()
}

describe('the form', () => {
  it('publishes showClose on creation, prefills the backend folder and listens for progress', async () => {
    await open()
    expect(showClose).toEqual([true])
    expect(call).toHaveBeenCalledWith('GetBestInstallPath')
    expect(pathField().element.value).toBe('D:\\Apps\\Lumora')
    expect(listen).toHaveBeenCalledWith('install:progress', expect.any(Function))
    expect(wrapper.find('.loading-section').exists()).toBe(false)
  })

  it('keeps the initial folder when the backend cannot say', async () => {
    await open({ GetBestInstallPath: () => Promise.reject(new Error('no answer')) })
    expect(pathField().element.value).toBe('C:\\Program Files\\Lumora')
  })

  it('replaces what the user typed meanwhile with the late default folder', async () => {
    const answer = deferred()
    await open({ GetBestInstallPath: () => answer.promise })
    await pathField().setValue('E:\\Typed')
    answer.resolve('D:\\Registered\\Lumora')
    await flushPromises()
    expect(pathField().element.value).toBe('D:\\Registered\\Lumora')
  })

  it.each([
    ['a chosen folder replaces the path', () => 'E:\\Tools', 'E:\\Tools'],
    ['an empty answer changes nothing', () => '', 'D:\\Apps\\Lumora'],
    ['a cancelled dialog changes nothing', () => Promise.reject(new Error('cancelled by user')), 'D:\\Apps\\Lumora'],
  ])('browse: %s', async (_, select, path) => {
    await open({ GetBestInstallPath: () => 'D:\\Apps\\Lumora', SelectInstallDir: select })
    await press(wrapper.find('.browse-btn'))
    expect(call).toHaveBeenCalledWith('SelectInstallDir')
    expect(pathField().element.value).toBe(path)
    expect(showError).not.toHaveBeenCalled()
  })

  it('opens the agreement page from its link without toggling the tick; the rest of the row toggles', async () => {
    await open()
    const ticked = tickImage(1)
    expect(tickBox(1).checked).toBe(true)
    await press(wrapper.find('.agreement-link'))
    expect(openURL).toHaveBeenCalledWith('https://lumora.veltrano.com/agree/user.html')
    expect(tickImage(1)).toBe(ticked)
    expect(tickBox(1).checked).toBe(true)
    await press(optionRow(1).find('.option-label'))
    expect(tickImage(1)).not.toBe(ticked)
    expect(tickBox(1).checked).toBe(false)
    await press(optionRow(1).find('img'))
    expect(tickImage(1)).toBe(ticked)
    expect(tickBox(1).checked).toBe(true)
    expect(openURL).toHaveBeenCalledOnce()
  })

  it('labels the path field in the page language and keeps the whole path in its title', async () => {
    await open({ GetBestInstallPath: () => 'D:\\Apps\\Lumora', SelectInstallDir: () => 'E:\\A very long folder name\\Lumora' })
    const label = wrapper.find(`label[for="${pathField().attributes('id')}"]`)
    expect(label.text()).toBe('安装位置')
    i18n.global.locale.value = 'en'
    await flushPromises()
    expect(label.text()).toBe('Install folder')
    await press(wrapper.find('.browse-btn'))
    expect(pathField().attributes('title')).toBe('E:\\A very long folder name\\Lumora')
  })

  it('reads "Agree User Agreement" in English, the blank coming from the second text', async () => {
    await open()
    i18n.global.locale.value = 'en'
    await flushPromises()
    expect(optionRow(1).text()).toBe('Agree User Agreement')
  })
})

describe('quick install', () => {
  it.each([
    ['as prefilled', async () => {}, { InstallPath: 'D:\\Apps\\Lumora', AutoStart: false, CreateShortcut: true }],
    [
      'an edited folder exactly as typed',
      async () => pathField().setValue('  D:\\My Apps\\Lumora\\ '),
      { InstallPath: '  D:\\My Apps\\Lumora\\ ', AutoStart: false, CreateShortcut: true },
    ],
    ['an empty folder, empty', async () => pathField().setValue(''), { InstallPath: '', AutoStart: false, CreateShortcut: true }],
    [
      'the shortcut unticked',
      async () => press(optionRow(0)),
      { InstallPath: 'D:\\Apps\\Lumora', AutoStart: false, CreateShortcut: false },
    ],
  ])('sends the request %s', async (_, edit, request) => {
    await open()
    await edit()
    await press(quickInstallButton())
    expect(startCalls()).toEqual([['StartInstall', request]])
  })

  it('hides the close image and swaps the form for an empty bar before sending', async () => {
    await open({ GetBestInstallPath: () => 'D:\\Apps\\Lumora', StartInstall: () => new Promise(() => {}) })
    await press(quickInstallButton())
    expect(showClose).toEqual([true, false])
    expect(wrapper.find('.install-section').exists()).toBe(false)
    expect(wrapper.find('.loading-section').text()).toBe('正在安装...')
    expect(bar().attributes('style')).toContain('translateX(-100%)')
    expect(progressbar().attributes('aria-valuetext')).toBe('0%')
    expect(progressbar().attributes('aria-label')).toBeUndefined()
    const caption = document.getElementById(progressbar().attributes('aria-labelledby'))
    expect(caption.textContent).toBe('正在安装...')
    expect(document.activeElement).toBe(progressbar().element)
  })

  it('without the agreement only shows the error toast, until the box is ticked again', async () => {
    await open()
    await press(optionRow(1).find('img'))
    await press(quickInstallButton())
    expect(showError).toHaveBeenCalledWith('请先同意用户协议')
    expect(startCalls()).toEqual([])
    expect(showClose).toEqual([true])
    expect(wrapper.find('.install-section').exists()).toBe(true)
    await press(optionRow(1).find('img'))
    await press(quickInstallButton())
    expect(startCalls()).toHaveLength(1)
    expect(showError).toHaveBeenCalledOnce()
  })
})

describe('progress', () => {
  async function startInstall(methods) {
    await open({ GetBestInstallPath: () => 'D:\\Apps\\Lumora', StartInstall: () => new Promise(() => {}), ...methods })
    await press(quickInstallButton())
  }

  it('moves the bar with each step and logs each event', async () => {
    await startInstall()
    for (const [progress, shift] of [
      [10, 90],
      [30, 70],
      [40, 60],
    ]) {
      await progressEvent(progress)
      expect(bar().attributes('style')).toContain(`translateX(-${shift}%)`)
      expect(console.log).toHaveBeenLastCalledWith('🚀 ~ res:', {
        name: 'install:progress',
        data: { progress, err: '' },
      })
    }
    expect(progressbar().attributes('aria-valuetext')).toBe('40%')
  })

  it('stores the language the user sees as the install starts, changed or not', async () => {
    for (const language of ['zh', 'en']) {
      currentLanguage.value = language
      i18n.global.locale.value = language
      vi.mocked(call).mockClear()
      await startInstall()
      expect(vi.mocked(call).mock.calls.filter(([method]) => method !== 'GetBestInstallPath')).toEqual([
        ['SetLanguage', language],
        ['StartInstall', { InstallPath: 'D:\\Apps\\Lumora', AutoStart: false, CreateShortcut: true }],
      ])
      wrapper.unmount()
      wrapper = undefined
      resetInstallState()
    }
  })

  it('says what it waits for, naming the file and program, while the bar keeps its value', async () => {
    const line = () => wrapper.find('.wait-line')
    await startInstall()
    await progressEvent(40)
    expect(line().text()).toBe('')
    expect(line().attributes('role')).toBe('status')
    const file = 'C:\\Program Files\\Lumora\\Lumora.exe'
    for (const [waiting, language, text] of [
      [{ kind: 'filesInUse', file, program: 'Editor' }, 'en', `Waiting for Editor to release ${file}...`],
      [{ kind: 'filesInUse', file }, 'zh', `正在等待其他程序释放 ${file}...`],
      [{ kind: 'filesInUse' }, 'tw', '正在等待其他程式釋放檔案...'],
      [{ kind: 'closingProduct', program: 'Lumora.exe' }, 'en', 'Waiting for Lumora.exe to close...'],
      [{ kind: 'closingProduct' }, 'zh', '正在等待 Lumora 关闭...'],
    ]) {
      i18n.global.locale.value = language
      await progressEvent(40, '', { waiting })
      expect(line().text()).toBe(text)
      expect(bar().attributes('style')).toContain('translateX(-60%)')
    }
    // The event without it ends the wait.
    await progressEvent(40)
    expect(line().text()).toBe('')
    await progressEvent(60)
    expect(bar().attributes('style')).toContain('translateX(-40%)')
  })

  it('at 100 waits 600 ms, shows the close image and goes to the result page', async () => {
    await startInstall()
    vi.useFakeTimers()
    await progressEvent(60)
    await progressEvent(100)
    expect(bar().attributes('style')).toContain('translateX(-0%)')
    await vi.advanceTimersByTimeAsync(599)
    expect(showClose).toEqual([true, false])
    expect(router.currentRoute.value.fullPath).toBe('/')
    await vi.advanceTimersByTimeAsync(1)
    expect(showClose).toEqual([true, false, true])
    vi.useRealTimers()
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/result'), { timeout: 10000 })
    await flushPromises()
    expect(wrapper.text()).toContain('安装完成，快来体验吧!')
    expect(off).toHaveBeenCalledWith('install:progress')
  })

  it('after "killError" brings the form back as it was, with the warning toast and the bar reset', async () => {
    await open({ GetBestInstallPath: () => 'D:\\Apps\\Lumora', StartInstall: () => new Promise(() => {}) })
    await pathField().setValue('E:\\Lumora')
    await press(optionRow(0))
    await press(quickInstallButton())
    await progressEvent(10)
    await progressEvent(0, 'killError')
    expect(showWarning).toHaveBeenCalledWith('请先关闭正在运行的程序')
    expect(showClose).toEqual([true, false, true])
    expect(router.currentRoute.value.fullPath).toBe('/')
    expect(pathField().element.value).toBe('E:\\Lumora')
    expect(tickImage(0)).not.toBe(tickImage(1))
    expect(document.activeElement).toBe(quickInstallButton().element)
    await press(quickInstallButton())
    expect(bar().attributes('style')).toContain('translateX(-100%)')
    expect(startCalls()).toHaveLength(2)
  })

  it.each([
    ['"error" after 60', [[10], [60], [0, 'error']]],
    ['any other failure text', [[10], [0, 'disk full']]],
  ])('after %s shows the close image and the failure form of the result page', async (_, events) => {
    await startInstall()
    for (const [progress, err] of events) await progressEvent(progress, err)
    expect(showClose).toEqual([true, false, true])
    expect(router.currentRoute.value.fullPath).toBe('/result?error=1')
    expect(wrapper.text()).toContain('安装失败')
    expect(showWarning).not.toHaveBeenCalled()
  })

  it('keeps why the install failed for the result page', async () => {
    await startInstall()
    const failure = { kind: 'filesInUse', file: 'C:\\Program Files\\Lumora\\Lumora.exe', program: 'Editor' }
    const calls = vi.mocked(listen).mock.calls.filter(([name]) => name === 'install:progress')
    calls.at(-1)[1]({ name: 'install:progress', data: { progress: 0, err: 'error', failure } })
    await flushPromises()
    expect(lastFailure.value).toEqual(failure)
    expect(wrapper.text()).toContain('Editor 正在使用 C:\\Program Files\\Lumora\\Lumora.exe')
  })

  it('comes back from the failure form by Back as the user left it, for another try', async () => {
    await open({ GetBestInstallPath: () => 'D:\\Apps\\Lumora', StartInstall: () => new Promise(() => {}) })
    await pathField().setValue('E:\\Lumora')
    await press(optionRow(0))
    await press(quickInstallButton())
    await progressEvent(0, 'error')
    expect(router.currentRoute.value.fullPath).toBe('/result?error=1')
    await press(wrapper.findAll('.result-block button').find((b) => b.text() === '返回'))
    expect(router.currentRoute.value.fullPath).toBe('/')
    expect(vi.mocked(call).mock.calls.filter(([method]) => method === 'GetBestInstallPath')).toHaveLength(1)
    expect(pathField().element.value).toBe('E:\\Lumora')
    expect(tickBox(0).checked).toBe(false)
    expect(document.activeElement).toBe(quickInstallButton().element)
    await press(quickInstallButton())
    expect(startCalls()).toEqual([
      ['StartInstall', { InstallPath: 'E:\\Lumora', AutoStart: false, CreateShortcut: false }],
      ['StartInstall', { InstallPath: 'E:\\Lumora', AutoStart: false, CreateShortcut: false }],
    ])
  })

  it('treats a failed install request as a failed install', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const failure = new Error('no such method')
    await startInstall({ StartInstall: () => Promise.reject(failure) })
    expect(console.error).toHaveBeenCalledWith('🚀 ~ StartInstall ~ error:', failure)
    expect(router.currentRoute.value.fullPath).toBe('/result?error=1')
  })

  it('does not overturn a finished install when its request fails late', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const request = deferred()
    await startInstall({ StartInstall: () => request.promise })
    const visited = []
    router.afterEach((to) => visited.push(to.fullPath))
    vi.useFakeTimers()
    await progressEvent(100)
    request.reject(new Error('connection lost'))
    await vi.advanceTimersByTimeAsync(600)
    vi.useRealTimers()
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe('/result'), { timeout: 10000 })
    await flushPromises()
    expect(visited).toEqual(['/result'])
    expect(wrapper.text()).toContain('安装完成，快来体验吧!')
  })

  it('does not fail a retry when the earlier request fails late', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const requests = [deferred(), deferred()]
    let sent = 0
    await startInstall({ StartInstall: () => requests[sent++].promise })
    await progressEvent(0, 'killError')
    await press(quickInstallButton())
    requests[0].reject(new Error('connection lost'))
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/')
    expect(wrapper.find('.loading-section').exists()).toBe(true)
  })
})
