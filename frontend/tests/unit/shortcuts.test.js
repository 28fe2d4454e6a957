import { describe, it, expect, beforeEach, vi } from 'vitest'
import {
  registerShortcut,
  unregisterShortcut,
  pushContext,
  popContext,
  setTabContext,
  dispatchKeydown,
  comboFromEvent,
  getContextStack,
  installShortcutListener,
  _resetShortcuts,
} from '@/services/shortcuts'

function key(k, mods = {}, target = document.body) {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods })
  Object.defineProperty(e, 'target', { value: target })
  return e
}

beforeEach(() => _resetShortcuts())

describe('combination names', () => {
  it.each([
    [{ key: 'k', ctrlKey: true }, 'ctrl+k'],
    [{ key: 'K', metaKey: true, shiftKey: true }, 'ctrl+shift+k'],
    [{ key: 'Tab', ctrlKey: true, shiftKey: true }, 'ctrl+shift+tab'],
    [{ key: '2', altKey: true }, 'alt+2'],
    [{ key: 'Escape' }, 'esc'],
    [{ key: 'ArrowDown' }, 'down'],
    [{ key: ' ' }, 'space'],
    [{ key: 'Control', ctrlKey: true }, 'ctrl'],
    [{ key: 'F5' }, 'f5'],
  ])('%o → %s', (init, combo) => {
    expect(comboFromEvent(new KeyboardEvent('keydown', init))).toBe(combo)
  })
})

describe('dispatch', () => {
  it('runs the highest priority registration in force, equal priorities in registration order', () => {
    const seen = []
    registerShortcut('F9', () => seen.push('global'), { priority: 15 })
    registerShortcut('f9', () => seen.push('tab2'), { context: 'tab:2', condition: () => false })
    registerShortcut('f9', () => seen.push('tab2b'), { context: 'tab:2' })
    registerShortcut('f9', () => seen.push('tab3'), { context: 'tab:3', priority: 99 })
    setTabContext(2)
    dispatchKeydown(key('F9'))
    setTabContext(1)
    dispatchKeydown(key('F9'))
    expect(seen).toEqual(['tab2b', 'global'])
    expect(getContextStack()).toEqual(['global', 'tab:1'])
  })

  it('with a modal open lets only modal registrations, the global Esc and the global Ctrl+S through', () => {
    const seen = []
    for (const c of ['alt+2', 'ctrl+k', 'esc', 'ctrl+s', 'f9']) registerShortcut(c, () => seen.push(`g:${c}`), { priority: 15 })
    registerShortcut('f9', () => seen.push('m:f9'), { context: 'modal' })
    pushContext('modal')
    for (const [k, m] of [['2', { altKey: true }], ['k', { ctrlKey: true }], ['Escape', {}], ['s', { ctrlKey: true }], ['F9', {}]]) dispatchKeydown(key(k, m))
    expect(seen).toEqual(['g:esc', 'g:ctrl+s', 'm:f9'])
    popContext('modal')
    dispatchKeydown(key('2', { altKey: true }))
    expect(seen.at(-1)).toBe('g:alt+2')
  })

  it('in a text field skips registrations without allowInInput except the exempt keys', () => {
    const input = document.createElement('input')
    const editable = document.createElement('div')
    editable.contentEditable = 'true'
    const seen = []
    for (const c of ['ctrl+f', 'ctrl+1', 'ctrl+k', 'alt+2', 'f1', 'enter', 'shift+tab']) registerShortcut(c, () => seen.push(c))
    registerShortcut('ctrl+b', () => seen.push('ctrl+b'), { allowInInput: true })
    for (const [k, m] of [['f', { ctrlKey: true }], ['1', { ctrlKey: true }], ['k', { ctrlKey: true }], ['2', { altKey: true }], ['F1', {}], ['Enter', {}], ['Tab', { shiftKey: true }], ['b', { ctrlKey: true }]]) {
      dispatchKeydown(key(k, m, input))
    }
    dispatchKeydown(key('k', { ctrlKey: true }, document.createElement('select')))
    expect(seen).toEqual(['f1', 'enter', 'shift+tab', 'ctrl+b'])
  })

  it('cancels the browser default only when asked, and unregisters by handle or by context', () => {
    const h = vi.fn()
    const off = registerShortcut('ctrl+s', h)
    registerShortcut('enter', h, { preventDefault: false })
    const e1 = key('s', { ctrlKey: true })
    dispatchKeydown(e1)
    const e2 = key('Enter')
    dispatchKeydown(e2)
    expect([e1.defaultPrevented, e2.defaultPrevented]).toEqual([true, false])
    off()
    unregisterShortcut('enter', 'global')
    dispatchKeydown(key('s', { ctrlKey: true }))
    dispatchKeydown(key('Enter'))
    expect(h).toHaveBeenCalledTimes(2)
  })

  it('keeps F5 from reloading even when no registration takes it', () => {
    const dispose = installShortcutListener(window)
    registerShortcut('f5', () => {}, { priority: 15 })
    pushContext('modal')
    const e = new KeyboardEvent('keydown', { key: 'F5', cancelable: true, bubbles: true })
    window.dispatchEvent(e)
    expect(e.defaultPrevented).toBe(true)
    dispose()
    const e2 = new KeyboardEvent('keydown', { key: 'F5', cancelable: true })
    window.dispatchEvent(e2)
    expect(e2.defaultPrevented).toBe(false)
  })

  it('pops only the last modal entry and never the base global context', () => {
    pushContext('modal')
    pushContext('modal')
    popContext('modal')
    expect(getContextStack()).toEqual(['global', 'modal'])
    popContext('modal')
    popContext('global')
    expect(getContextStack()).toEqual(['global'])
  })
})
