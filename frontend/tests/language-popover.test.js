import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import LanguagePopover from '@/components/LanguagePopover.vue'
import { currentLanguage, i18n } from '@/i18n'
import { call } from '@/shell/runtime'

vi.mock('@/shell/runtime', () => ({ call: vi.fn(), listen: vi.fn(), off: vi.fn(), quit: vi.fn(), openURL: vi.fn() }))

let wrapper

beforeEach(() => {
  i18n.global.locale.value = 'zh'
  currentLanguage.value = 'zh'
  vi.mocked(call).mockResolvedValue({})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
})

async function mountChooser(language) {
  currentLanguage.value = language
  i18n.global.locale.value = language
  wrapper = mount(LanguagePopover, { global: { plugins: [i18n] }, attachTo: document.body })
  await flushPromises()
}

const trigger = () => wrapper.find('.language-trigger')
const panel = () => document.querySelector('.language-panel')
const items = () => [...document.querySelectorAll('.language-item')]
const selectedItems = () => items().filter((item) => item.hasAttribute('data-selected')).map((item) => item.textContent.trim())

async function openPanel() {
  await trigger().trigger('click')
  await flushPromises()
}

describe('language chooser', () => {
  it.each([
    ['zh', '简体中文'],
    ['tw', '繁體中文'],
    ['en', 'English'],
    ['en-US', 'English'],
    ['xx', '简体中文'],
  ])('for "%s" shows and highlights %s', async (language, label) => {
    await mountChooser(language)
    expect(trigger().text()).toBe(label)
    expect(panel()).toBeNull()
    await openPanel()
    expect(items().map((item) => item.textContent.trim())).toEqual(['简体中文', '繁體中文', 'English'])
    expect(selectedItems()).toEqual([label])
  })

  it('switches and stores the picked language, and stays open', async () => {
    await mountChooser('zh')
    await openPanel()
    items()[1].click()
    await flushPromises()
    expect(call).toHaveBeenCalledWith('SetLanguage', 'tw')
    expect(currentLanguage.value).toBe('tw')
    expect(i18n.global.locale.value).toBe('tw')
    expect(trigger().text()).toBe('繁體中文')
    expect(selectedItems()).toEqual(['繁體中文'])
    expect(panel()).not.toBeNull()
    items()[1].click()
    await flushPromises()
    expect(vi.mocked(call).mock.calls).toEqual([
      ['SetLanguage', 'tw'],
      ['SetLanguage', 'tw'],
    ])
  })

  it('closes on Escape and on a second click of the trigger', async () => {
    await mountChooser('zh')
    await openPanel()
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await vi.waitFor(() => expect(panel()).toBeNull())
    await openPanel()
    expect(panel()).not.toBeNull()
    await openPanel()
    await vi.waitFor(() => expect(panel()).toBeNull())
  })

  it('keeps its own choice once created', async () => {
    await mountChooser('en')
    currentLanguage.value = 'tw'
    await flushPromises()
    expect(trigger().text()).toBe('English')
  })
})
