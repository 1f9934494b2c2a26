// What outlives one showing of the install page: the form as the user left
// it (the result page's Back returns to it) and why the last install failed
// (the result page tells it).
import { reactive, ref } from 'vue'

export const form = reactive({
  // null until the page has asked for the default folder; then the field's text
  installPath: null,
  autoStart: false,
  createShortcut: true,
  agreeTerms: true,
})

// The "failure" member of the last failed install's event ({kind, file,
// program}), or null.
export const lastFailure = ref(null)

// Back to the state of a fresh start (for tests).
export function resetInstallState() {
  Object.assign(form, { installPath: null, autoStart: false, createShortcut: true, agreeTerms: true })
  lastFailure.value = null
}
