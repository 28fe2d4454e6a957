import { describe, it, expect, vi } from 'vitest'
import { computeZoom, applyScale, installCanvasScaler, computeFloatingPosition, currentZoom } from '@/platform/canvas'

describe('canvas scaling', () => {
  it.each([
    [1920, 1080, 1],
    [3840, 2160, 1],
    [1366, 768, 768 / 1080],
    [1280, 1024, 1280 / 1920],
    [800, 400, 0.5],
    [0, 0, 1],
    [undefined, 900, 900 / 1080],
  ])('a %s × %s window gives ui-zoom %s', (w, h, zoom) => {
    expect(computeZoom(w, h)).toBeCloseTo(zoom, 10)
  })

  it('writes --ui-zoom and fires ui-scale-changed only when the value changes', () => {
    const events = []
    window.addEventListener('ui-scale-changed', (e) => events.push(e.detail.zoom))
    const win = { innerWidth: 1366, innerHeight: 768, document, dispatchEvent: (e) => window.dispatchEvent(e) }
    expect(applyScale(win)).toBe(true)
    expect(applyScale(win)).toBe(false)
    expect(document.documentElement.style.getPropertyValue('--ui-zoom')).toBe(String(768 / 1080))
    expect(events).toEqual([768 / 1080])
    expect(currentZoom()).toBeCloseTo(0.7111, 3)
  })

  it('coalesces a burst of resizes into one write per frame and stops after disposal', () => {
    document.documentElement.style.removeProperty('--ui-zoom')
    let frames = []
    const listeners = {}
    const win = {
      innerWidth: 1920,
      innerHeight: 1080,
      document,
      dispatchEvent: vi.fn(),
      requestAnimationFrame: vi.fn((cb) => frames.push(cb) && frames.length),
      cancelAnimationFrame: vi.fn(() => (frames = [])),
      addEventListener: (n, f) => (listeners[n] = f),
      removeEventListener: (n) => delete listeners[n],
    }
    const dispose = installCanvasScaler(win)
    expect(win.dispatchEvent).toHaveBeenCalledTimes(1)
    for (const [w, h] of [[1000, 700], [1200, 800], [1366, 768]]) {
      win.innerWidth = w
      win.innerHeight = h
      listeners.resize()
    }
    expect(win.requestAnimationFrame).toHaveBeenCalledTimes(1)
    frames.shift()()
    expect(win.dispatchEvent).toHaveBeenCalledTimes(2)
    expect(document.documentElement.style.getPropertyValue('--ui-zoom')).toBe(String(768 / 1080))
    listeners.orientationchange()
    dispose()
    expect(win.cancelAnimationFrame).toHaveBeenCalled()
    expect(listeners.resize).toBeUndefined()
    expect(listeners.orientationchange).toBeUndefined()
  })

  it('places a floating element below its anchor, flipping above near the bottom and keeping 8 px from the right edge', () => {
    const anchor = (top, left) => ({ top, left, bottom: top + 30, right: left + 100, width: 100, height: 30 })
    expect(computeFloatingPosition(anchor(100, 200), { width: 300, height: 200 })).toEqual({ top: 134, left: 200 })
    expect(computeFloatingPosition(anchor(1000, 200), { width: 300, height: 200 })).toEqual({ top: 796, left: 200 })
    expect(computeFloatingPosition(anchor(100, 1800), { width: 300, height: 200 })).toEqual({ top: 134, left: 1612 })
    // Too tall for either side: pinned to the top padding.
    expect(computeFloatingPosition(anchor(500, 0), { width: 300, height: 1070 })).toEqual({ top: 8, left: 8 })
  })
})
