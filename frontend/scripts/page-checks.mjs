// What the visual check (scripts/screenshots.mjs, against the fake host) and
// the end-to-end suite (e2e/, against lumora-devhost) share: how Debian's
// chromium is started, screenshots, and the geometry of the page measured on
// the rendered elements. Lengths are CSS pixels (1rem = 16 px); the window
// is 520 × 380 and the card its top-left 520 × 360.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { chromium } from 'playwright-core'

const AXE_SCRIPT = createRequire(import.meta.url).resolve('axe-core/axe.min.js')

export const WINDOW = { width: 520, height: 380 }
// The primary colour's darker shade behind white button text (4.6:1); the
// brand colour itself, rgb(121, 96, 255), stays on the progress indicator.
const PRIMARY_BUTTON = 'rgb(115, 88, 255)'

// Playwright adds --headless and a fresh --user-data-dir of its own, which it
// removes when the browser closes.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.LUMORA_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
}

export function newWindow(browser, scale = 1) {
  return browser.newContext({ viewport: WINDOW, deviceScaleFactor: scale })
}

// Collects mismatches instead of stopping at the first.
export function createChecker(prefix = '') {
  const failures = []
  const checker = {
    failures,
    fail(message) {
      failures.push(prefix + message)
    },
    check(condition, message) {
      if (!condition) checker.fail(message)
      return condition
    },
    equal(label, got, want) {
      return checker.check(Object.is(got, want) || JSON.stringify(got) === JSON.stringify(want),
        `${label}: ${JSON.stringify(got)}, want ${JSON.stringify(want)}`)
    },
    // Compares the named members of a measured box, to half a pixel.
    box(label, got, want) {
      if (!got) return checker.fail(`${label}: not found`)
      for (const [key, value] of Object.entries(want)) {
        if (typeof value === 'number') {
          if (!(Math.abs(got[key] - value) <= 0.5)) checker.fail(`${label}: ${key} is ${got[key]}, want ${value}`)
        } else if (got[key] !== value) {
          checker.fail(`${label}: ${key} is ${JSON.stringify(got[key])}, want ${JSON.stringify(value)}`)
        }
      }
    },
  }
  return checker
}

// The rendered box and a few computed styles of the first match, or null.
export async function measure(page, selector) {
  const locator = page.locator(selector).first()
  if ((await locator.count()) === 0) return null
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect()
    const s = getComputedStyle(el)
    return {
      x: r.x,
      y: r.y,
      width: r.width,
      height: r.height,
      right: r.right,
      bottom: r.bottom,
      radii: [s.borderTopLeftRadius, s.borderTopRightRadius, s.borderBottomRightRadius, s.borderBottomLeftRadius].join(' '),
      color: s.color,
      background: s.backgroundColor,
      backgroundImage: s.backgroundImage,
      fontSize: s.fontSize,
      fontWeight: s.fontWeight,
    }
  })
}

// The router view's room: inside the content block's padding, below the
// logo row and its margin, down to the card's bottom padding.
async function routerViewArea(page) {
  return page.locator('.install-container > div:not(.drag-strip)').first().evaluate((content) => {
    const card = content.parentElement.getBoundingClientRect()
    const logoRow = content.firstElementChild
    const c = content.getBoundingClientRect()
    const s = getComputedStyle(content)
    const top = logoRow.getBoundingClientRect().bottom + parseFloat(getComputedStyle(logoRow).marginBottom)
    return {
      x: c.x + parseFloat(s.paddingLeft),
      y: top,
      width: c.width - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight),
      height: card.bottom - parseFloat(s.paddingBottom) - top,
    }
  })
}

