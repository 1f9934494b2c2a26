import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { i18n } from '@/i18n'
import { call, quit } from '@/shell/runtime'
import { showError } from '@/toast'
import { answerCalls, deferred, mountRoute } from './support.js'

vi.mock('@/shell/runtime', () => ({ call: vi.fn(), listen: vi.fn(), off: vi.fn(), quit: vi.fn(), openURL: vi.fn() }))
vi.mock('@/toast', () => ({ showError: vi.fn(), showWarning: vi.fn(), toasterSettings: {} }))

let wrapper

beforeEach(() => {
  i18n.global.locale.value = 'zh'
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

async function open(path, methods) {
  answerCalls(methods)
  ;({ wrapper } = await mountRoute(path))
}

async function pressButton() {
  await wrapper.find('button').trigger('click')
  await flushPromises()
}

describe('result page', () => {
  it.each([
    ['/result', '安装完成，快来体验吧!', '开始使用'],
    ['/result?error=1', '安装失败', '关闭'],
    ['/result?error=yes', '安装失败', '关闭'],
    ['/result?error=', '安装完成，快来体验吧!', '开始使用'],
    ['/result?error', '安装完成，快来体验吧!', '开始使用'],
    ['/result?other=1', '安装完成，快来体验吧!', '开始使用'],
  ])('%s says "%s" with the button "%s"', async (path, message, button) => {
    await open(path)
    expect(wrapper.element.children[0].textContent).toBe(message)
    expect(wrapper.find('button').text()).toBe(button)
  })

  it('after a failure the button quits without starting anything', async () => {
    await open('/result?error=1')
    await pressButton()
    expect(quit).toHaveBeenCalledOnce()
    expect(call).not.toHaveBeenCalled()
  })

  it('after success starts the product, then quits once it has started', async () => {
    const launch = deferred()
    await open('/result', { LaunchApp: () => launch.promise })
    await pressButton()
    expect(call).toHaveBeenCalledWith('LaunchApp')
    expect(quit).not.toHaveBeenCalled()
    launch.resolve({})
    await flushPromises()
    expect(quit).toHaveBeenCalledOnce()
  })

  it('stays open with the error toast when the product cannot start, and tries again on the next press', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const failure = new Error('启动应用程序失败')
    await open('/result', { LaunchApp: () => Promise.reject(failure) })
    await pressButton()
    expect(log).toHaveBeenCalledWith('🚀 ~ startUse ~ error:', failure)
    expect(showError).toHaveBeenCalledWith('启动应用程序失败，请手动启动')
    expect(quit).not.toHaveBeenCalled()
    expect(wrapper.find('button').text()).toBe('开始使用')
    await pressButton()
    expect(vi.mocked(call).mock.calls).toEqual([['LaunchApp'], ['LaunchApp']])
  })
})
