// The message facility, the page-wide current language, the start-up read of
// the stored language and the language change.
import { ref } from 'vue'
import { createI18n } from 'vue-i18n'
import { call } from '@/shell/runtime'
import catalogue from './messages.json'

export const DEFAULT_LANGUAGE = 'zh'

// The chooser's entries, in its order.
export const languages = [
  { code: 'zh', label: '简体中文' },
  { code: 'tw', label: '繁體中文' },
  { code: 'en', label: 'English' },
]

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

function setDocumentLanguage(code) {
  document.documentElement.setAttribute('lang', code)
}

// Applies the stored language, if any. Never fails.
export async function loadStoredLanguage() {
  try {
    const code = await call('GetLanguage')
    if (typeof code === 'string' && code !== '') {
      currentLanguage.value = code
      setFacilityLanguage(code)
      setDocumentLanguage(code)
    }
  } catch (err) {
    console.error('Failed to load language from config:', err)
  }
}

// Switches the texts at once, stores the choice and sets the document's
// language, also when the store fails. Never fails; settles with the code.
export async function changeLanguage(code) {
  setFacilityLanguage(code)
  currentLanguage.value = code
  try {
    await call('SetLanguage', code)
  } catch (err) {
    console.error('Failed to save language to config:', err)
  }
  setDocumentLanguage(code)
  return code
}
