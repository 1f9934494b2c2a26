import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import App from '@/App.vue'
import { bus } from '@/bus'
import { i18n } from '@/i18n'
import { quit } from '@/shell/runtime'
import { answerCalls, deferred, mountRoute } from './support.js'

vi.mock('@/shell/runtime', () => ({ call: vi.fn(), listen: vi.fn(), off: vi.fn(), quit: vi.fn(), openURL: vi.fn() }))
vi.mock('@/toast', () => ({ showError: vi.fn(), showWarning: vi.fn(), toasterSettings: {} }))

describe('close button', () => {
  let wrapper

  beforeEach(() => {
    i18n.global.locale.value = 'zh'
    answerCalls({ GetBestInstallPath: () => 'C:\\Program Files\\Lumora' })
  })

  afterEach(() => {
    wrapper?.unmount()
    wrapper = undefined
  })

  it('is absent until the install page has been created', async () => {
    // The result page publishes nothing, so the shell's flag stays as created.
    ;({ wrapper } = await mountRoute('/result', App))
    expect(wrapper.find('.install-container').exists()).toBe(true)
    expect(wrapper.find('.close').exists()).toBe(false)
  })

  it('follows the showClose flag and quits at once when clicked', async () => {
    ;({ wrapper } = await mountRoute('/', App))
    expect(wrapper.find('.install-section').exists()).toBe(true)
    expect(wrapper.find('.close').exists()).toBe(true)
    expect(wrapper.find('.close').element.tagName).toBe('BUTTON')
    expect(wrapper.find('.close').attributes('aria-label')).toBe('关闭')
    i18n.global.locale.value = 'en'
    await flushPromises()
    expect(wrapper.find('.close').attributes('aria-label')).toBe('Close')
    bus.emit('showClose', false)
    await flushPromises()
    expect(wrapper.find('.close').exists()).toBe(false)
    bus.emit('showClose', true)
    await flushPromises()
    await wrapper.find('.close').trigger('click')
    expect(quit).toHaveBeenCalledOnce()
  })

  it('marks the top strip as the window-drag handle', async () => {
    ;({ wrapper } = await mountRoute('/result', App))
    const strip = wrapper.find('.drag-strip')
    expect(strip.element.style.getPropertyValue('--lumora-drag')).toBe('drag')
  })
})

describe('start-up', () => {
  beforeEach(() => {
    vi.resetModules()
    document.body.innerHTML = '<div id="app"></div>'
    document.documentElement.setAttribute('lang', 'en')
  })

  async function start(readLanguage) {
    const { call } = await import('@/shell/runtime')
    vi.mocked(call).mockImplementation(async (method) => {
      if (method === 'GetLanguage') return readLanguage()
      if (method === 'GetBestInstallPath') return 'C:\\Program Files\\Lumora'
      return {}
    })
    await import('@/main.js')
  }

  const quickInstallLabel = () => document.querySelector('.install-section > button')?.textContent.trim()

  it('shows no card before the stored language is read, then the page in that language', async () => {
    const read = deferred()
    await start(() => read.promise)
    await flushPromises()
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(document.querySelector('#app').innerHTML).toBe('')
    read.resolve('en')
    await vi.waitFor(() => expect(quickInstallLabel()).toBe('Quick Installation'))
    expect(document.documentElement.getAttribute('lang')).toBe('en')
    expect(document.querySelector('.language-trigger').textContent).toContain('English')
    expect(document.querySelector('section[aria-live]').getAttribute('aria-label')).toMatch(/^Notifications/)
  })

  it('mounts in the default language when the read fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await start(() => Promise.reject(new Error('failed to parse config file')))
    await vi.waitFor(() => expect(quickInstallLabel()).toBe('快速安装'))
    expect(log).toHaveBeenCalledWith('Failed to load language from config:', expect.any(Error))
    expect(document.documentElement.getAttribute('lang')).toBe('zh-CN')
    expect(document.querySelector('.language-trigger').textContent).toContain('简体中文')
    expect(document.querySelector('section[aria-live]').getAttribute('aria-label')).toMatch(/^通知/)
  })
})
