import { reactive } from 'vue'

const state = reactive({ toasts: [] })
let nextId = 1
const timers = new Map()

function show(options = {}) {
  const id = nextId++
  const duration = typeof options.duration === 'number' ? options.duration : 5000
  const toast = {
    id,
    type: options.type || 'info',
    message: options.message ?? '',
    title: options.title,
    duration,
    closable: options.closable !== false,
  }
  state.toasts.push(toast)
  if (duration > 0) {
    timers.set(
      id,
      setTimeout(() => remove(id), duration),
    )
  }
  return id
}

function remove(id) {
  const t = timers.get(id)
  if (t) {
    clearTimeout(t)
    timers.delete(id)
  }
  const i = state.toasts.findIndex((x) => x.id === id)
  if (i >= 0) state.toasts.splice(i, 1)
}

function clear() {
  for (const t of timers.values()) clearTimeout(t)
  timers.clear()
  state.toasts.splice(0)
}

const typed = (type) => (message, options = {}) => show({ ...options, type, message })

export const toast = {
  state,
  show,
  remove,
  clear,
  success: typed('success'),
  error: typed('error'),
  warning: typed('warning'),
  info: typed('info'),
}

export function useToast() {
  return toast
}

export function _resetToasts() {
  clear()
  nextId = 1
}
