// End-to-end cases: the built page in headless chromium against a real
// lumora-devhost of one build, with the install landing on a throwaway
// machine (see machine.mjs).
//
//   node e2e/run.mjs --target host|wine --build <build folder>
//                    [--artifacts <folder>] [--only <text in a case name>]
//
// Prints one line per case and ends with "N passed, M failed"; exits non-zero
// when a case failed. Screenshots (host only) and the screens of failed cases
// go to the artifacts folder.
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { parseArgs } from 'node:util'
import {
  axeViolations,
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
} from '../scripts/page-checks.mjs'
import { accessCases, eventInjector } from './access.mjs'
import { createTarget, stopAll } from './machine.mjs'
import { makeZip } from './payload.mjs'

const { values: options } = parseArgs({
  options: {
    target: { type: 'string', default: 'host' },
    build: { type: 'string' },
    artifacts: { type: 'string', default: resolve('../build/e2e-artifacts') },
    only: { type: 'string' },
  },
})
const target = createTarget(options.target, resolve(options.build ?? `../build/${options.target === 'wine' ? 'windows' : 'host'}`))
const artifacts = resolve(options.artifacts)
const caseTimeout = target.kind === 'wine' ? 90000 : 60000

// The texts the cases look for, as the user reads them.
const TEXT = {
  zh: {
    quickInstall: '快速安装',
    agreeTerms: '请先同意用户协议',
    killToast: '请先关闭正在运行的程序',
    installSuccess: '安装完成，快来体验吧!',
    startUse: '开始使用',
    installFail: '安装失败',
    close: '关闭',
    failDamaged: '安装程序已损坏，请重新下载。',
    failOther: '发生意外错误。',
    openLog: '打开日志',
    back: '返回',
    failFolderUnusableNamed: '无法使用此文件夹：{folder}。请选择其他文件夹。',
    launchAppError: '启动应用程序失败，请手动启动',
  },
  en: { quickInstall: 'Quick Installation', agreement: 'Agree User Agreement' },
}
const PRODUCT_FILES = ['Lumora.exe', 'lumora-uninstaller.exe', 'lumora-updater.exe', 'core/lumoraCore.exe']
const SUCCESS_EVENTS = ['10', '30', '40', '60', '70', '80', '90', '100']
const NO_SHORTCUT_EVENTS = ['10', '30', '40', '60', '70', '90', '100']

// Runs in the page before its own scripts: records, at every change of the
// document, the progress bar's value and indicator, the quick-install label,
// the language trigger's label, the html language when the card first shows,
// and when the result page first shows.
function instrument() {
  const log = (window.__e2e = { bar: [], quickInstall: [], trigger: [], firstCard: null, resultAt: null })
  const last = (list) => list[list.length - 1]
  const observe = () => {
    const now = performance.now()
    const bar = document.querySelector('[role="progressbar"]')
    if (bar) {
      const entry = { value: bar.getAttribute('aria-valuenow'), transform: bar.firstElementChild?.style.transform ?? '', at: now }
      const previous = last(log.bar)
      if (!previous || previous.gone || previous.value !== entry.value || previous.transform !== entry.transform) log.bar.push(entry)
    } else if (log.bar.length && !last(log.bar).gone) {
      log.bar.push({ gone: true, at: now })
    }
    const button = document.querySelector('.install-section > button')
    if (button && last(log.quickInstall) !== button.textContent.trim()) log.quickInstall.push(button.textContent.trim())
    const trigger = document.querySelector('.language-trigger-label')
    if (trigger && last(log.trigger) !== trigger.textContent.trim()) log.trigger.push(trigger.textContent.trim())
    if (!log.firstCard && document.querySelector('.install-container')) {
      log.firstCard = { lang: document.documentElement.getAttribute('lang'), at: now }
    }
    if (log.resultAt === null && location.hash.startsWith('#/result') && document.querySelector('.result-button')) {
      log.resultAt = now
    }
  }
  new MutationObserver(observe).observe(document, { subtree: true, childList: true, attributes: true, characterData: true })
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// One case's tools: its checker, and everything it starts, ended afterwards.
class Case {
  constructor(name, browser) {
    this.name = name
    this.browser = browser
    this.c = createChecker()
    this.cleanups = []
    this.pages = []
    this.devhosts = []
  }

  defer(fn) {
    this.cleanups.push(fn)
  }

  async cleanup() {
    for (const fn of this.cleanups.reverse()) {
      try {
        await fn()
      } catch (err) {
        this.c.fail(`cleanup: ${err.message}`)
      }
    }
  }

  async machine() {
    const machine = await target.newMachine()
    this.defer(() => machine.release())
    return machine
  }

  async devhost(machine, settings) {
    const host = target.startDevhost(machine, settings)
    this.devhosts.push(host)
    this.defer(() => host.stop())
    host.url = await host.address()
    return host
  }

  // Opens the page of a running devhost in a fresh browser window. Records
  // the bridge messages the page sends and the progress events it logs.
  async open(host, scale = 1) {
    const context = await newWindow(this.browser, scale)
    this.defer(() => context.close())
    await context.addInitScript(instrument)
    await context.addInitScript(eventInjector)
    const page = await context.newPage()
    this.pages.push(page)
    const sent = []
    const events = []
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/bridge' && request.method() === 'POST') sent.push(JSON.parse(request.postData()))
    })
    const consoleLines = []
    page.on('console', (message) => {
      if (message.text().startsWith('🚀 ~ res:')) events.push(message.args()[1].jsonValue())
      else consoleLines.push(message.text())
    })
    page.on('pageerror', (err) => this.c.fail(`page error: ${err.message}`))
    await page.goto(host.url)
    await page.locator('.install-container').waitFor()
    return {
      page,
      context,
      sent,
      // The progress events the page received, as "40" or "0:killError"; a
      // wait (an event with "waiting", and the one at the same value that
      // ends it) is left out.
      events: async () => {
        const out = []
        let waitedAt = null
        for (const { data } of await Promise.all(events)) {
          const ends = waitedAt !== null && !data.waiting && data.progress === waitedAt && !data.err
          waitedAt = data.waiting ? data.progress : null
          if (data.waiting || ends) continue
          out.push(data.err ? `${data.progress}:${data.err}` : `${data.progress}`)
        }
        return out
      },
      installRequests: () => sent.filter((m) => m.method === 'StartInstall').map((m) => m.args),
      log: () => page.evaluate(() => window.__e2e),
      consoleLines: () => consoleLines,
    }
  }

  // Waits until `probe` answers true.
  async until(what, probe, timeout = 20000) {
    const deadline = Date.now() + timeout
    for (;;) {
      if (await probe()) return true
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
      await sleep(100)
    }
  }
}

