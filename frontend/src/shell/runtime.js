// The page's one connection to the installer's backend. Components call the
// backend and the shell only through these functions.
import { createRuntime, detectTransport, watchDragRegions } from './bridge.js'

const runtime = createRuntime(detectTransport(window))
watchDragRegions(window, runtime.drag)

// Calls a backend method; the promise settles with its result or rejects
// with an Error carrying the backend's failure text.
export function call(method, ...args) {
  return runtime.call(method, ...args)
}

// Adds a listener for a backend event; it receives { name, data }.
export function listen(name, callback) {
  runtime.listen(name, callback)
}

// Removes every listener for a backend event.
export function off(name) {
  runtime.off(name)
}

// Ends the program.
export function quit() {
  runtime.quit()
}

// Opens an address with the system's default handler, without waiting.
export function openURL(address) {
  runtime.openURL(address)
}
