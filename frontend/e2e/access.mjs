// End-to-end cases of the page for keyboard and screen-reader users and for
// Windows' contrast themes, in each language: axe-core over every state of
// the page, an install made with the keyboard alone, the role and name of
// every control, and the look under forced colours.
//
// States a real install cannot reach on demand (each kind of failure) come
// from crafted "install:progress" events: the install request is held back
// from the backend and the events are handed to the page's event stream.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { axeViolations, contrastRatio, focusIndicatorPixels, pixelAt } from '../scripts/page-checks.mjs'

const catalogue = JSON.parse(readFileSync(new URL('../src/i18n/messages.json', import.meta.url), 'utf8'))

export const LANGUAGES = [
  { code: 'zh', label: '简体中文', tag: 'zh-CN' },
  { code: 'tw', label: '繁體中文', tag: 'zh-TW' },
  { code: 'en', label: 'English', tag: 'en' },
]

const FAILURES = [
  { kind: 'filesInUse', file: 'C:\\Program Files\\Lumora\\core\\lumoraCore.exe', program: 'Lumora Core' },
  { kind: 'diskFull', file: 'C:\\Program Files\\Lumora\\Lumora.exe' },
  { kind: 'folderUnusable', file: 'C:\\Program Files\\Lumora' },
  { kind: 'noPermission', file: 'C:\\Program Files\\Lumora' },
  { kind: 'damaged' },
  { kind: 'other' },
]

// Runs in the page before its own scripts: lets a case hand the page an
// event as if the backend had sent it.
export function eventInjector() {
  const Source = window.EventSource
  window.EventSource = class extends Source {
    constructor(...args) {
      super(...args)
      window.__e2eSource = this
    }
  }
  window.__e2eEmit = (event, data) =>
    window.__e2eSource.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ event, data }) }))
}

// Holds every install request back from the backend: the page waits for
// events, which the case then sends itself.
async function holdInstallRequests(page) {
  await page.route('**/bridge', (route) => {
    const message = JSON.parse(route.request().postData() ?? '{}')
    if (message.method === 'StartInstall') return // never answered
    return route.continue()
  })
}

// Quick install with the request held back: the progress view waits.
async function startHeldInstall(page) {
  await holdInstallRequests(page)
  await page.locator('.install-section > button').click()
  await page.locator('.loading-section').waitFor()
}

const emit = (page, data) => page.evaluate((d) => window.__e2eEmit('install:progress', d), data)

async function pickLanguage(page, label) {
  if ((await page.locator('.language-trigger-label').textContent()).trim() === label) return
  await page.locator('.language-trigger').click()
  await page.locator('.language-item', { hasText: label }).click()
  await page.locator('.language-panel').waitFor({ state: 'detached' })
}

// The accessible name Chromium gives a control of a role, exactly.
async function named(page, role, name) {
  return page.getByRole(role, { name, exact: true }).count()
}