// The card, the logo and the view's area: the same on every page.
export async function checkShell(page, c) {
  const card = await measure(page, '.install-container')
  c.box('card', card, { x: 0, y: 0, width: 520, height: 360, radii: '16px 16px 16px 16px' })
  c.box('logo', await measure(page, 'img[alt="Lumora"]'), { x: 164, y: 40, width: 192, height: 48 })
  c.box('drag strip', await measure(page, '.drag-strip'), { x: 0, y: 0, width: 520, height: 32 })
  c.box('router view', await routerViewArea(page), { x: 32, y: 112, width: 456, height: 216 })
  const backgrounds = await page.evaluate(() =>
    [document.documentElement, document.body, document.getElementById('app')].map((el) => getComputedStyle(el).backgroundColor),
  )
  c.equal('document, body and mount point backgrounds', backgrounds, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)'])
}

export async function checkCloseImage(page, c, shown) {
  const close = await measure(page, '.close')
  if (!shown) return c.check(close === null, 'close image shown, want none')
  c.box('close image', close, { x: 484, y: 16, width: 20, height: 20 })
}

export async function checkForm(page, c) {
  await checkShell(page, c)
  const form = await measure(page, '.install-section')
  c.box('form view', form, { x: 32, y: 112, width: 456 })
  c.check(form && form.height <= 216, `form view is ${form?.height} tall, more than the view's 216`)
  c.box('quick-install button', await measure(page, '.install-section > button'), {
    width: 184, height: 44, radii: '12px 12px 12px 12px', background: PRIMARY_BUTTON, fontWeight: '600', fontSize: '14px',
  })
  c.box('path field', await measure(page, '.path-input'), {
    x: 32, width: 356, height: 36, radii: '8px 0px 0px 8px', fontSize: '14px', background: 'rgba(255, 255, 255, 0.05)',
  })
  c.box('browse button', await measure(page, '.browse-btn'), {
    x: 388, width: 100, height: 36, radii: '0px 8px 8px 0px', fontSize: '14px', background: 'rgba(255, 255, 255, 0.1)',
  })
  const ticks = await page.locator('.option-item img').evaluateAll((els) =>
    els.map((el) => ({ width: el.getBoundingClientRect().width, height: el.getBoundingClientRect().height })),
  )
  c.equal('tick boxes', ticks, [{ width: 16, height: 16 }, { width: 16, height: 16 }])
  c.box('option label', await measure(page, '.option-label'), { fontSize: '14px', color: 'rgba(255, 255, 255, 0.6)' })
  c.box('options row', await measure(page, '.options-section'), { x: 32, width: 456 })
  c.box('language trigger', await measure(page, '.language-trigger'), { width: 88, right: 488 })
  c.box('chevron', await measure(page, '.language-trigger img'), { width: 16, height: 16 })
}

// The progress view; `value`, when given, is the value the bar should show
// once its animation has ended.
export async function checkProgressView(page, c, value) {
  await checkShell(page, c)
  c.box('progress view', await measure(page, '.loading-section'), { x: 32, y: 112, width: 456, height: 200 })
  c.box('progress track', await measure(page, '[role="progressbar"]'), {
    x: 64, width: 392, height: 4, radii: '9999px 9999px 9999px 9999px', background: 'rgba(255, 255, 255, 0.1)',
  })
  const caption = await measure(page, '.loading-section > :nth-child(2)')
  c.box('progress caption', caption, { x: 64, fontSize: '14px', color: 'rgba(255, 255, 255, 0.7)' })
  const indicator = await page.locator('[role="progressbar"] > *').evaluate((el) => ({
    transition: getComputedStyle(el).transition,
    background: getComputedStyle(el).backgroundColor,
    x: el.getBoundingClientRect().x,
    width: el.getBoundingClientRect().width,
  }))
  c.check(indicator.transition.includes('transform 0.66s cubic-bezier(0.4, 0, 0.2, 1)'), `indicator transition ${indicator.transition}`)
  c.equal('indicator colour', indicator.background, 'rgb(121, 96, 255)')
  c.equal('indicator width', indicator.width, 392)
  if (value !== undefined) c.box(`indicator at ${value}`, indicator, { x: 64 - 392 * (1 - value / 100) })
}

