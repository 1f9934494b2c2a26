// The machine an end-to-end case installs onto, and lumora-devhost running
// on it, for the two builds:
//
// - host: the Linux build; each machine is a fresh sandbox folder
//   (LUMORA_SANDBOX), where drive C: is the folder drive_c and the registry
//   is the folder registry.
// - wine: the Windows build under Wine, in a Wine prefix of its own made for
//   the run in a temporary folder (with HOME there too, since the prefix's
//   Desktop leads into HOME), so the build tree's prefix is never touched.
//   Wine sets ProgramFiles and LOCALAPPDATA for every process it starts, so
//   a machine cannot be moved by the environment; instead each machine
//   starts by removing what an earlier case left in the prefix.
//
// Files are named the engine's way ("C:\Program Files\Lumora"); native()
// gives the file of this machine behind such a name.
import { spawn, spawnSync } from 'node:child_process'
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs'
import { userInfo, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

const WINE = '/usr/lib/wine/wine64'
const WINESERVER = '/usr/lib/wine/wineserver'
const UNINSTALL_KEY = 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lumora'

// The environment of the programs the suite starts: no display (the product
// would open a window), and none of the engine's own variables.
function baseEnvironment() {
  const env = { ...process.env }
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'LUMORA_SANDBOX', 'LUMORA_DEVHOST_FOLDER']) delete env[name]
  for (const name of Object.keys(env)) {
    if (/^(programfiles|localappdata|appdata|userprofile)$/i.test(name)) delete env[name]
  }
  return env
}

// "C:\a\b" → <drive_c folder>/a/b
function driveCPath(driveC, name) {
  const match = /^[Cc]:\\(.*)$/.exec(name)
  if (!match) throw new Error(`not a name on drive C: ${name}`)
  return join(driveC, ...match[1].split('\\').filter(Boolean))
}

function sameText(a, b) {
  return a.localeCompare(b, undefined, { sensitivity: 'accent' }) === 0
}

// The values of a key in the host build's registry files: "LUMREG1\0", then
// per value u32 name length, name, u32 type, u32 data length, data.
function readHostKey(sandbox, key) {
  const folder = join(sandbox, 'registry', 'HKEY_LOCAL_MACHINE', ...key.toLowerCase().split('\\'))
  let data
  try {
    data = readFileSync(join(folder, '.values'))
  } catch {
    return existsSync(folder) ? {} : null
  }
  if (data.subarray(0, 8).toString('latin1') !== 'LUMREG1\0') throw new Error(`${folder}: not a values file`)
  const values = {}
  for (let at = 8; at < data.length; ) {
    const nameLength = data.readUInt32LE(at)
    const name = data.subarray(at + 4, at + 4 + nameLength).toString('utf8')
    at += 4 + nameLength
    const type = data.readUInt32LE(at)
    const length = data.readUInt32LE(at + 4)
    const bytes = data.subarray(at + 8, at + 8 + length)
    at += 8 + length
    values[name] = type === 4 ? bytes.readUInt32LE(0) : bytes.toString('utf16le').replace(/\0+$/, '')
  }
  return values
}

// The values of a key from a file written by "reg export" (UTF-16, one
// "name"="text" or "name"=dword:hex line per value).
function parseRegExport(text) {
  const values = {}
  for (const line of text.replace(/^\uFEFF/, '').split(/\r?\n/)) {
    const m = /^"((?:[^"\\]|\\.)*)"=(?:"((?:[^"\\]|\\.)*)"|dword:([0-9a-fA-F]{8}))$/.exec(line)
    if (!m) continue
    const unescape = (s) => s.replace(/\\(.)/g, '$1')
    values[unescape(m[1])] = m[3] !== undefined ? parseInt(m[3], 16) : unescape(m[2])
  }
  return values
}

// Linux processes, with a way to read their details.
function processes() {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number)
}

function procText(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, 'utf8')
  } catch {
    return ''
  }
}

// Every process the suite started itself, for stopAll().
const started = new Set()

function track(child) {
  started.add(child)
  child.on('exit', () => started.delete(child))
  return child
}

// Ends every process the suite started that still runs (when the run is
// stopped from outside).
export function stopAll() {
  for (const child of started) child.kill('SIGKILL')
}

