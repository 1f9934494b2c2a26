// Quick visual check of the built page: serves dist/ through the preview
// host, drives Debian's chromium through the page's views and writes
// screenshots to screenshots/scale-<n>/, then prints the geometry it measured
// and exits non-zero when a measured box differs from the intended one.
//
//   npm run build && npm run screenshots
import { mkdir } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { startPreviewHost } from './preview-host.mjs'

const outDir = fileURLToPath(new URL('../screenshots/', import.meta.url))
const browserArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

const failures = []
function expectBox(label, box, want) {
  for (const [key, value] of Object.entries(want)) {
    if (Math.abs(box[key] - value) > 0.5) failures.push(`${label}: ${key} is ${box[key]}, want ${value}`)
  }
}

async function box(page, selector) {
  return page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect()
    const style = getComputedStyle(el)
    return { x: r.x, y: r.y, width: r.width, height: r.height, radius: style.borderTopLeftRadius, color: style.color }
  })
}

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
  const context = await browser.newContext({ viewport: { width: 520, height: 380 }, deviceScaleFactor: scale })
  const host = await startPreviewHost()
  try {
    // The form, its geometry, the language panel.
    let page = await openPage(context, host)
    await page.waitForTimeout(300)
    await shot(page, 'form')
    if (scale === 1) {
      const card = await box(page, '.install-container')
      expectBox('card', card, { x: 0, y: 0, width: 520, height: 360 })
      if (card.radius !== '16px') failures.push(`card radius ${card.radius}`)
      expectBox('close image', await box(page, '.close'), { x: 484, y: 16, width: 20, height: 20 })
      expectBox('logo', await box(page, 'img[alt="Lumora"]'), { x: 164, y: 40, width: 192, height: 48 })
      const view = await box(page, '.install-section')
      expectBox('page view', view, { x: 32, y: 112, width: 456 })
      if (view.height > 216) failures.push(`form is ${view.height} tall, more than the view's 216`)
      expectBox('quick-install button', await box(page, '.install-section > button'), { width: 184, height: 44 })
      expectBox('path field', await box(page, '.path-input'), { x: 32, width: 356, height: 36 })
      expectBox('browse button', await box(page, '.browse-btn'), { x: 388, width: 100, height: 36 })
      expectBox('tick box', await box(page, '.option-item img'), { width: 16, height: 16 })
      expectBox('language trigger', await box(page, '.language-trigger'), { width: 88 })
    }
    await page.locator('.language-trigger').click()
    await page.locator('.language-panel').waitFor()
    await page.waitForTimeout(400)
    await shot(page, 'language-panel')
    await page.locator('.language-item', { hasText: 'English' }).click()
    await page.waitForTimeout(300)
    await shot(page, 'language-panel-en')
    if (scale === 1) {
      const items = await page.locator('.language-item').evaluateAll((els) => els.map((el) => getComputedStyle(el).color))
      if (items[2] !== 'rgb(255, 255, 255)' || items[0] !== 'rgba(255, 255, 255, 0.5)') {
        failures.push(`language item colours ${items.join(' / ')}`)
      }
    }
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
    if (scale === 1) {
      const front = await box(page, '[data-sonner-toast][data-front="true"]')
      expectBox('front toast', front, { y: 16 })
      if (Math.abs(front.x + front.width / 2 - 260) > 1) failures.push(`front toast not centred: x ${front.x}, width ${front.width}`)
      const visible = await page.locator('[data-sonner-toast][data-visible="true"]').count()
      if (visible !== 3) failures.push(`${visible} toasts visible, want 3`)
    }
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
    if (scale === 1) {
      expectBox('progress view', await box(page, '.loading-section'), { x: 32, width: 456, height: 200 })
      expectBox('progress track', await box(page, '[role="progressbar"]'), { x: 64, width: 392, height: 4 })
      const indicator = await box(page, '[role="progressbar"] > *')
      expectBox('progress indicator at 40', indicator, { x: 64 - 392 * 0.6 })
      const motion = await page
        .locator('[role="progressbar"] > *')
        .evaluate((el) => getComputedStyle(el).transition)
      if (!motion.includes('transform 0.66s cubic-bezier(0.4, 0, 0.2, 1)')) failures.push(`indicator transition ${motion}`)
    }
    release()
    await page.waitForURL(/#\/result$/)
    await page.waitForTimeout(300)
    await shot(page, 'result-success')
    if (scale === 1) expectBox('result button', await box(page, 'button'), { width: 160, height: 48 })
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

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: browserArgs })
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
