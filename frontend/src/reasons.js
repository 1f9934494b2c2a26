// The lines that say why an install failed and what a running one waits
// for, from the "failure" and "waiting" members of the progress event. The
// simple window of the installer builds the same lines from the same
// catalogue by the same rules (shell/page_texts.cpp).
import { fillIn, hasText } from '@/i18n'

const MB = 1024 * 1024
const GB = 1024 * MB

const text = (value) => (typeof value === 'string' ? value : '')
const size = (value) => (Number.isSafeInteger(value) && value >= 0 ? value : null)

// A size for people: whole megabytes below a gigabyte ("820 MB"), else
// gigabytes with one decimal ("1.5 GB"). Rounded up, or down with `down`: a
// space needed never reads as less than it is, nor a space free as more.
export function sizeText(bytes, down = false) {
  const divided = (n, by) => Math.floor(n / by) + (!down && n % by ? 1 : 0)
  if (bytes < GB) {
    const mb = divided(bytes, MB)
    if (mb < 1024) return `${mb} MB`
  }
  const tenths = Math.floor(bytes / GB) * 10 + divided((bytes % GB) * 10, GB)
  return `${Math.floor(tenths / 10)}.${tenths % 10} GB`
}

// The first key of `variants` whose facts are all known, else `key`.
function variant(key, variants) {
  for (const [suffix, known] of variants) if (known) return key + suffix
  return key
}

const capitalised = (name) => name.charAt(0).toUpperCase() + name.slice(1)

// The reasons that concern the folder the user chose: the way back to
// choose another is the first thing offered.
export const FOLDER_KINDS = ['folderUnusable', 'folderOthersMayChange', 'folderNotLocal', 'noPermission', 'diskFull']

export function failureReason(t, failure) {
  const kind = text(failure?.kind)
  const facts = {
    file: text(failure?.file),
    program: text(failure?.program),
    folder: text(failure?.folder),
    drive: text(failure?.drive),
    needed: size(failure?.needed),
    free: size(failure?.free),
  }
  if (kind === 'productRunning') return t('killToast')
  let key = `fail${capitalised(kind)}`
  if (kind === 'filesInUse') {
    key = variant(key, [
      ['By', facts.file && facts.program],
      ['', facts.file],
      ['NoName', true],
    ])
  } else if (kind === 'diskFull') {
    key = variant(key, [['Sizes', facts.drive && facts.needed !== null && facts.free !== null]])
  } else if (kind === 'folderUnusable' || kind === 'noPermission') {
    key = variant(key, [['Named', facts.folder]])
  }
  if (!kind || !hasText(key)) key = 'failOther'
  return fillIn(t(key), {
    ...facts,
    needed: facts.needed === null ? '' : sizeText(facts.needed),
    free: facts.free === null ? '' : sizeText(facts.free, true),
  })
}

export function waitReason(t, waiting) {
  const kind = text(waiting?.kind)
  const file = text(waiting?.file)
  const program = text(waiting?.program)
  let key = `wait${capitalised(kind)}`
  if (kind === 'filesInUse') {
    key = variant(key, [
      ['By', file && program],
      ['', file],
      ['NoName', true],
    ])
  } else {
    key = variant(key, [
      ['', program],
      ['NoName', true],
    ])
  }
  if (!hasText(key)) key = 'waitFilesInUseNoName'
  return fillIn(t(key), { file, program })
}
