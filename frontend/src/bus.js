// The page-wide event bus: per event name, the handlers in subscription
// order, called synchronously by emit.
export function createBus() {
  const handlers = new Map()
  return {
    on(name, handler) {
      if (!handlers.has(name)) handlers.set(name, [])
      handlers.get(name).push(handler)
    },
    emit(name, payload) {
      for (const handler of handlers.get(name) ?? []) handler(payload)
    },
  }
}

export const bus = createBus()
