// Renders the page's SVG drawings under src/assets to PNG files of fixed
// pixel sizes with rsvg-convert, before Vite resolves anything. The PNGs land
// in .images/ (not committed) and are imported through the "@images" alias,
// so Vite's own asset handling names, emits or inlines them.
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, renameSync, rmSync, statSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = dirname(dirname(fileURLToPath(import.meta.url)))
const sourceDir = join(root, 'src', 'assets')
export const imagesDir = join(root, '.images')

// name: drawing src/assets/<name>.svg, rendered to .images/<name>.png.
// inline: small enough to live inside the scripts as a data address.
export const images = [
  { name: 'background', width: 1032, height: 768, inline: false },
  { name: 'logo', width: 384, height: 96, inline: false },
  { name: 'close', width: 48, height: 48, inline: true },
  { name: 'tick-on', width: 32, height: 32, inline: true },
  { name: 'tick-off', width: 32, height: 32, inline: true },
  { name: 'chevron', width: 32, height: 32, inline: true },
]

function mtime(path) {
  try {
    return statSync(path).mtimeMs
  } catch {
    return -1
  }
}

// Width and height from a PNG file's IHDR chunk.
export function pngSize(path) {
  const head = readFileSync(path).subarray(0, 24)
  if (head.toString('latin1', 12, 16) !== 'IHDR') throw new Error(`${path}: not a PNG file`)
  return { width: head.readUInt32BE(16), height: head.readUInt32BE(20) }
}

export function renderImages({ force = false } = {}) {
  mkdirSync(imagesDir, { recursive: true })
  const self = mtime(fileURLToPath(import.meta.url))
  for (const { name, width, height } of images) {
    const source = join(sourceDir, `${name}.svg`)
    const target = join(imagesDir, `${name}.png`)
    const built = mtime(target)
    if (!force && built >= mtime(source) && built >= self) continue
    // Rendered beside the target and renamed into place, so a build running
    // at the same time never reads a half-written file.
    const partial = `${target}.${process.pid}.tmp`
    try {
      execFileSync('rsvg-convert', ['-w', String(width), '-h', String(height), '-f', 'png', '-o', partial, source], {
        stdio: ['ignore', 'ignore', 'pipe'],
      })
      const size = pngSize(partial)
      if (size.width !== width || size.height !== height) {
        throw new Error(`rendered ${size.width}x${size.height}, expected ${width}x${height}`)
      }
      renameSync(partial, target)
    } catch (err) {
      rmSync(partial, { force: true })
      if (err.code === 'ENOENT') throw new Error('rsvg-convert is missing (Debian package librsvg2-bin)')
      throw new Error(`cannot render ${source}: ${err.stderr || err.message}`)
    }
  }
}

// Inline the small icons, emit the large images as files, whatever their size.
export function inlineSmallImages(file) {
  if (!file.startsWith(imagesDir)) return undefined
  const entry = images.find((image) => file === join(imagesDir, `${image.name}.png`))
  return entry ? entry.inline : undefined
}

export function lumoraImages() {
  return {
    name: 'lumora-images',
    enforce: 'pre',
    config() {
      renderImages()
    },
  }
}
