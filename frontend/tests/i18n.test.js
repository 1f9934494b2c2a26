import { beforeEach, describe, expect, it, vi } from 'vitest'
import { call } from '@/shell/runtime'
import { changeLanguage, currentLanguage, i18n, loadStoredLanguage } from '@/i18n'
import catalogue from '@/i18n/messages'

vi.mock('@/shell/runtime', () => ({ call: vi.fn() }))

const t = (key) => i18n.global.t(key)

function deferred() {
  let resolve, reject
  const promise = new Promise((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}

beforeEach(() => {
  i18n.global.locale.value = 'zh'
  currentLanguage.value = 'zh'
  document.documentElement.setAttribute('lang', 'en')
  vi.mocked(call).mockReset()
})

describe('catalogue', () => {
  it('has the same keys in every language', () => {
    const keys = Object.keys(catalogue.zh).sort()
    expect(keys).toHaveLength(40)
    expect(Object.keys(catalogue.tw).sort()).toEqual(keys)
    expect(Object.keys(catalogue.en).sort()).toEqual(keys)
  })

  it('gives texts back exactly, with characters that message syntax would take', () => {
    // "|" separates plural forms, "{...}" names a value and "@:" links a key
    // in the facility's own message syntax; the catalogue's texts are plain.
    i18n.global.mergeLocaleMessage('en', { probe: () => 'a | b {c} @:quickInstall' })
    i18n.global.locale.value = 'en'
    expect(t('probe')).toBe('a | b {c} @:quickInstall')
    expect(t('userAgreement')).toBe(' User Agreement')
    expect(t('installSuccess')).toBe("Installation done, let's get started!")
  })
})

describe('lookup', () => {
  it.each([
    ['en', 'quickInstall', 'Quick Installation'],
    ['tw', 'quickInstall', '快速安裝'],
    ['zh', 'installSuccess', '安装完成，快来体验吧!'],
    ['tw', 'installSuccess', '安裝完成，快來體驗吧!'],
    ['en-US', 'browse', 'Browse'],
    ['en-GB-oxendict', 'browse', 'Browse'],
    ['tw-HK', 'close', '關閉'],
    ['fr', 'browse', '浏览'],
    ['fr-CA', 'installing', '正在安装...'],
    ['', 'close', '关闭'],
    ['en', 'noSuchKey', 'noSuchKey'],
    ['fr', 'noSuchKey', 'noSuchKey'],
  ])('in "%s", %s reads "%s"', (language, key, text) => {
    i18n.global.locale.value = language
    expect(t(key)).toBe(text)
  })

  it('falls back to "zh" for a key the current language lacks', () => {
    i18n.global.mergeLocaleMessage('zh', { onlyZh: () => '只在简体' })
    i18n.global.locale.value = 'en-US'
    expect(t('onlyZh')).toBe('只在简体')
  })

  it('reports nothing about a missing key', () => {
    const warn = vi.spyOn(console, 'warn')
    i18n.global.locale.value = 'fr'
    t('noSuchKey')
    t('browse')
    expect(warn).not.toHaveBeenCalled()
  })
})

describe('loadStoredLanguage', () => {
  it.each([
    ['a stored "en"', 'en', 'en', 'Quick Installation', 'en'],
    ['a stored "tw"', 'tw', 'tw', '快速安裝', 'zh-TW'],
    ['a stored "zh"', 'zh', 'zh', '快速安装', 'zh-CN'],
    ['a region of a catalogue language', 'en-GB', 'en-GB', 'Quick Installation', 'en'],
    ['a code outside the catalogue, taken as it is', 'xx', 'xx', '快速安装', 'zh-CN'],
    ['an empty stored language', '', 'zh', '快速安装', 'zh-CN'],
  ])('applies %s', async (_, stored, language, text, lang) => {
    vi.mocked(call).mockResolvedValue(stored)
    await loadStoredLanguage()
    expect(call).toHaveBeenCalledWith('GetLanguage')
    expect(currentLanguage.value).toBe(language)
    expect(t('quickInstall')).toBe(text)
    expect(document.documentElement.getAttribute('lang')).toBe(lang)
  })

  it('logs a failed read and keeps the built-in language', async () => {
    const failure = new Error('failed to parse config file: unexpected end of input')
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.mocked(call).mockRejectedValue(failure)
    await expect(loadStoredLanguage()).resolves.toBeUndefined()
    expect(logged).toHaveBeenCalledWith('Failed to load language from config:', failure)
    expect(currentLanguage.value).toBe('zh')
    expect(t('quickInstall')).toBe('快速安装')
    expect(document.documentElement.getAttribute('lang')).toBe('zh-CN')
  })
})

describe('changeLanguage', () => {
  it('switches the texts and the document language at once, then stores the choice', async () => {
    const store = deferred()
    vi.mocked(call).mockReturnValue(store.promise)
    const done = changeLanguage('tw')
    expect(t('browse')).toBe('瀏覽')
    expect(currentLanguage.value).toBe('tw')
    expect(call).toHaveBeenCalledWith('SetLanguage', 'tw')
    expect(document.documentElement.getAttribute('lang')).toBe('zh-TW')
    store.resolve({})
    await expect(done).resolves.toBe('tw')
    expect(document.documentElement.getAttribute('lang')).toBe('zh-TW')
  })

  it('keeps the new language when it cannot be stored, and logs why', async () => {
    const failure = new Error('failed to write config file: access denied')
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.mocked(call).mockRejectedValue(failure)
    await expect(changeLanguage('en')).resolves.toBe('en')
    expect(logged).toHaveBeenCalledWith('Failed to save language to config:', failure)
    expect(t('browse')).toBe('Browse')
    expect(currentLanguage.value).toBe('en')
    expect(document.documentElement.getAttribute('lang')).toBe('en')
  })

  it('with overlapping stores, texts and the document language follow the last pick', async () => {
    const first = deferred()
    const second = deferred()
    vi.mocked(call).mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    const a = changeLanguage('tw')
    const b = changeLanguage('en')
    expect(t('browse')).toBe('Browse')
    second.resolve({})
    await b
    first.resolve({})
    await a
    expect(currentLanguage.value).toBe('en')
    expect(document.documentElement.getAttribute('lang')).toBe('en')
  })
})
