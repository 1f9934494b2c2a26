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
const panel = () => document.querySelector('.language-panel[data-state="open"]')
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
    expect(trigger().find('.language-trigger-label').text()).toBe(label)
    expect(panel()).toBeNull()
    await openPanel()
    expect(items().map((item) => item.textContent.trim())).toEqual(['简体中文', '繁體中文', 'English'])
    expect(selectedItems()).toEqual([label])
  })

  it('is a menu of radio items, each in its own language, the chosen one checked', async () => {
    await mountChooser('tw')
    expect(trigger().attributes('aria-haspopup')).toBe('menu')
    expect(trigger().text()).toBe('語言繁體中文')
    expect(trigger().find('[lang]').attributes('lang')).toBe('zh-TW')
    await openPanel()
    expect(panel().getAttribute('role')).toBe('menu')
    expect(items().map((item) => [item.getAttribute('role'), item.getAttribute('lang'), item.getAttribute('aria-checked')])).toEqual([
      ['menuitemradio', 'zh-CN', 'false'],
      ['menuitemradio', 'zh-TW', 'true'],
      ['menuitemradio', 'en', 'false'],
    ])
  })

  it('switches and stores the picked language, closes and gives focus back to the trigger', async () => {
    await mountChooser('zh')
    await openPanel()
    items()[1].click()
    await flushPromises()
    expect(call).toHaveBeenCalledWith('SetLanguage', 'tw')
    expect(currentLanguage.value).toBe('tw')
    expect(i18n.global.locale.value).toBe('tw')
    expect(trigger().text()).toContain('繁體中文')
    await vi.waitFor(() => expect(panel()).toBeNull())
    await vi.waitFor(() => expect(document.activeElement).toBe(trigger().element))
    await openPanel()
    expect(selectedItems()).toEqual(['繁體中文'])
    items()[1].click()
    await flushPromises()
    expect(vi.mocked(call).mock.calls).toEqual([
      ['SetLanguage', 'tw'],
      ['SetLanguage', 'tw'],
    ])
  })

  it('picks with the arrow keys and Enter', async () => {
    await mountChooser('zh')
    trigger().element.focus()
    await trigger().trigger('keydown', { key: 'Enter' })
    await flushPromises()
    await vi.waitFor(() => expect(panel()).not.toBeNull())
    await vi.waitFor(() => expect(items()).toContain(document.activeElement))
    const key = async (name) => {
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }))
      await flushPromises()
    }
    expect(items().indexOf(document.activeElement)).toBe(0)
    await key('ArrowDown')
    expect(items().indexOf(document.activeElement)).toBe(1)
    await key('ArrowDown')
    await key('Enter')
    expect(vi.mocked(call).mock.calls).toEqual([['SetLanguage', 'en']])
    await vi.waitFor(() => expect(panel()).toBeNull())
    await vi.waitFor(() => expect(document.activeElement).toBe(trigger().element))
  })

  it.each([
    ['en', 'click', 2],
    ['tw', 'click', 1],
    ['en', 'Enter', 2],
    ['tw', 'ArrowDown', 1],
  ])('in "%s" opens by %s with the focus on the language in use', async (language, how, index) => {
    await mountChooser(language)
    trigger().element.focus()
    if (how === 'click') await trigger().trigger('click')
    else await trigger().trigger('keydown', { key: how })
    await flushPromises()
    await vi.waitFor(() => expect(panel()).not.toBeNull())
    await vi.waitFor(() => expect(document.activeElement).toBe(items()[index]))
    // The arrows move on from there.
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }))
    await flushPromises()
    expect(items().indexOf(document.activeElement)).toBe(index - 1)
  })

  it('refers only to elements that exist', async () => {
    await mountChooser('en')
    await openPanel()
    const references = [...document.querySelectorAll('[aria-labelledby], [aria-describedby], [aria-controls]')]
    expect(references.length).toBeGreaterThan(0)
    for (const element of references) {
      for (const name of ['aria-labelledby', 'aria-describedby', 'aria-controls']) {
        for (const id of (element.getAttribute(name) ?? '').split(/\s+/).filter(Boolean)) {
          expect(document.getElementById(id), `${name}="${id}"`).not.toBeNull()
        }
      }
    }
    // The group of languages is named.
    const group = document.querySelector('[role="group"]')
    expect(document.getElementById(group.getAttribute('aria-labelledby')).textContent).toBe('Language')
  })

  it('keeps its own choice once created', async () => {
    await mountChooser('en')
    currentLanguage.value = 'tw'
    await flushPromises()
    expect(trigger().find('.language-trigger-label').text()).toBe('English')
  })
})