const defaultFolder = () => `${target.names.programFiles}\\Lumora`

async function formWithDefaultFolder(t, view) {
  await view.page.locator('.install-section').waitFor()
  const field = view.page.locator('.path-input')
  await t.until('the default folder in the path field', async () => (await field.inputValue()) === defaultFolder())
}

// The bar's values per attempt, each with the indicator's transform checked.
function barAttempts(t, log) {
  const attempts = [[]]
  for (const entry of log.bar) {
    if (entry.gone) attempts.push([])
    else {
      attempts[attempts.length - 1].push(entry.value)
      // translateX(-(100 - p)%), which the browser writes "translateX(0%)" at 100
      const shift = /^translateX\((-?[\d.]+)%\)$/.exec(entry.transform)
      t.c.check(shift && Number(shift[1]) === Number(entry.value) - 100, `indicator at ${entry.value}: ${entry.transform}`)
    }
  }
  return attempts.filter((a) => a.length)
}

// Whether this process may bind one file over another (root, with the
// right to mount).
function canBindFiles() {
  if (process.getuid() !== 0) return false
  const dir = mkdtempSync(join(tmpdir(), 'lumora-e2e-bind-'))
  try {
    writeFileSync(join(dir, 'a'), 'a')
    writeFileSync(join(dir, 'b'), 'b')
    if (spawnSync('mount', ['--bind', join(dir, 'b'), join(dir, 'a')]).status !== 0) return false
    spawnSync('umount', [join(dir, 'a')])
    return true
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

// The language in the machine's settings file, or null without one.
function storedLanguage(machine) {
  try {
    return JSON.parse(readFileSync(machine.native(`${target.names.localAppData}\\Lumora\\config.json`), 'utf8')).language
  } catch {
    return null
  }
}

function writeStoredLanguage(machine, language) {
  const file = machine.native(`${target.names.localAppData}\\Lumora\\config.json`)
  mkdirSync(join(file, '..'), { recursive: true })
  writeFileSync(file, JSON.stringify({ language }))
}

function toastTexts(page) {
  return page.locator('[data-sonner-toast]').evaluateAll((els) => els.map((el) => [el.dataset.type, el.textContent.trim()]))
}

function fileText(file) {
  return existsSync(file) ? readFileSync(file, 'utf8') : null
}

// Every product file in the folder is the built one.
function checkProductFiles(t, machine, folder) {
  for (const name of PRODUCT_FILES) {
    const file = machine.native(`${folder}\\${name.replaceAll('/', '\\')}`)
    const same = existsSync(file) && readFileSync(file).equals(readFileSync(join(target.productDir, name)))
    t.c.check(same, `${name} in ${folder} is ${existsSync(file) ? 'not the built one' : 'missing'}`)
  }
}

function killAll(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL')
    } catch {}
  }
}

