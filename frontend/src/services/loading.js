import { reactive } from 'vue'

const DEFAULT_MESSAGE = 'در حال بارگذاری...'
const state = reactive({ visible: false, message: DEFAULT_MESSAGE, count: 0 })

function start(message = DEFAULT_MESSAGE) {
  state.count += 1
  state.message = message
  state.visible = true
}

function stop() {
  state.count = Math.max(0, state.count - 1)
  if (state.count === 0) state.visible = false
}

function clear() {
  state.count = 0
  state.visible = false
  state.message = DEFAULT_MESSAGE
}

export const loading = { state, start, stop, clear }

export function useLoading() {
  return loading
}