export async function checkResultPage(page, c) {
  await checkShell(page, c)
  const block = await page.locator('.result-block').evaluate((el) => {
    const r = el.getBoundingClientRect()
    return { x: r.x, y: r.y, width: r.width, height: r.height }
  })
  c.box('result block', block, { x: 32, y: 112, width: 456, height: 200 })
  c.box('result button', await measure(page, '.install-container button'), {
    width: 160, height: 48, radii: '12px 12px 12px 12px', background: PRIMARY_BUTTON, fontSize: '16px',
  })
}

// The open language panel: below the trigger (or above it when it does not
// fit), 4 px away, centred on it; the chosen entry white, the others at 50%.
export async function checkLanguagePanel(page, c, chosenLabel) {
  const trigger = await measure(page, '.language-trigger')
  const panel = await measure(page, '.language-panel')
  c.box('language panel', panel, { radii: '8px 8px 8px 8px', background: 'rgb(17, 31, 82)' })
  if (trigger && panel) {
    const gap = panel.y >= trigger.bottom ? panel.y - trigger.bottom : trigger.y - panel.bottom
    c.check(Math.abs(gap - 4) <= 0.5, `language panel is ${gap} px from the trigger, want 4`)
    const off = panel.x + panel.width / 2 - (trigger.x + trigger.width / 2)
    const clamped = panel.x <= 0.5 || panel.right >= WINDOW.width - 0.5
    c.check(Math.abs(off) <= 0.5 || clamped, `language panel off the trigger's centre by ${off}`)
    c.check(panel.bottom <= WINDOW.height + 0.5 && panel.y >= -0.5, `language panel outside the window: ${panel.y}..${panel.bottom}`)
  }
  const items = await page.locator('.language-item').evaluateAll((els) =>
    els.map((el) => [el.textContent.trim(), getComputedStyle(el).color]),
  )
  c.equal('language entries', items, ['简体中文', '繁體中文', 'English'].map((label) => [
    label, label === chosenLabel ? 'rgb(255, 255, 255)' : 'rgba(255, 255, 255, 0.5)',
  ]))
}

// A stack of at least four toasts with the pointer away: three visible, the
// newest in front, 16 px below the window's top, centred.
export async function checkToastStack(page, c) {
  const front = await measure(page, '[data-sonner-toast][data-front="true"]')
  c.box('front toast', front, { y: 16, color: 'rgb(255, 255, 255)', fontSize: '13px', radii: '12px 12px 12px 12px' })
  // Its colour fills the padding box; the border box carries the hairline.
  c.check(front?.backgroundImage.includes('rgb(47, 46, 68)'), `front toast background ${front?.backgroundImage}`)
  if (front) c.check(Math.abs(front.x + front.width / 2 - WINDOW.width / 2) <= 1, `front toast not centred: x ${front.x}, width ${front.width}`)
  const visible = await page.locator('[data-sonner-toast][data-visible="true"]').count()
  c.equal('visible toasts', visible, 3)
}

// Alpha of the screenshot's pixels at CSS points: the card is opaque, its
// rounded corners and the window's band below it transparent.
export async function checkTransparency(context, png, scale, c) {
  const points = [
    { at: [0, 0], clear: true, what: 'top-left corner' },
    { at: [519, 0], clear: true, what: 'top-right corner' },
    { at: [0, 359], clear: true, what: 'bottom-left corner' },
    { at: [519, 359], clear: true, what: 'bottom-right corner' },
    { at: [2, 2], clear: true, what: 'inside the top-left rounding' },
    { at: [260, 370], clear: true, what: 'band below the card' },
    { at: [519, 379], clear: true, what: 'window corner' },
    { at: [16, 16], clear: false, what: 'card inside its top-left rounding' },
    { at: [5, 180], clear: false, what: 'card at its left edge' },
    { at: [260, 355], clear: false, what: 'card near its bottom edge' },
  ]
  const page = await context.newPage()
  try {
    const pixels = await pngPixels(page, png, points.map(({ at: [x, y] }) => [Math.floor(x * scale), Math.floor(y * scale)]))
    const alphas = pixels.map((rgba) => rgba[3])
    points.forEach((point, i) => {
      const ok = point.clear ? alphas[i] === 0 : alphas[i] === 255
      c.check(ok, `${point.what} (${point.at}) has alpha ${alphas[i]}, want ${point.clear ? 0 : 255}`)
    })
  } finally {
    await page.close()
  }
}

