// Quick visual check of the built page: serves dist/ through the preview
// host, drives Debian's chromium through the page's views and writes
// screenshots to screenshots/scale-<n>/, then prints the geometry it measured
// and exits non-zero when a measured box differs from the intended one. The
// end-to-end suite (e2e/) makes the same checks against the real backend.
//
//   npm run build && npm run screenshots
import { mkdir } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import {
  checkCloseImage,
  checkForm,
  checkLanguagePanel,
  checkProgressView,
  checkResultPage,
  checkToastStack,
  checkTransparency,
  createChecker,
  launchBrowser,
  newWindow,
} from './page-checks.mjs'
import { startPreviewHost } from './preview-host.mjs'

const outDir = fileURLToPath(new URL('../screenshots/', import.meta.url))
const c = createChecker()
const failures = c.failures

async function openPage(context, host) {
  const page = await context.newPage()
  page.on('console', (msg) => console.log(`  [console.${msg.type()}] ${msg.text()}`))
  page.on('pageerror', (err) => failures.push(`page error: ${err.message}`))
  page.on('response', (response) => {
    const path = new URL(response.url()).pathname
    if (response.status() >= 400 && path !== '/favicon.ico') failures.push(`${response.status()} for ${path}`)
  })
  await page.goto(host.url)
  await page.locator('.install-section').waitFor()
  return page
}

async function run(browser, scale) {
  const dir = `${outDir}scale-${scale}/`
  await mkdir(dir, { recursive: true })
  const shot = (page, name) => page.screenshot({ path: `${dir}${name}.png`, omitBackground: true })
  const context = await newWindow(browser, scale)
  const host = await startPreviewHost()
  try {
    // The form, its geometry, the language panel.
    let page = await openPage(context, host)
    await page.waitForTimeout(300)
    const form = await shot(page, 'form')
    await checkForm(page, c)
    await checkCloseImage(page, c, true)
    await checkTransparency(context, form, scale, c)
    await page.locator('.language-trigger').click()
    await page.locator('.language-panel').waitFor()
    await page.waitForTimeout(400)
    await shot(page, 'language-panel')
    await checkLanguagePanel(page, c, '简体中文')
    // A pick closes the menu; opened again, it shows the new choice.
    await page.locator('.language-item', { hasText: 'English' }).click()
    await page.locator('.language-panel').waitFor({ state: 'detached' })
    await page.locator('.language-trigger').click()
    await page.locator('.language-panel').waitFor()
    await page.waitForTimeout(400)
    await shot(page, 'language-panel-en')
    await checkLanguagePanel(page, c, 'English')
    await page.keyboard.press('Escape')
    await page.waitForTimeout(300)
    await shot(page, 'form-en')

    // A toast stack: the agreement unticked, the button pressed four times.
    await page.locator('.option-item').nth(1).locator('img').click()
    for (let i = 0; i < 4; i++) {
      await page.locator('.install-section > button').click()
      await page.waitForTimeout(120)
    }
    await page.mouse.move(260, 370)
    await page.waitForTimeout(600)
    await shot(page, 'toasts')
    await checkToastStack(page, c)
    await page.locator('[data-sonner-toast][data-front="true"]').hover()
    await page.waitForTimeout(600)
    await shot(page, 'toasts-expanded')
    await page.close()

    // The progress view, then the result page after success.
    let release
    host.methods.StartInstall = async () => {
      for (const progress of [10, 30, 40]) host.emit('install:progress', { progress, err: '' })
      await new Promise((resolve) => (release = resolve))
      host.emit('install:progress', { progress: 100, err: '' })
      return {}
    }
    page = await openPage(context, host)
    await page.locator('.install-section > button').click()
    await page.locator('.loading-section').waitFor()
    await page.waitForTimeout(900)
    await shot(page, 'progress')
    await checkProgressView(page, c, 40)
    release()
    await page.waitForURL(/#\/result$/)
    await page.waitForTimeout(300)
    await shot(page, 'result-success')
    await checkResultPage(page, c)
    await page.close()

    // A failed install: the result page's failure form.
    host.methods.StartInstall = async () => {
      host.emit('install:progress', { progress: 10, err: '' })
      host.emit('install:progress', { progress: 0, err: 'error' })
      return {}
    }
    page = await openPage(context, host)
    await page.locator('.install-section > button').click()
    await page.waitForURL(/#\/result\?error=1$/)
    await page.waitForTimeout(300)
    await shot(page, 'result-failure')
    await checkResultPage(page, c)
    await page.close()

    // A running product that cannot be stopped: the warning toast.
    host.methods.StartInstall = async () => {
      host.emit('install:progress', { progress: 10, err: '' })
      host.emit('install:progress', { progress: 0, err: 'killError' })
      return {}
    }
    page = await openPage(context, host)
    await page.locator('.install-section > button').click()
    await page.waitForTimeout(700)
    await shot(page, 'toast-warning')
    await page.close()
  } finally {
    await context.close()
    await host.close()
  }
}

const browser = await launchBrowser()
try {
  for (const scale of [1, 1.5]) await run(browser, scale)
} finally {
  await browser.close()
}
console.log(`screenshots in ${outDir}`)
if (failures.length) {
  console.log(failures.map((line) => `MISMATCH ${line}`).join('\n'))
  process.exit(1)
}
console.log('geometry as intended')