const cases = [
  {
    name: 'quick install: the bar steps through the events to the result page; the start button launches the product and quits',
    async run(t) {
      const machine = await t.machine()
      const host = await t.devhost(machine)
      const view = await t.open(host)
      const { page } = view
      await formWithDefaultFolder(t, view)
      await checkCloseImage(page, t.c, true)
      await page.locator('.install-section > button').click()
      await page.locator('.loading-section').waitFor()
      t.c.equal('close image while installing', await page.locator('.close').count(), 0)
      await page.waitForURL(/#\/result$/, { timeout: 30000 })
      await page.getByText(TEXT.zh.installSuccess).waitFor()

      t.c.equal('progress events', await view.events(), SUCCESS_EVENTS)
      const log = await view.log()
      t.c.equal('bar values', barAttempts(t, log), [['0', ...SUCCESS_EVENTS]])
      const full = log.bar.find((e) => e.value === '100')
      t.c.check(full && log.resultAt - full.at >= 595, `result page ${Math.round(log.resultAt - full?.at)} ms after 100, want 600`)
      t.c.equal('install requests', view.installRequests(), [[{ InstallPath: defaultFolder(), AutoStart: false, CreateShortcut: true }]])
      await checkCloseImage(page, t.c, true)
      t.c.equal('result button', (await page.locator('.result-button').textContent()).trim(), TEXT.zh.startUse)

      checkProductFiles(t, machine, defaultFolder())
      t.c.equal('registered folder', target.uninstallKey(machine)?.InstallLocation, defaultFolder())
      t.c.check(existsSync(machine.native(`${target.names.desktop}\\Lumora.lnk`)), 'no desktop shortcut')
      // The language shown, never changed, is stored for the uninstaller.
      t.c.equal('stored language', storedLanguage(machine), 'zh')

      const program = `${defaultFolder()}\\Lumora.exe`
      t.defer(() => killAll(target.programProcesses(machine, program)))
      await page.locator('.result-button').click()
      if (target.kind === 'wine') {
        // Wine without its desktop has no shell that could start the product
        // as the user: the start fails, and nothing runs with the installer's
        // rights.
        await page.locator('[data-sonner-toast]').waitFor({ timeout: 30000 })
        t.c.equal('toasts', await toastTexts(page), [['error', TEXT.zh.launchAppError]])
        t.c.equal('started', target.programProcesses(machine, program), [])
        return
      }
      const code = await Promise.race([
        host.waitForExit(30000),
        page.locator('[data-sonner-toast]').waitFor({ timeout: 30000 }).then(() => 'toast', () => undefined),
      ])
      if (code === 'toast') {
        t.c.fail(`the start button failed: toast ${JSON.stringify(await toastTexts(page))}, console: ${view.consoleLines().map((l) => l.split("\n")[0]).join(" | ")}`)
        return
      }
      t.c.equal('devhost exit status after the start button', code, 0)
      await t.until('the product running from the install folder', () => target.programProcesses(machine, program).length === 1)
    },
  },
  {
    name: 'shortcut unticked and the folder edited: sent exactly as typed, installed there, no shortcut',
    async run(t) {
      const machine = await t.machine()
      const host = await t.devhost(machine)
      const view = await t.open(host)
      const { page } = view
      await formWithDefaultFolder(t, view)
      const typed = 'C:\\Apps\\Lumora 测试'
      const field = page.locator('.path-input')
      await field.fill('')
      await field.pressSequentially(typed)
      await page.locator('.option-item').first().locator('.option-label').click()
      await page.locator('.install-section > button').click()
      await page.waitForURL(/#\/result$/, { timeout: 30000 })

      t.c.equal('install requests', view.installRequests(), [[{ InstallPath: typed, AutoStart: false, CreateShortcut: false }]])
      t.c.equal('progress events', await view.events(), NO_SHORTCUT_EVENTS)
      checkProductFiles(t, machine, typed)
      t.c.check(!existsSync(machine.native(defaultFolder())), 'something installed in the default folder')
      t.c.equal('registered folder', target.uninstallKey(machine)?.InstallLocation, typed)
      t.c.check(!existsSync(machine.native(`${target.names.desktop}\\Lumora.lnk`)), 'a desktop shortcut was made')

      await page.locator('.close').click()
      t.c.equal('devhost exit status after the close image', await host.waitForExit(30000), 0)
      t.c.equal('products started', target.programProcesses(machine, `${typed}\\Lumora.exe`), [])
    },
  },
  {
    name: 'agreement unticked: error toast, nothing sent',
    async run(t) {
      const machine = await t.machine()
      const host = await t.devhost(machine)
      const view = await t.open(host)
      const { page } = view
      await formWithDefaultFolder(t, view)
      await page.locator('.option-item').nth(1).locator('img').click()
      const before = view.sent.length
      await page.locator('.install-section > button').click()
      await page.locator('[data-sonner-toast]').waitFor()
      t.c.equal('toasts', await toastTexts(page), [['error', TEXT.zh.agreeTerms]])
      await sleep(1500)
      t.c.equal('bridge messages after the click', view.sent.slice(before), [])
      t.c.equal('progress views shown', (await view.log()).bar, [])
      t.c.equal('form shown', await page.locator('.install-section').count(), 1)
      await checkCloseImage(page, t.c, true)
      t.c.check(!existsSync(machine.native(defaultFolder())), 'something was installed')
      t.c.check(!existsSync(machine.native(`${target.names.localAppData}\\Lumora\\logs`)), 'an install log was written')
    },
  },
  {
    name: 'a running product that cannot be stopped: warning toast, back on the form, the bar reset for the next attempt',
    targets: ['host'],
    skip: () => (process.getuid() !== 0 ? 'needs root, to run the devhost as another user' : ''),
    async run(t) {
      const machine = await t.machine()
      // The product runs as root; the devhost as a user who sees it but may
      // not end it.
      const running = 'C:\\Elsewhere\\Lumora.exe'
      const pid = target.startProduct(machine, running)
      t.defer(() => killAll([pid]))
      target.giveToNobody(machine)
      const host = await t.devhost(machine, { asNobody: true })
      const view = await t.open(host)
      const { page } = view
      await formWithDefaultFolder(t, view)
      await page.locator('.install-section > button').click()
      await page.locator('[data-sonner-toast]').waitFor({ timeout: 20000 })
      t.c.equal('toasts', await toastTexts(page), [['warning', TEXT.zh.killToast]])
      await page.locator('.install-section').waitFor()
      t.c.equal('progress events', await view.events(), ['10', '0:killError'])
      t.c.check(page.url().endsWith('/'), `left the form: ${page.url()}`)
      await checkCloseImage(page, t.c, true)
      t.c.equal('the product still running', target.programProcesses(machine, running), [pid])
      t.c.check(!existsSync(machine.native(defaultFolder())), 'the install folder was touched')

      // The user closes the product and tries again: the bar starts empty.
      killAll([pid])
      await t.until('the product gone', () => target.programProcesses(machine, running).length === 0)
      await page.locator('.install-section > button').click()
      await page.waitForURL(/#\/result$/, { timeout: 30000 })
      t.c.equal('bar values per attempt', barAttempts(t, await view.log()), [['0', '10'], ['0', ...SUCCESS_EVENTS]])
      checkProductFiles(t, machine, defaultFolder())
    },
  },
  {
    name: 'failed extraction: the result page in its failure form, the earlier install put back',
    async run(t) {
      const machine = await t.machine()
      const folder = defaultFolder()
      const earlier = { 'Lumora.exe': 'the earlier Lumora.exe', 'core/lumoraCore.exe': 'the earlier core' }
      for (const [name, text] of Object.entries(earlier)) {
        const file = machine.native(`${folder}\\${name.replace('/', '\\')}`)
        mkdirSync(join(file, '..'), { recursive: true })
        writeFileSync(file, text)
      }
      const zip = join(target.base, 'bad-crc.zip')
      writeFileSync(zip, makeZip([
        { name: 'Lumora.exe', data: 'new main program' },
        { name: 'lumora-uninstaller.exe', data: 'new uninstaller' },
        { name: 'core/' },
        { name: 'core/lumoraCore.exe', data: 'new core '.repeat(200), badCrc: true },
      ]))
      const host = await t.devhost(machine, { args: ['--payload', target.fileArgument(zip)] })
      const view = await t.open(host)
      const { page } = view
      await formWithDefaultFolder(t, view)
      await page.locator('.install-section > button').click()
      await page.waitForURL(/#\/result\?error=1$/, { timeout: 30000 })
      await page.getByText(TEXT.zh.installFail).waitFor()

      t.c.equal('progress events', await view.events(), ['10', '30', '40', '60', '0:error'])
      t.c.equal('result button', (await page.locator('.result-button').textContent()).trim(), TEXT.zh.close)
      // A payload that fails its check: the installer itself is damaged.
      const why = (await page.locator('.fail-reason').textContent()).trim()
      t.c.equal('why', why, TEXT.zh.failDamaged)
      await checkCloseImage(page, t.c, true)
      if (target.kind === 'host') {
        // The host records what it was asked to open: today's installer log.
        await page.getByRole('button', { name: TEXT.zh.openLog }).click()
        const record = join(machine.sandbox, 'opened-documents.txt')
        await t.until('the log opened', () => existsSync(record))
        const [opened, ...more] = readFileSync(record, 'utf8').split('\n').filter(Boolean)
        t.c.check(/^C:\\Users\\[^\\]+\\AppData\\Local\\Lumora\\logs\\\d{4}-\d{2}-\d{2}-installer\.log$/.test(opened ?? ''), `opened ${opened}`)
        t.c.equal('more opened', more, [])
        t.c.check(existsSync(machine.native(opened)), `${opened} does not exist`)
      }
      const folderNative = machine.native(folder)
      t.c.equal('install folder', existsSync(folderNative) ? readdirSync(folderNative).sort() : null, ['Lumora.exe', 'core'])
      for (const [name, text] of Object.entries(earlier)) {
        t.c.equal(`earlier ${name}`, fileText(machine.native(`${folder}\\${name.replace('/', '\\')}`)), text)
      }
      const leftBeside = readdirSync(machine.native(target.names.programFiles)).filter((n) => n.startsWith('Lumora.backup_'))
      t.c.equal('backups left beside the folder', leftBeside, [])
      t.c.equal('registration', target.uninstallKey(machine), null)

      await page.locator('.result-button').click()
      t.c.equal('devhost exit status after the close button', await host.waitForExit(30000), 0)
      t.c.equal('products started', target.programProcesses(machine, `${folder}\\Lumora.exe`), [])
    },
  },
  {
    name: 'a refused folder: the reason names it and wraps in its area below the heading, Back leads and brings the form back as it was',
    async run(t) {
      const machine = await t.machine()
      const host = await t.devhost(machine)
      const view = await t.open(host)
      const { page } = view
      await formWithDefaultFolder(t, view)
      // Long enough to wrap over several lines, refused for its last name.
      const folder = `C:\\${'一个很长的文件夹名称'.repeat(4)}\\${'Lumora Installation Folder '.repeat(3)}\\bad|name`
      const field = page.locator('.path-input')
      await field.fill(folder)
      await page.locator('.option-item').first().locator('.option-label').click()
      await page.locator('.install-section > button').click()
      await page.waitForURL(/#\/result\?error=1$/, { timeout: 30000 })
      await page.locator('.fail-reason').waitFor()
      t.c.equal('progress events', await view.events(), ['10', '0:error'])
      t.c.equal('why', (await page.locator('.fail-reason').textContent()).trim(), TEXT.zh.failFolderUnusableNamed.replace('{folder}', folder))

      const buttons = await page.locator('.result-block button').evaluateAll((els) =>
        els.map((el) => [el.textContent.trim(), el.classList.contains('button-primary')]),
      )
      t.c.equal('buttons, the first the primary one', buttons, [[TEXT.zh.back, true], [TEXT.zh.close, false], [TEXT.zh.openLog, false]])
      const box = (selector) => page.locator(selector).evaluate((el) => {
        const r = el.getBoundingClientRect()
        const style = getComputedStyle(el)
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, fontSize: parseFloat(style.fontSize),
          weight: Number(style.fontWeight), scrollWidth: el.scrollWidth, clientWidth: el.clientWidth }
      })
      const heading = await box('.fail-heading')
      const reason = await box('.fail-reason')
      const block = await box('.result-block')
      const logo = await box('.logo')
      t.c.check(heading.bottom <= reason.top, `heading ${heading.top}..${heading.bottom} not above the reason ${reason.top}`)
      t.c.check(heading.fontSize > reason.fontSize && heading.weight >= 600,
        `heading ${heading.fontSize}px/${heading.weight} does not stand out from the reason's ${reason.fontSize}px/${reason.weight}`)
      t.c.check(reason.scrollWidth <= reason.clientWidth, `the reason runs out sideways: ${reason.scrollWidth} > ${reason.clientWidth}`)
      t.c.check(reason.bottom - reason.top > 2 * reason.fontSize, 'the long reason does not wrap')
      t.c.check(heading.top >= logo.bottom && heading.top >= block.top, `the outcome reaches into the logo: ${heading.top} < ${logo.bottom}`)
      const last = await box('.result-block button >> nth=-1')
      t.c.check(last.bottom <= block.bottom + 0.5, `the buttons leave their block: ${last.bottom} > ${block.bottom}`)

      t.c.equal('the reason, scrolling in its area, reachable from the keyboard',
        await page.locator('.fail-reason').getAttribute('tabindex'), '0')
      t.c.equal('axe violations', await axeViolations(page), [])
      await page.screenshot({ path: join(artifacts, `${target.kind}-result-folder-refused.png`) })

      await page.getByRole('button', { name: TEXT.zh.back }).click()
      await page.locator('.install-section').waitFor()
      t.c.equal('the folder as typed', await page.locator('.path-input').inputValue(), folder)
      t.c.equal('the ticks as they were', await page.locator('.tick-input').evaluateAll((els) => els.map((el) => el.checked)), [false, true])
      t.c.check(!existsSync(machine.native('C:\\' + '一个很长的文件夹名称'.repeat(4))), 'something was made for the refused folder')
    },
  },
  {
    name: 'a held file: the progress view names the file it waits for, the bar keeps its value, and the install goes on once it is let go',
    targets: ['host'],
    skip: () => (canBindFiles() ? '' : 'needs the right to bind a file over the one the install replaces'),
    async run(t) {
      const machine = await t.machine()
      const folder = defaultFolder()
      const held = `${folder}\\Lumora.exe`
      // A file of the user's beside the product's: the install goes in
      // place, and must rename the main program aside.
      mkdirSync(machine.native(folder), { recursive: true })
      writeFileSync(machine.native(`${folder}\\notes.txt`), 'mine')
      writeFileSync(machine.native(held), 'the earlier Lumora.exe')
      // Bound over with another file, it cannot be renamed: "busy", as a
      // file another program holds.
      const stand = join(target.base, 'held-stand-in')
      writeFileSync(stand, 'the earlier Lumora.exe')
      if (spawnSync('mount', ['--bind', stand, machine.native(held)]).status !== 0) {
        t.c.fail('the file cannot be bound')
        return
      }
      let bound = true
      const release = () => {
        if (bound) spawnSync('umount', [machine.native(held)])
        bound = false
      }
      t.defer(release)
      const host = await t.devhost(machine)
      const view = await t.open(host)
      const { page } = view
      await formWithDefaultFolder(t, view)
      await page.locator('.install-section > button').click()
      const line = page.locator('.wait-line')
      const want = `正在等待其他程序释放 ${held}...`
      await t.until('the wait told', async () => (await line.count()) === 1 && (await line.textContent()).trim() === want, 10000)
      t.c.equal('the wait line is a status', await line.getAttribute('role'), 'status')
      const value = await page.locator('[role="progressbar"]').getAttribute('aria-valuenow')
      t.c.equal('the bar while waiting', value, '40')
      release()
      await page.waitForURL(/#\/result$/, { timeout: 30000 })
      checkProductFiles(t, machine, folder)
      t.c.equal("the user's file", fileText(machine.native(`${folder}\\notes.txt`)), 'mine')
    },
  },
  {
    name: 'the language menu opens on the language in use, by pointer and keyboard, and refers only to elements there',
    async run(t) {
      const machine = await t.machine()
      writeStoredLanguage(machine, 'tw')
      const host = await t.devhost(machine)
      const view = await t.open(host)
      const { page } = view
      await page.locator('.install-section').waitFor()
      const focused = () => page.evaluate(() => document.activeElement?.textContent.trim())
      await page.locator('.language-trigger').click()
      await page.locator('.language-panel').waitFor()
      await t.until('the focus on 繁體中文 after a click', async () => (await focused()) === '繁體中文')
      const dangling = await page.evaluate(() =>
        [...document.querySelectorAll('[aria-labelledby], [aria-describedby], [aria-controls], [aria-owns], [aria-activedescendant]')].flatMap((el) =>
          ['aria-labelledby', 'aria-describedby', 'aria-controls', 'aria-owns', 'aria-activedescendant'].flatMap((name) =>
            (el.getAttribute(name) ?? '').split(/\s+/).filter((id) => id && !document.getElementById(id)).map((id) => `${name}=${id}`),
          ),
        ),
      )
      t.c.equal('references to missing elements', dangling, [])
      await page.keyboard.press('ArrowDown')
      t.c.equal('the arrow moves on from it', await focused(), 'English')
      await page.keyboard.press('Escape')
      await page.locator('.language-panel').waitFor({ state: 'detached' })
      await page.locator('.language-trigger').focus()
      await page.keyboard.press('Enter')
      await page.locator('.language-panel').waitFor()
      await t.until('the focus on 繁體中文 after Enter', async () => (await focused()) === '繁體中文')
    },
  },
  {
    name: 'a language picked, stored, and shown from the first paint on the next start',
    async run(t) {
      const machine = await t.machine()
      const first = await t.devhost(machine)
      let view = await t.open(first)
      let page = view.page
      await page.locator('.install-section').waitFor()
      let log = await view.log()
      t.c.equal('first start: html language when the card showed', log.firstCard?.lang, 'zh-CN')
      t.c.equal('first start: quick-install labels', log.quickInstall, [TEXT.zh.quickInstall])
      t.c.equal('first start: language trigger', log.trigger, ['简体中文'])

      await page.locator('.language-trigger').click()
      await page.locator('.language-panel').waitFor()
      await page.locator('.language-item', { hasText: 'English' }).click()
      await t.until('English texts', async () => (await page.locator('.install-section > button').textContent()).trim() === TEXT.en.quickInstall)
      await page.locator('.language-panel').waitFor({ state: 'detached' })
      const config = machine.native(`${target.names.localAppData}\\Lumora\\config.json`)
      await t.until('the choice stored', () => {
        try {
          return JSON.parse(readFileSync(config, 'utf8')).language === 'en'
        } catch {
          return false
        }
      })
      await t.until('html language "en"', async () => (await page.evaluate(() => document.documentElement.lang)) === 'en')
      await page.locator('.close').click()
      t.c.equal('devhost exit status after the close image', await first.waitForExit(30000), 0)

      const second = await t.devhost(machine)
      view = await t.open(second)
      page = view.page
      await page.locator('.install-section').waitFor()
      log = await view.log()
      t.c.equal('next start: html language when the card showed', log.firstCard?.lang, 'en')
      t.c.equal('next start: quick-install labels', log.quickInstall, [TEXT.en.quickInstall])
      t.c.equal('next start: language trigger', log.trigger, ['English'])
      t.c.equal('agreement label', (await page.locator('.option-item').nth(1).textContent()).trim(), TEXT.en.agreement)
      await page.locator('.language-trigger').click()
      await page.locator('.language-panel').waitFor()
      await sleep(400) // its opening animation
      await checkLanguagePanel(page, t.c, 'English')
    },
  },
  ...accessCases({ sleep, formWithDefaultFolder, artifacts }),
  ...[1, 1.5].map((scale) => ({
    name: `views at device scale ${scale}: screenshots and measured geometry`,
    targets: ['host'],
    run: (t) => views(t, scale),
  })),
]

// The form, the open language panel, a toast stack, the progress view and
// both result forms, photographed and measured.
async function views(t, scale) {
  const dir = join(artifacts, `scale-${scale}`)
  mkdirSync(dir, { recursive: true })
  const c = t.c
  const shot = (page, name) => page.screenshot({ path: join(dir, `${name}.png`), omitBackground: true })

  const machine = await t.machine()
  const host = await t.devhost(machine)
  let view = await t.open(host, scale)
  let page = view.page
  await formWithDefaultFolder(t, view)
  await sleep(300)
  const form = await shot(page, 'form')
  await checkForm(page, c)
  await checkCloseImage(page, c, true)
  await checkTransparency(view.context, form, scale, c)

  await page.locator('.language-trigger').click()
  await page.locator('.language-panel').waitFor()
  await sleep(400)
  await shot(page, 'language-panel')
  await checkLanguagePanel(page, c, '简体中文')
  await page.keyboard.press('Escape')
  await page.locator('.language-panel').waitFor({ state: 'detached' })

  await page.locator('.option-item').nth(1).locator('img').click()
  for (let i = 0; i < 4; i++) {
    await page.locator('.install-section > button').click()
    await sleep(150)
  }
  await page.mouse.move(260, 370)
  await sleep(700)
  await shot(page, 'toasts')
  await checkToastStack(page, c)
  await page.locator('[data-sonner-toast][data-front="true"]').hover()
  await sleep(700)
  await shot(page, 'toasts-expanded')

  // A real install, photographed during its one-second pause at 30.
  view = await t.open(host, scale)
  page = view.page
  await formWithDefaultFolder(t, view)
  await page.locator('.install-section > button').click()
  await t.until('the bar at 30', async () => (await view.log()).bar.some((e) => e.value === '30'), 10000)
  const shown = await page.evaluate(() => performance.now() - window.__e2e.bar.find((e) => e.value === '30').at)
  await sleep(Math.max(0, 760 - shown))
  // Where the indicator rests, measured while the bar still shows 30 and its
  // 660 ms move has ended (the install pauses a second there).
  const rest = await page.evaluate(() => {
    const bar = document.querySelector('[role="progressbar"]')
    const entries = window.__e2e.bar
    return {
      value: Number(bar?.getAttribute('aria-valuenow')),
      since: performance.now() - entries[entries.length - 1].at,
      x: bar?.firstElementChild.getBoundingClientRect().x,
    }
  })
  await shot(page, 'progress')
  await checkProgressView(page, c)
  if (rest.value === 30 && rest.since >= 750) c.box('indicator at 30', rest, { x: 64 - 392 * 0.7 })
  else console.log(`     (indicator not measured: the bar was at ${rest.value} for ${Math.round(rest.since)} ms)`)
  await page.waitForURL(/#\/result$/, { timeout: 30000 })
  await sleep(300)
  await shot(page, 'result-success')
  await checkResultPage(page, c)
  await checkCloseImage(page, c, true)

  // The failure form, from a payload that fails to unpack.
  const broken = await t.machine()
  const zip = join(target.base, 'broken.zip')
  writeFileSync(zip, makeZip([{ name: 'Lumora.exe', data: 'x'.repeat(100), badCrc: true }]))
  const failing = await t.devhost(broken, { args: ['--payload', target.fileArgument(zip)] })
  view = await t.open(failing, scale)
  page = view.page
  await formWithDefaultFolder(t, view)
  await page.locator('.install-section > button').click()
  await page.waitForURL(/#\/result\?error=1$/, { timeout: 30000 })
  await sleep(300)
  await shot(page, 'result-failure')
  await checkResultPage(page, c)
}

async function runCase(testCase, browser) {
  const t = new Case(testCase.name, browser)
  let timer
  try {
    await Promise.race([
      testCase.run(t),
      new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`timed out after ${caseTimeout / 1000} s`)), caseTimeout))),
    ])
  } catch (err) {
    t.c.fail(err.stack ?? String(err))
  } finally {
    clearTimeout(timer)
  }
  if (t.c.failures.length) {
    const dir = join(artifacts, 'failures')
    mkdirSync(dir, { recursive: true })
    const slug = `${target.kind}-${testCase.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 60)}`
    for (const [i, page] of t.pages.entries()) {
      await page.screenshot({ path: join(dir, `${slug}-${i}.png`), timeout: 5000 }).catch(() => {})
    }
    for (const [i, host] of t.devhosts.entries()) {
      writeFileSync(join(dir, `${slug}-devhost-${i}.log`), `${host.stdout}\n--- stderr\n${host.stderr}`)
    }
  }
  await t.cleanup()
  return t.c.failures
}

async function main() {
  let passed = 0
  let failed = 0
  const selected = cases.filter(
    (testCase) => (!testCase.targets || testCase.targets.includes(target.kind)) && (!options.only || testCase.name.includes(options.only)),
  )
  let browser
  let stopping = false
  let stopped
  const stop = () =>
    (stopped ??= (async () => {
      await browser?.close().catch(() => {})
      await target.dispose()
    })())
  process.once('SIGTERM', async () => {
    stopping = true
    console.log('e2e: stopped from outside')
    stopAll()
    await stop()
    console.log(`${passed} passed, ${failed + 1} failed`)
    process.exit(1)
  })
  try {
    console.log(`e2e (${target.kind}, ${target.buildDir}): preparing`)
    await target.prepare()
    browser = await launchBrowser()
    for (const testCase of selected) {
      const why = testCase.skip?.()
      if (why) {
        console.log(`skip ${testCase.name}: ${why}`)
        continue
      }
      const started = Date.now()
      const failures = await runCase(testCase, browser)
      if (stopping) return
      const took = `${((Date.now() - started) / 1000).toFixed(1)} s`
      if (failures.length) {
        failed++
        console.log(`FAIL ${testCase.name} (${took})`)
        for (const line of failures) console.log(`     ${line.replaceAll('\n', '\n     ')}`)
      } else {
        passed++
        console.log(`ok   ${testCase.name} (${took})`)
      }
    }
  } catch (err) {
    failed++
    console.log(`FAIL e2e (${target.kind}): ${err.stack ?? err}`)
  } finally {
    await stop()
  }
  console.log(`${passed} passed, ${failed} failed`)
  process.exitCode = failed ? 1 : 0
}

await main()
