// The message facility, the page-wide current language, the start-up read of
// the stored language and the language change.
import { ref } from 'vue'
import { createI18n } from 'vue-i18n'
import { call } from '@/shell/runtime'
import catalogue from './messages.json'

export const DEFAULT_LANGUAGE = 'zh'

// The chooser's entries, in its order, each with the language tag of its
// texts (the catalogue's codes are not tags: "tw" would be Twi).
export const languages = [
  { code: 'zh', label: '简体中文', tag: 'zh-CN' },
  { code: 'tw', label: '繁體中文', tag: 'zh-TW' },
  { code: 'en', label: 'English', tag: 'en' },
]

// The entry whose texts show for a code, by the lookup rule below: the code,
// then the code cut at each hyphen from the right, then the default language.
export function languageFor(code) {
  let candidate = String(code)
  for (;;) {
    const entry = languages.find((language) => language.code === candidate)
    if (entry) return entry
    const cut = candidate.lastIndexOf('-')
    if (cut < 0) break
    candidate = candidate.slice(0, cut)
  }
  return languages.find((language) => language.code === DEFAULT_LANGUAGE)
}

// A text of the catalogue with its {name} placeholders replaced; the texts
// themselves hold no other syntax.
export function fillIn(text, values) {
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole))
}

// True when the catalogue has a text for `key` (in the default language,
// which has every key).
export function hasText(key) {
  return Object.hasOwn(catalogue[DEFAULT_LANGUAGE], key)
}

// The texts are plain: each is handed to the facility as a function that
// returns it unchanged, so no character in it is read as message syntax.
function plainMessages(texts) {
  return Object.fromEntries(
    Object.entries(texts).map(([language, entries]) => [
      language,
      Object.fromEntries(Object.entries(entries).map(([key, text]) => [key, () => text])),
    ]),
  )
}

// Lookup: the current language, then the code cut at each hyphen from the
// right (en-US, en), then "zh", then the key itself; nothing is reported.
export const i18n = createI18n({
  legacy: false,
  locale: DEFAULT_LANGUAGE,
  fallbackLocale: DEFAULT_LANGUAGE,
  messages: plainMessages(catalogue),
  missingWarn: false,
  fallbackWarn: false,
})

export const currentLanguage = ref(DEFAULT_LANGUAGE)

function setFacilityLanguage(code) {
  i18n.global.locale.value = code
}

// The document's language is that of the texts it shows, as a language tag.
function setDocumentLanguage(code) {
  document.documentElement.setAttribute('lang', languageFor(code).tag)
}

// Applies the stored language, if any. Never fails; the document's language
// follows the texts shown, the default language's when nothing is stored or
// the read fails.
export async function loadStoredLanguage() {
  try {
    const code = await call('GetLanguage')
    if (typeof code === 'string' && code !== '') {
      currentLanguage.value = code
      setFacilityLanguage(code)
    }
  } catch (err) {
    console.error('Failed to load language from config:', err)
  }
  setDocumentLanguage(i18n.global.locale.value)
}

// Switches the texts and the document's language at once and stores the
// choice. Never fails; settles with the code.
export async function changeLanguage(code) {
  setFacilityLanguage(code)
  currentLanguage.value = code
  setDocumentLanguage(code)
  try {
    await call('SetLanguage', code)
  } catch (err) {
    console.error('Failed to save language to config:', err)
  }
  return code
}
