import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { i18n } from '@/i18n'
import { lastFailure, resetInstallState } from '@/install-state'
import { call, quit } from '@/shell/runtime'
import { showError } from '@/toast'
import { answerCalls, deferred, mountRoute } from './support.js'

vi.mock('@/shell/runtime', () => ({ call: vi.fn(), listen: vi.fn(), off: vi.fn(), quit: vi.fn(), openURL: vi.fn() }))
vi.mock('@/toast', () => ({ showError: vi.fn(), showWarning: vi.fn(), toasterSettings: {} }))

let wrapper
let router

beforeEach(() => {
  i18n.global.locale.value = 'zh'
  resetInstallState()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

async function open(path, methods) {
  answerCalls(methods)
  ;({ wrapper, router } = await mountRoute(path))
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
    expect(wrapper.find('[role="status"] > :first-child').text()).toBe(message)
    expect(wrapper.find('button').text()).toBe(button)
    expect(document.activeElement).toBe(wrapper.find('[role="status"]').element)
  })

  const FILE = 'C:\\Program Files\\Lumora\\core\\lumoraCore.exe'
  it.each([
    ['zh', { kind: 'filesInUse', file: FILE }, `文件正被其他程序使用：${FILE}。请关闭该程序后重试。`],
    ['en', { kind: 'filesInUse', file: FILE, program: 'Lumora Core' }, `Lumora Core is using ${FILE}. Close Lumora Core and try again.`],
    ['tw', { kind: 'filesInUse', file: FILE, program: 'Editor' }, `Editor 正在使用 ${FILE}。請關閉 Editor 後重試。`],
    ['en', { kind: 'filesInUse', program: 'Editor' }, 'A file is in use by another program. Close that program and try again.'],
    ['en', { kind: 'filesInUse', file: '{program}', program: '$&' }, '$& is using {program}. Close $& and try again.'],
    ['zh', { kind: 'diskFull' }, '磁盘空间不足。'],
    // The drive and its space: needed rounded up, free rounded down.
    [
      'en',
      { kind: 'diskFull', folder: 'D:\\Lumora', drive: 'D:', needed: 52 * 2 ** 20 + 1, free: 3 * 2 ** 20 - 1 },
      'There is not enough free space on D: (53 MB needed, 2 MB free). Free up some space or choose another drive.',
    ],
    [
      'tw',
      { kind: 'diskFull', drive: 'E:', needed: 1.5 * 2 ** 30 + 1, free: 12 * 2 ** 30 - 1 },
      '磁碟 E: 空間不足（需要 1.6 GB，可用 11.9 GB）。請釋放空間或選擇其他磁碟。',
    ],
    ['zh', { kind: 'diskFull', drive: 'D:', needed: 2 ** 20, free: 0 }, '磁盘 D: 空间不足（需要 1 MB，可用 0 MB）。请释放空间或选择其他磁盘。'],
    ['zh', { kind: 'diskFull', drive: 'D:', needed: 2 ** 20 }, '磁盘空间不足。'],
    ['tw', { kind: 'folderUnusable', file: 'C:\\x' }, '無法使用此資料夾，請選擇其他資料夾。'],
    ['en', { kind: 'folderUnusable', folder: 'C:\\Windows' }, 'This folder cannot be used: C:\\Windows. Please choose another folder.'],
    ['en', { kind: 'folderOthersMayChange', file: 'D:\\Shared' }, 'Accounts other than administrators can change D:\\Shared, so the installed program would not be safe there. Please choose a folder only administrators can change, such as one in Program Files.'],
    ['zh', { kind: 'folderNotLocal', file: '\\\\host\\share\\Lumora' }, '\\\\host\\share\\Lumora 不在本机保留访问权限的磁盘上（网络磁盘或 FAT 磁盘）。请选择本机磁盘上的文件夹。'],
    ['en', { kind: 'noPermission' }, 'The installer is not allowed to write to this folder.'],
    ['zh', { kind: 'noPermission', folder: 'C:\\Apps' }, '安装程序没有写入 C:\\Apps 的权限。请选择其他文件夹。'],
    ['en', { kind: 'damaged' }, 'The installer is damaged. Please download it again.'],
    ['zh', { kind: 'other' }, '发生意外错误。'],
    ['en', { kind: 'somethingNew' }, 'An unexpected error occurred.'],
    ['en', null, 'An unexpected error occurred.'],
  ])('in "%s" tells why for %j', async (language, failure, line) => {
    i18n.global.locale.value = language
    lastFailure.value = failure
    await open('/result?error=1')
    expect(wrapper.find('[role="status"]').text()).toBe(`${i18n.global.t('installFail')}${line}`)
    expect(wrapper.find('.fail-reason').text()).toBe(line)
  })

  it.each([
    [{ kind: 'folderUnusable', folder: 'C:\\Windows' }, ['返回', '关闭', '打开日志']],
    [{ kind: 'noPermission', folder: 'C:\\Apps' }, ['返回', '关闭', '打开日志']],
    [{ kind: 'diskFull', drive: 'D:', needed: 1, free: 0 }, ['返回', '关闭', '打开日志']],
    [{ kind: 'filesInUse', file: 'C:\\x' }, ['关闭', '打开日志', '返回']],
    [{ kind: 'other' }, ['关闭', '打开日志', '返回']],
    [null, ['关闭', '打开日志', '返回']],
  ])('after %j offers %j, the first the primary one', async (failure, buttons) => {
    lastFailure.value = failure
    await open('/result?error=1')
    const all = wrapper.findAll('button')
    expect(all.map((b) => b.text())).toEqual(buttons)
    expect(all[0].classes()).toContain('button-primary')
    expect(all.slice(1).some((b) => b.classes().includes('button-primary'))).toBe(false)
    // The heading stands apart from the reason, in an element of its own.
    expect(wrapper.find('.fail-heading').text()).toBe('安装失败')
    expect(wrapper.find('.fail-heading + .fail-reason').exists()).toBe(true)
  })

  it('goes back to the form by its first button when the folder is the reason', async () => {
    lastFailure.value = { kind: 'folderUnusable', folder: 'C:\\Windows' }
    await open('/result?error=1')
    await pressButton()
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/'))
    expect(quit).not.toHaveBeenCalled()
  })

  it('after success says nothing about a failure', async () => {
    lastFailure.value = { kind: 'diskFull' }
    await open('/result')
    expect(wrapper.find('.fail-reason').exists()).toBe(false)
    expect(wrapper.findAll('button')).toHaveLength(1)
  })

  it('opens the log on request, and shows nothing when there is none', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const failure = new Error('there is no installer log of today')
    await open('/result?error=1', { OpenLog: () => Promise.reject(failure) })
    const openLog = wrapper.findAll('button').find((b) => b.text() === '打开日志')
    await openLog.trigger('click')
    await flushPromises()
    expect(vi.mocked(call).mock.calls).toEqual([['OpenLog']])
    expect(log).toHaveBeenCalledWith('🚀 ~ openLog ~ error:', failure)
    expect(showError).not.toHaveBeenCalled()
    expect(quit).not.toHaveBeenCalled()
  })

  it.each([
    ['zh', '无法在此打开日志，您可以自行打开：'],
    ['tw', '無法在此開啟記錄檔，您可以自行開啟：'],
    ['en', 'The log could not be opened here. You can open it yourself: '],
  ])('in %s names the log where no viewer could open it', async (language, words) => {
    i18n.global.locale.value = language
    const path = 'C:\\Users\\user\\AppData\\Local\\Lumora\\logs\\2027-01-01-installer.log'
    await open('/result?error=1', { OpenLog: () => Promise.resolve({ notOpened: path }) })
    const openLog = wrapper.findAll('button').find((b) => b.text() === i18n.global.t('openLog'))
    await openLog.trigger('click')
    await flushPromises()
    expect(showError).toHaveBeenCalledExactlyOnceWith(words + path, 12000)
    expect(quit).not.toHaveBeenCalled()
  })

  it('says nothing more when the log opened', async () => {
    await open('/result?error=1', { OpenLog: () => Promise.resolve({}) })
    const openLog = wrapper.findAll('button').find((b) => b.text() === '打开日志')
    await openLog.trigger('click')
    await flushPromises()
    expect(vi.mocked(call).mock.calls).toEqual([['OpenLog']])
    expect(showError).not.toHaveBeenCalled()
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