export function accessCases({ sleep, formWithDefaultFolder, artifacts }) {
  // A fresh machine, its devhost, and the page on it showing the form.
  async function openForm(t) {
    const machine = await t.machine()
    const host = await t.devhost(machine)
    const view = await t.open(host)
    await formWithDefaultFolder(t, view)
    return view
  }

  const grid = LANGUAGES.map((language) => ({
    name: `axe-core finds nothing in any state of the page in ${language.label}`,
    targets: ['host'],
    async run(t) {
      const text = catalogue[language.code]
      const view = await openForm(t)
      const { page } = view
      await pickLanguage(page, language.label)
      t.c.equal('html language', await page.evaluate(() => document.documentElement.lang), language.tag)
      const found = {}
      const check = async (state) => {
        found[state] = await axeViolations(page)
      }
      await check('form')
      await page.locator('.language-trigger').click()
      await page.locator('.language-panel').waitFor()
      await sleep(300)
      await check('language menu')
      await page.keyboard.press('Escape')
      await page.locator('.language-panel').waitFor({ state: 'detached' })

      await page.locator('.option-item').nth(1).locator('img').click()
      await page.locator('.install-section > button').click()
      await page.locator('[data-sonner-toast]').waitFor()
      await sleep(500)
      await check('agreement toast')
      await page.locator('.option-item').nth(1).locator('img').click()

      await startHeldInstall(page)
      await emit(page, { progress: 40, err: '' })
      await sleep(700)
      await check('installing')

      for (const failure of FAILURES) {
        await emit(page, { progress: 0, err: 'error', failure })
        await page.locator('.fail-reason').waitFor()
        await check(`failed: ${failure.kind}`)
        await page.getByRole('button', { name: text.back, exact: true }).click()
        await page.locator('.install-section').waitFor()
        await page.locator('.install-section > button').click()
        await page.locator('.loading-section').waitFor()
      }
      await emit(page, { progress: 100, err: '' })
      await page.waitForURL(/#\/result$/, { timeout: 10000 })
      await page.locator('[role="status"]').waitFor()
      await sleep(300)
      await check('success')

      const total = Object.values(found).flat().length
      console.log(`     axe (${language.code}): ${Object.keys(found).length} states, ${total} violations`)
      for (const [state, lines] of Object.entries(found)) t.c.equal(`axe violations, ${state}`, lines, [])
    },
  }))

  const keyboard = LANGUAGES.map((language) => ({
    name: `keyboard only in ${language.label}: every control reached with a visible focus, a tick cleared, the language picked, installed`,
    targets: ['host'],
    async run(t) {
      const text = catalogue[language.code]
      const view = await openForm(t)
      const { page } = view
      const { keyboard } = page

      // Tab from the top of the page through every control, in reading order.
      const describe = () =>
        page.evaluate(() => {
          const el = document.activeElement
          if (!el || el === document.body) return 'body'
          if (el.id === 'install-path') return '#install-path'
          const name = el.classList[0] ?? el.tagName
          const same = [...document.getElementsByClassName(name)]
          return same.length > 1 ? `${name} ${same.indexOf(el) + 1}` : name
        })
      const stops = []
      for (let i = 0; i < 10; i++) {
        await keyboard.press('Tab')
        const at = await describe()
        if (at === 'body' || stops.includes(at)) break
        stops.push(at)
        const { changed, box } = await focusIndicatorPixels(page)
        // At least a ring of one CSS pixel around the box's sides.
        const want = Math.round(Math.min(box.width + box.height, 200))
        t.c.check(changed >= want, `focus on ${at}: ${changed} pixels change, want at least ${want}`)
      }
      t.c.equal('tab stops', stops, [
        'button-primary', '#install-path', 'browse-btn', 'tick-input 1', 'tick-input 2', 'agreement-link', 'language-trigger', 'close',
      ])

      // Clear the shortcut tick: back to its box, Space.
      const tickBoxes = page.locator('.tick-input')
      await tickBoxes.first().focus()
      await keyboard.press('Space')
      t.c.equal('shortcut tick', await tickBoxes.first().isChecked(), false)

      // Pick the language in the menu with the arrow keys and Enter.
      await page.locator('.language-trigger').focus()
      await keyboard.press('Enter')
      await page.locator('.language-panel').waitFor()
      await page.waitForFunction(() => document.activeElement?.classList.contains('language-item'))
      for (let i = 0; i < 3; i++) {
        const at = await page.evaluate(() => document.activeElement.textContent.trim())
        if (at === language.label) break
        await keyboard.press('ArrowDown')
      }
      await keyboard.press('Enter')
      await page.locator('.language-panel').waitFor({ state: 'detached' })
      t.c.check(await page.evaluate(() => document.activeElement.classList.contains('language-trigger')), 'focus not back on the language trigger')
      t.c.equal('html language', await page.evaluate(() => document.documentElement.lang), language.tag)

      // Back to quick install with Shift+Tab, and install.
      for (let i = 0; i < 10 && (await describe()) !== 'button-primary'; i++) await keyboard.press('Shift+Tab')
      t.c.equal('quick-install label', (await page.locator('.install-section > button').textContent()).trim(), text.quickInstall)
      await keyboard.press('Enter')
      await page.locator('.loading-section').waitFor()
      t.c.check(await page.evaluate(() => document.activeElement?.getAttribute('role') === 'progressbar'), 'focus not on the progress bar')
      await page.waitForURL(/#\/result$/, { timeout: 30000 })
      await page.locator('[role="status"]').waitFor()
      await t.until('focus on the outcome', () => page.evaluate(() => document.activeElement?.getAttribute('role') === 'status'), 5000)
      t.c.equal('outcome', (await page.locator('[role="status"]').textContent()).trim(), text.installSuccess)
      t.c.equal('install requests', view.installRequests().map(([o]) => o.CreateShortcut), [false])
    },
  }))

  const roles = {
    name: 'each control has its role and its name in every language',
    targets: ['host'],
    async run(t) {
      const { page } = await openForm(t)
      for (const language of LANGUAGES) {
        const text = catalogue[language.code]
        await pickLanguage(page, language.label)
        const table = [
          ['button', text.quickInstall],
          ['textbox', text.installFolder],
          ['button', text.browse],
          ['checkbox', text.createShortcut],
          ['checkbox', `${text.agree} ${text.userAgreement.trim()}`],
          ['button', text.userAgreement.trim()],
          ['button', `${text.language} ${language.label}`],
          ['button', text.close],
        ]
        for (const [role, name] of table) t.c.equal(`${language.code}: ${role} "${name}"`, await named(page, role, name), 1)
        t.c.check(
          (await page.getByRole('region', { name: new RegExp(`^${text.notifications}(\\s|$)`) }).count()) === 1,
          `${language.code}: no notifications region named "${text.notifications}"`,
        )
        await page.locator('.language-trigger').click()
        await page.locator('.language-panel').waitFor()
        t.c.equal(`${language.code}: menu`, await page.getByRole('menu').count(), 1)
        for (const entry of LANGUAGES) {
          const item = page.getByRole('menuitemradio', { name: entry.label, exact: true })
          t.c.equal(`${language.code}: menu item ${entry.label}`, [await item.getAttribute('lang'), await item.getAttribute('aria-checked')], [
            entry.tag,
            String(entry.code === language.code),
          ])
        }
        await page.keyboard.press('Escape')
        await page.locator('.language-panel').waitFor({ state: 'detached' })
      }

      // The progress view and the result page's failure form, in English.
      const text = catalogue.en
      await startHeldInstall(page)
      t.c.equal('progress bar', await named(page, 'progressbar', text.installing), 1)
      await emit(page, { progress: 40, err: '' })
      t.c.equal('progress value', await page.getByRole('progressbar').getAttribute('aria-valuetext'), '40%')
      await emit(page, { progress: 0, err: 'error', failure: { kind: 'diskFull' } })
      await page.locator('.fail-reason').waitFor()
      t.c.equal('outcome', (await page.getByRole('status').textContent()).trim(), `${text.installFail}${text.failDiskFull}`)
      // The result's Close and the shell's close button both end the installer.
      t.c.equal(`buttons "${text.close}"`, await named(page, 'button', text.close), 2)
      for (const name of [text.openLog, text.back]) t.c.equal(`result button "${name}"`, await named(page, 'button', name), 1)
    },
  }

  const forcedColours = {
    name: 'forced colours: the bar fill, the button edges and the chosen language can be told apart',
    targets: ['host'],
    async run(t) {
      const { page } = await openForm(t)
      await page.emulateMedia({ forcedColors: 'active' })
      await sleep(300)
      await page.screenshot({ path: join(artifacts, 'forced-colors-form.png') })
      const edges = await page.locator('.install-container button:not(.agreement-link)').evaluateAll((buttons) =>
        buttons.map((b) => [b.textContent.trim() || b.getAttribute('aria-label'), getComputedStyle(b).borderTopStyle, getComputedStyle(b).borderTopWidth]),
      )
      for (const [name, style, width] of edges) t.c.check(style === 'solid' && parseFloat(width) >= 1, `button ${name}: no edge (${style} ${width})`)
      // The quick-install button's edge against the card beside it.
      const button = await page.locator('.install-section > button').boundingBox()
      const edge = await pixelAt(page, Math.floor(button.x), Math.floor(button.y + button.height / 2))
      const beside = await pixelAt(page, Math.floor(button.x) - 4, Math.floor(button.y + button.height / 2))
      t.c.check(contrastRatio(edge, beside) >= 3, `button edge ${edge} against ${beside}: ${contrastRatio(edge, beside).toFixed(2)}:1`)

      await page.locator('.language-trigger').click()
      await page.locator('.language-panel').waitFor()
      await sleep(300)
      await page.screenshot({ path: join(artifacts, 'forced-colors-menu.png') })
      const marks = await page.locator('.language-item').evaluateAll((items) =>
        items.map((item) => getComputedStyle(item, '::before').content),
      )
      t.c.equal('ticks in the language menu', marks, ['"✓"', '""', '""'])
      await page.keyboard.press('Escape')

      await startHeldInstall(page)
      await emit(page, { progress: 50, err: '' })
      await sleep(900)
      await page.screenshot({ path: join(artifacts, 'forced-colors-progress.png') })
      const track = await page.getByRole('progressbar').boundingBox()
      const y = Math.floor(track.y + track.height / 2)
      const fill = await pixelAt(page, Math.floor(track.x + track.width * 0.25), y)
      const around = await pixelAt(page, Math.floor(track.x + track.width * 0.25), Math.floor(track.y) - 6)
      t.c.check(contrastRatio(fill, around) >= 3, `bar fill ${fill} against the page ${around}: ${contrastRatio(fill, around).toFixed(2)}:1`)
    },
  }

  const largerFont = {
    name: 'a larger default font: the card scrolls, and nothing is cut off',
    targets: ['host'],
    async run(t) {
      const { page } = await openForm(t)
      // What a larger default font does: every rem grows. (Set from outside:
      // the page's Content-Security-Policy refuses a style tag.)
      await page.evaluate(() => document.documentElement.style.setProperty('font-size', '24px'))
      await sleep(300)
      const card = await page.locator('.install-container').evaluate((el) => ({
        overflow: getComputedStyle(el).overflowY,
        scrollHeight: el.scrollHeight,
        clientHeight: el.clientHeight,
      }))
      t.c.check(card.overflow === 'auto' && card.scrollHeight > card.clientHeight, `card ${JSON.stringify(card)}`)
      // The last control comes into view inside the card when reached.
      await page.locator('.language-trigger').focus()
      const inside = await page.locator('.language-trigger').evaluate((el) => {
        const card = el.closest('.install-container').getBoundingClientRect()
        const box = el.getBoundingClientRect()
        return box.top >= card.top && box.bottom <= card.bottom
      })
      t.c.check(inside, 'the language trigger stays out of view when focused')
    },
  }

  return [...grid, ...keyboard, roles, forcedColours, largerFont]
}
