import { reactive } from 'vue'

export const CONFIRM_DEFAULTS = Object.freeze({
  title: 'تأیید عملیات',
  message: 'آیا از انجام این عملیات مطمئن هستید؟',
  details: '',
  variant: 'primary',
  confirmText: 'تأیید',
  cancelText: 'لغو',
  confirmVariant: 'primary',
  cancelVariant: 'ghost',
  closable: true,
  onConfirm: null,
})

const state = reactive({ visible: false, options: { ...CONFIRM_DEFAULTS }, loading: false })
let resolver = null

function settle(result) {
  const r = resolver
  resolver = null
  state.visible = false
  state.loading = false
  if (r) r(result)
}

function ask(options = {}) {
  // A second question while one is open answers the first with "no".
  if (resolver) settle(false)
  state.options = { ...CONFIRM_DEFAULTS, ...options }
  state.loading = false
  state.visible = true
  return new Promise((resolve) => {
    resolver = resolve
  })
}

async function confirm() {
  if (!state.visible || state.loading) return
  const action = state.options.onConfirm
  if (typeof action === 'function') {
    state.loading = true
    try {
      await action()
    } catch (err) {
      // The dialog stays open so the user can retry or cancel.
      console.warn('confirmation action failed', err)
      state.loading = false
      return
    }
  }
  settle(true)
}

function cancel() {
  if (state.loading) return
  settle(false)
}

function close() {
  if (state.loading) return
  settle(false)
}

export const confirmation = { state, ask, confirm, cancel, close }

export function useConfirm() {
  return confirmation
}
