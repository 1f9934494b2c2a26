// Shared by the component tests: the router host, a mocked bridge answering
// from a table, and the install page's progress events.
import { flushPromises, mount } from '@vue/test-utils'
import { vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, RouterView } from 'vue-router'
import { i18n } from '@/i18n'
import { createPageRouter } from '@/router'
import { call, listen } from '@/shell/runtime'

// Each test file mocks the bridge and the toasts itself (vi.mock is hoisted
// per file):
//   vi.mock('@/shell/runtime', () => ({ call: vi.fn(), listen: vi.fn(), off: vi.fn(), quit: vi.fn(), openURL: vi.fn() }))
//   vi.mock('@/toast', () => ({ showError: vi.fn(), showWarning: vi.fn(), toasterSettings: {} }))

// Backend methods answer from `methods` (name → function returning a value
// or a promise); anything else answers {}.
export function answerCalls(methods = {}) {
  vi.mocked(call).mockImplementation(async (method, ...args) => {
    const handler = methods[method]
    return handler ? handler(...args) : {}
  })
}

const RouterHost = defineComponent({ render: () => h(RouterView) })

// Mounts the router's view at `path`, as the shell shows it.
export async function mountRoute(path, component = RouterHost) {
  const router = createPageRouter(createMemoryHistory())
  router.push(path)
  await router.isReady()
  const wrapper = mount(component, { global: { plugins: [router, i18n] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, router }
}

// Sends one "install:progress" event to the listener the page added last;
// `more` adds members ("failure", "waiting").
export async function progressEvent(progress, err = '', more = {}) {
  const calls = vi.mocked(listen).mock.calls.filter(([name]) => name === 'install:progress')
  const [, callback] = calls.at(-1)
  callback({ name: 'install:progress', data: { progress, err, ...more } })
  await flushPromises()
}

export function deferred() {
  let resolve, reject
  const promise = new Promise((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}
