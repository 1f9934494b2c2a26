// A stand-in for the loopback host, for looking at the built page in a
// browser without the backend: serves dist/ and answers the bridge's HTTP
// messages (POST /bridge, GET /events) from a scripted fake backend.
//
//   node scripts/preview-host.mjs [--port 5180] [--language en]
//
// prints the page address (with its token). Imported, startPreviewHost()
// lets a script answer calls and send events itself.
import { randomBytes } from 'node:crypto'
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { extname, join, normalize, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

const distDir = fileURLToPath(new URL('../dist/', import.meta.url))

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
}

// A backend that installs nothing: every method answers at once, and
// StartInstall walks through the progress events of a successful install.
export function defaultMethods(host, state) {
  return {
    GetBestInstallPath: () => 'C:\\Program Files\\Lumora',
    GetLanguage: () => state.language,
    SetLanguage: (code) => {
      if (typeof code !== 'string') throw new Error('wrong argument')
      state.language = code
      return {}
    },
    SelectInstallDir: () => {
      throw new Error('cancelled by user')
    },
    StartInstall: async () => {
      for (const progress of [10, 30, 40, 60, 70, 80, 90, 100]) {
        await new Promise((resolve) => setTimeout(resolve, 300))
        host.emit('install:progress', { progress, err: '' })
      }
      return {}
    },
    LaunchApp: () => ({}),
  }
}

export async function startPreviewHost({ port = 0, language = '', dir = distDir } = {}) {
  const token = randomBytes(12).toString('hex')
  const streams = new Set()
  const calls = []
  const commands = []
  const state = { language }

  const host = {
    token,
    calls,
    commands,
    state,
    url: '',
    methods: {},
    emit(event, data) {
      const line = `data: ${JSON.stringify({ event, data })}\n\n`
      for (const stream of streams) stream.write(line)
    },
    close() {
      for (const stream of streams) stream.end()
      return new Promise((resolve) => server.close(resolve))
    },
  }
  host.methods = defaultMethods(host, state)

  async function answer(message) {
    if (message.shell) {
      commands.push(message)
      return ''
    }
    calls.push({ method: message.method, args: message.args })
    const method = host.methods[message.method]
    if (!method) return JSON.stringify({ id: message.id, error: `no method ${message.method}` })
    try {
      const result = await method(...(message.args ?? []))
      return JSON.stringify({ id: message.id, result: result ?? {} })
    } catch (err) {
      return JSON.stringify({ id: message.id, error: err.message })
    }
  }

  const server = createServer(async (req, res) => {
    const address = new URL(req.url, 'http://localhost')
    if (address.pathname === '/bridge' && req.method === 'POST') {
      if (req.headers['x-lumora-token'] !== token) return res.writeHead(403).end()
      let body = ''
      for await (const chunk of req) body += chunk
      let message
      try {
        message = JSON.parse(body)
      } catch {
        return res.writeHead(400).end()
      }
      const reply = await answer(message)
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(reply)
      return
    }
    if (address.pathname === '/events') {
      if (address.searchParams.get('token') !== token) return res.writeHead(403).end()
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' })
      res.write(': connected\n\n')
      streams.add(res)
      req.on('close', () => streams.delete(res))
      return
    }
    let path = decodeURIComponent(address.pathname)
    if (path.endsWith('/')) path += 'index.html'
    const file = normalize(join(dir, path))
    if (!file.startsWith(normalize(dir + sep))) return res.writeHead(404).end()
    try {
      const data = await readFile(file)
      res.writeHead(200, { 'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream' }).end(data)
    } catch {
      res.writeHead(404).end()
    }
  })

  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve))
  host.url = `http://127.0.0.1:${server.address().port}/?token=${token}`
  return host
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2)
  const option = (name, fallback) => {
    const at = args.indexOf(`--${name}`)
    return at >= 0 ? args[at + 1] : fallback
  }
  const host = await startPreviewHost({ port: Number(option('port', 5180)), language: option('language', '') })
  console.log(`page: ${host.url}`)
}