// A running lumora-devhost: what it has printed (its address first), its end.
class Devhost {
  constructor(child) {
    this.child = track(child)
    this.stdout = ''
    this.stderr = ''
    this.exitCode = undefined
    this.exited = new Promise((resolveExit) => {
      child.on('exit', (code, signal) => {
        this.exitCode = code ?? signal
        resolveExit(this.exitCode)
      })
    })
    child.stderr.on('data', (chunk) => (this.stderr += chunk))
    this.firstLine = new Promise((resolveUrl, reject) => {
      child.stdout.on('data', (chunk) => {
        this.stdout += chunk
        const line = /^(.*?)\r?\n/.exec(this.stdout)
        if (line) resolveUrl(line[1])
      })
      child.on('error', reject)
      this.exited.then((code) => reject(new Error(`lumora-devhost ended with ${code} before its address: ${this.stderr}`)))
    })
  }

  async address(timeout = 60000) {
    let timer
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no address from lumora-devhost within ${timeout} ms`)), timeout)
    })
    try {
      const url = await Promise.race([this.firstLine, late])
      if (!/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/.test(url)) throw new Error(`unexpected first line ${JSON.stringify(url)}`)
      return url
    } finally {
      clearTimeout(timer)
    }
  }

  // The exit status, or undefined when it is still running after `timeout`.
  async waitForExit(timeout) {
    let timer
    const late = new Promise((resolveLate) => (timer = setTimeout(resolveLate, timeout)))
    const code = await Promise.race([this.exited, late])
    clearTimeout(timer)
    return code
  }

  // Asks it to quit, as the page would, and kills it if it does not. (Under
  // Wine, killing the process the suite started may leave the Windows
  // program running.)
  async stop() {
    if (this.exitCode !== undefined) return
    try {
      const url = new URL(await this.firstLine)
      await fetch(new URL('/bridge', url), {
        method: 'POST',
        headers: { 'X-Lumora-Token': url.searchParams.get('token') },
        body: JSON.stringify({ shell: 'quit' }),
        signal: AbortSignal.timeout(5000),
      })
    } catch {}
    if ((await this.waitForExit(5000)) !== undefined) return
    this.child.kill('SIGKILL')
    await this.exited
  }
}

class HostTarget {
  constructor(buildDir) {
    this.kind = 'host'
    this.buildDir = buildDir
    this.devhostProgram = join(buildDir, 'app/devhost/lumora-devhost')
    this.productDir = join(buildDir, 'product')
    this.names = {
      programFiles: 'C:\\Program Files',
      localAppData: 'C:\\Users\\user\\AppData\\Local',
      desktop: 'C:\\Users\\user\\Desktop',
    }
    this.base = null
  }

  async prepare() {
    if (!existsSync(this.devhostProgram)) throw new Error(`${this.devhostProgram} is missing: build the host preset first`)
    this.base = mkdtempSync(join(tmpdir(), 'lumora-e2e-host-'))
    // Another user may have to reach a sandbox in here (see devhostAsNobody).
    chmodSync(this.base, 0o755)
  }

  async newMachine() {
    const sandbox = mkdtempSync(join(this.base, 'sandbox-'))
    return {
      sandbox,
      native: (name) => driveCPath(join(sandbox, 'drive_c'), name),
      release: () => rmSync(sandbox, { recursive: true, force: true }),
    }
  }

  startDevhost(machine, { args = [], env = {}, asNobody = false } = {}) {
    let command = [this.devhostProgram, ...args]
    if (asNobody) {
      // A user who may see every process but end only its own.
      command = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups',
        '--inh-caps=+sys_ptrace', '--ambient-caps=+sys_ptrace', ...command]
    }
    const child = spawn(command[0], command.slice(1), {
      env: { ...baseEnvironment(), LUMORA_SANDBOX: machine.sandbox, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    return new Devhost(child)
  }

  // Gives the sandbox to the user "nobody", whose machine it then is: the
  // installer refuses folders that accounts other than its own may change.
  giveToNobody(machine) {
    spawnSync('chown', ['-R', '65534:65534', machine.sandbox])
  }

  uninstallKey(machine) {
    return readHostKey(machine.sandbox, UNINSTALL_KEY)
  }

  // IDs of running processes of the program with this engine name.
  programProcesses(machine, name) {
    const file = machine.native(name)
    return processes().filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === file
      } catch {
        return false
      }
    })
  }

  // Starts a copy of the product's main program, as the user running the
  // suite, outside the install folder; returns its ID.
  startProduct(machine, name) {
    const file = machine.native(name)
    mkdirSync(join(file, '..'), { recursive: true })
    cpSync(join(this.productDir, 'Lumora.exe'), file)
    chmodSync(file, 0o755)
    const child = track(spawn(file, [], { env: baseEnvironment(), stdio: 'ignore', detached: true }))
    return child.pid
  }

  // A file of this machine as the devhost's command line names it.
  fileArgument(path) {
    return resolve(path)
  }

  async dispose() {
    if (this.base) rmSync(this.base, { recursive: true, force: true })
  }
}

class WineTarget {
  constructor(buildDir) {
    this.kind = 'wine'
    this.buildDir = buildDir
    this.devhostProgram = join(buildDir, 'app/devhost/lumora-devhost.exe')
    this.productDir = join(buildDir, 'product')
    const user = userInfo().username
    this.names = {
      programFiles: 'C:\\Program Files',
      localAppData: `C:\\users\\${user}\\AppData\\Local`,
      desktop: `C:\\users\\${user}\\Desktop`,
    }
    this.base = null
  }

  get env() {
    return {
      ...baseEnvironment(),
      WINEPREFIX: this.prefix,
      HOME: this.home,
      WINEDEBUG: '-all',
      WINEDLLOVERRIDES: 'mscoree,mshtml=;winemenubuilder.exe=d',
    }
  }

  // Runs a Wine program to its end. Its output goes nowhere: the background
  // programs Wine starts with the first program would hold a pipe open.
  wine(args, options = {}) {
    return spawnSync(WINE, args, { env: this.env, stdio: 'ignore', timeout: 60000, ...options })
  }

  async prepare() {
    if (!existsSync(this.devhostProgram)) throw new Error(`${this.devhostProgram} is missing: build the windows preset first`)
    this.base = mkdtempSync(join(tmpdir(), 'lumora-e2e-wine-'))
    this.prefix = join(this.base, 'prefix')
    this.home = join(this.base, 'home')
    mkdirSync(this.home)
    const boot = this.wine(['wineboot', '-i'], { timeout: 120000 })
    if (boot.status !== 0) throw new Error(`wineboot failed: ${boot.error?.message ?? `status ${boot.status}`}`)
    // One server for the whole run, instead of one per program started.
    spawnSync(WINESERVER, ['-p'], { env: this.env, stdio: 'ignore' })
  }

  async newMachine() {
    const driveC = join(this.prefix, 'drive_c')
    const native = (name) => driveCPath(driveC, name)
    // What earlier cases may have left: the product's folders, settings and
    // logs, shortcut and registration.
    const programFiles = native(this.names.programFiles)
    for (const entry of readdirSync(programFiles)) {
      if (entry.startsWith('Lumora')) rmSync(join(programFiles, entry), { recursive: true, force: true })
    }
    for (const name of ['C:\\Apps', `${this.names.localAppData}\\Lumora`, `${this.names.desktop}\\Lumora.lnk`]) {
      rmSync(native(name), { recursive: true, force: true })
    }
    this.wine(['reg', 'delete', `HKLM\\${UNINSTALL_KEY}`, '/f'])
    return { native, release: () => {} }
  }

  startDevhost(machine, { args = [], env = {} } = {}) {
    const child = spawn(WINE, [this.devhostProgram, ...args], {
      env: { ...this.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    return new Devhost(child)
  }

  uninstallKey() {
    const file = join(this.base, 'key.reg')
    rmSync(file, { force: true })
    const result = this.wine(['reg', 'export', `HKLM\\${UNINSTALL_KEY}`, this.fileArgument(file), '/y'])
    if (result.status !== 0 || !existsSync(file)) return null
    return parseRegExport(readFileSync(file).toString('utf16le'))
  }

  // Wine starts a Windows program as a Linux process whose command line
  // begins with the program's Windows name.
  programProcesses(machine, name) {
    return processes().filter((pid) => {
      const argv0 = procText(pid, 'cmdline').split('\0')[0]
      if (!sameText(argv0, name)) return false
      return procText(pid, 'environ').split('\0').includes(`WINEPREFIX=${this.prefix}`)
    })
  }

  // A file of this machine as the devhost's command line names it: under
  // Wine's drive Z:.
  fileArgument(path) {
    return 'Z:' + resolve(path).replaceAll('/', '\\')
  }

  async dispose() {
    if (!this.base) return
    spawnSync(WINESERVER, ['-k'], { env: this.env, stdio: 'ignore', timeout: 30000 })
    spawnSync(WINESERVER, ['-w'], { env: this.env, stdio: 'ignore', timeout: 30000 })
    rmSync(this.base, { recursive: true, force: true })
  }
}

export function createTarget(kind, buildDir) {
  if (kind === 'host') return new HostTarget(buildDir)
  if (kind === 'wine') return new WineTarget(buildDir)
  throw new Error(`unknown target ${kind}`)
}