// The WCAG 2.1 A and AA violations axe-core finds in the page as it is now,
// as "rule: element" lines. axe-core is put into the page itself, evaluated
// from outside: the page's Content-Security-Policy refuses a script tag.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(readFileSync(AXE_SCRIPT, 'utf8'))
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      resultTypes: ['violations'],
    })
    return result.violations.flatMap((v) => v.nodes.map((node) => `${v.id}: ${node.target.join(' ')}`))
  })
}

// The RGBA values of a PNG's pixels, decoded in the page: of the [x, y]
// points given, or of every pixel, row by row.
async function pngPixels(page, png, points) {
  return page.evaluate(
    async ({ data, points }) => {
      const image = new Image()
      image.src = `data:image/png;base64,${data}`
      await image.decode()
      const canvas = document.createElement('canvas')
      canvas.width = image.width
      canvas.height = image.height
      const g = canvas.getContext('2d')
      g.drawImage(image, 0, 0)
      const all = g.getImageData(0, 0, image.width, image.height).data
      const at = (x, y) => [...all.subarray((y * image.width + x) * 4, (y * image.width + x) * 4 + 4)]
      if (points) return points.map(([x, y]) => at(x, y))
      const pixels = []
      for (let y = 0; y < image.height; y++) for (let x = 0; x < image.width; x++) pixels.push(at(x, y))
      return pixels
    },
    { data: png.toString('base64'), points },
  )
}

// How many pixels around and on the focused element change when it loses
// the focus: its focus indicator, measured on screenshots at the page's
// scale. The focus is given back afterwards (by script, which keeps a
// keyboard user's indicator showing).
export async function focusIndicatorPixels(page) {
  const handle = await page.evaluateHandle(() => document.activeElement)
  const box = await page.evaluate((el) => {
    // A visually hidden control shows its focus on the picture after it.
    const shown = el.matches('.tick-input') ? el.nextElementSibling : el
    const r = shown.getBoundingClientRect()
    return { x: r.x, y: r.y, width: r.width, height: r.height }
  }, handle)
  const pad = 6
  const x = Math.max(0, box.x - pad)
  const y = Math.max(0, box.y - pad)
  const clip = {
    x,
    y,
    width: Math.min(WINDOW.width, box.x + box.width + pad) - x,
    height: Math.min(WINDOW.height, box.y + box.height + pad) - y,
  }
  const focused = await pngPixels(page, await page.screenshot({ clip, omitBackground: true, animations: 'disabled' }))
  await page.evaluate((el) => el.blur(), handle)
  const plain = await pngPixels(page, await page.screenshot({ clip, omitBackground: true, animations: 'disabled' }))
  await page.evaluate((el) => el.focus(), handle)
  await handle.dispose()
  const changed = focused.filter((rgba, i) => rgba.reduce((sum, v, k) => sum + Math.abs(v - plain[i][k]), 0) > 96).length
  return { changed, box }
}

// WCAG's contrast ratio of two "rgb(r, g, b)" colours.
export function contrastRatio(a, b) {
  const luminance = (colour) => {
    const [r, g, bl] = colour.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
    })
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl
  }
  const [la, lb] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (la + 0.05) / (lb + 0.05)
}

// The colour of the screenshot's pixel at a CSS point, as "rgb(r, g, b)".
export async function pixelAt(page, x, y) {
  const [[r, g, b]] = await pngPixels(page, await page.screenshot({ clip: { x, y, width: 1, height: 1 } }), [[0, 0]])
  return `rgb(${r}, ${g}, ${b})`
}
