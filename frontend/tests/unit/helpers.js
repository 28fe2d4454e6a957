import { vi } from 'vitest'

// A fetch stand-in answering by "METHOD path" (path without origin); records every call.
export function fakeFetch(routes) {
  const calls = []
  const fn = vi.fn(async (url, init = {}) => {
    const u = new URL(url, 'http://page.local')
    const path = u.origin === 'http://page.local' ? u.pathname + u.search : url
    const method = (init.method || 'GET').toUpperCase()
    calls.push({ url, path, method, init, headers: init.headers || {} })
    const key = `${method} ${u.origin === 'http://page.local' ? u.pathname : url}`
    let handler = routes[key] ?? routes[`${method} ${u.pathname}`]
    if (handler === undefined) return jsonResponse(404, { error: 'not found' })
    if (typeof handler === 'function') handler = await handler({ url, path, method, init })
    if (handler instanceof Error) throw handler
    if (handler instanceof Response) return handler
    return jsonResponse(handler.status ?? 200, handler.body)
  })
  fn.calls = calls
  return fn
}

export function jsonResponse(status, body) {
  return new Response(body === undefined ? '' : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  })
}

// A desktop bridge stand-in: methods by name, answered as the desktop client would.
export function fakeBridge(methods, ids) {
  const listeners = {}
  const byId = Object.fromEntries(Object.entries(ids).map(([name, id]) => [id, name]))
  const bridge = {
    calls: [],
    call: vi.fn(async (id, argsJson) => {
      const name = byId[id]
      const args = JSON.parse(argsJson)
      bridge.calls.push({ name, args })
      const impl = methods[name]
      if (!impl) throw `unknown method ${id}`
      const result = await impl(...args)
      return JSON.stringify(result === undefined ? null : result)
    }),
    on: vi.fn((name, cb) => {
      ;(listeners[name] ||= []).push(cb)
      return () => (listeners[name] = listeners[name].filter((x) => x !== cb))
    }),
    emit(name, data) {
      for (const cb of listeners[name] || []) cb(JSON.stringify(data))
    },
  }
  window.dravoBridge = bridge
  return bridge
}

export const flush = () => new Promise((r) => setTimeout(r, 0))
