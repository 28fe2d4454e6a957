import { onMounted, onBeforeUnmount } from 'vue'

// One registry per page: combination -> registrations, highest priority first.
const registry = new Map()
const contextStack = ['global']
let modalCount = 0
let seq = 0
let listening = false

const INPUT_EXEMPT = new Set(['esc', 'tab', 'shift+tab', 'enter', 'shift+enter', 'ctrl+s', 'cmd+s'])
for (let i = 1; i <= 12; i++) INPUT_EXEMPT.add(`f${i}`)

export function normalizeCombo(combo) {
  return String(combo)
    .split('+')
    .map((p) => p.trim().toLowerCase())
    .filter(Boolean)
    .join('+')
}

function defaultPriority(context) {
  if (context === 'modal') return 30
  if (typeof context === 'string' && context.startsWith('tab:')) return 20
  return 10
}

export function registerShortcut(combo, handler, options = {}) {
  const key = normalizeCombo(combo)
  const context = options.context || 'global'
  const reg = {
    key,
    handler,
    context,
    priority: typeof options.priority === 'number' ? options.priority : defaultPriority(context),
    preventDefault: options.preventDefault !== false,
    allowInInput: options.allowInInput === true,
    condition: typeof options.condition === 'function' ? options.condition : null,
    seq: seq++,
  }
  const list = registry.get(key) || []
  list.push(reg)
  // Stable order: priority descending, then registration order.
  list.sort((a, b) => b.priority - a.priority || a.seq - b.seq)
  registry.set(key, list)
  return () => {
    const l = registry.get(key)
    if (!l) return
    const i = l.indexOf(reg)
    if (i >= 0) l.splice(i, 1)
    if (l.length === 0) registry.delete(key)
  }
}

export function unregisterShortcut(combo, context = 'global') {
  const key = normalizeCombo(combo)
  const l = registry.get(key)
  if (!l) return
  const i = l.findIndex((r) => r.context === context)
  if (i >= 0) l.splice(i, 1)
  if (l.length === 0) registry.delete(key)
}

export function pushContext(name) {
  contextStack.push(name)
  if (name === 'modal') modalCount++
}

export function popContext(name) {
  for (let i = contextStack.length - 1; i >= 0; i--) {
    if (contextStack[i] === name && !(name === 'global' && i === 0)) {
      contextStack.splice(i, 1)
      if (name === 'modal') modalCount = Math.max(0, modalCount - 1)
      return
    }
  }
}

export function setTabContext(tab) {
  for (let i = contextStack.length - 1; i >= 0; i--) {
    if (contextStack[i].startsWith('tab:')) contextStack.splice(i, 1)
  }
  contextStack.push(`tab:${tab}`)
}

export function getContextStack() {
  return [...contextStack]
}

export function isModalOpen() {
  return modalCount > 0
}

const KEY_NAMES = {
  Escape: 'Esc',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  ' ': 'Space',
  Control: 'Ctrl',
  Meta: 'Cmd',
}
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta'])

export function comboFromEvent(e) {
  const parts = []
  if (e.ctrlKey || e.metaKey) parts.push('Ctrl')
  if (e.shiftKey) parts.push('Shift')
  if (e.altKey) parts.push('Alt')
  if (e.key && !MODIFIER_KEYS.has(e.key)) parts.push(KEY_NAMES[e.key] || e.key)
  return parts.join('+').toLowerCase()
}

export function isTextTarget(target) {
  if (!target || target.nodeType !== 1) return false
  const tag = target.tagName
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true
  return target.isContentEditable === true || target.getAttribute?.('contenteditable') === 'true'
}

export function dispatchKeydown(e) {
  const inText = isTextTarget(e.target)
  const combo = comboFromEvent(e)
  const list = registry.get(combo)
  if (list) {
    for (const reg of [...list]) {
      if (!contextStack.includes(reg.context)) continue
      if (modalCount > 0 && reg.context !== 'modal') {
        const globalPass = reg.context === 'global' && (combo === 'esc' || combo === 'ctrl+s' || combo === 'cmd+s')
        if (!globalPass) continue
      }
      if (inText && !reg.allowInInput && !INPUT_EXEMPT.has(combo)) continue
      if (reg.condition && !reg.condition(e)) continue
      if (reg.preventDefault) e.preventDefault()
      reg.handler(e)
      return true
    }
  }
  // A reload throws away the in-memory session and any open form, so F5 never reaches the
  // browser, even while a form window keeps the global registrations out of force.
  if (combo === 'f5' && listening) e.preventDefault()
  return false
}

export function installShortcutListener(win = window) {
  const listener = (e) => dispatchKeydown(e)
  win.addEventListener('keydown', listener, true)
  listening = true
  return () => {
    win.removeEventListener('keydown', listener, true)
    listening = false
  }
}

// Registers a table of { combo: handler | {handler, ...options} } for the life of a component.
export function useShortcuts(table, context = 'global') {
  let disposers = []
  onMounted(() => {
    for (const [combo, entry] of Object.entries(table)) {
      const opts = typeof entry === 'function' ? { handler: entry } : entry
      disposers.push(registerShortcut(combo, opts.handler, { ...opts, context }))
    }
  })
  onBeforeUnmount(() => {
    for (const d of disposers) d()
    disposers = []
  })
}

export function _resetShortcuts() {
  registry.clear()
  contextStack.splice(0, contextStack.length, 'global')
  modalCount = 0
  seq = 0
}
