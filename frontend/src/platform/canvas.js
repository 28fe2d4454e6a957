// The whole UI is laid out on a fixed 1920 × 1080 canvas that is scaled to the window.
export const CANVAS_WIDTH = 1920
export const CANVAS_HEIGHT = 1080
export const MIN_ZOOM = 0.5
export const MAX_ZOOM = 1

export function canvasSize() {
  return { width: CANVAS_WIDTH, height: CANVAS_HEIGHT }
}

export function computeZoom(width, height) {
  const w = width > 0 ? width : CANVAS_WIDTH
  const h = height > 0 ? height : CANVAS_HEIGHT
  const zoom = Math.min(w / CANVAS_WIDTH, h / CANVAS_HEIGHT)
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom))
}

export function currentZoom() {
  const root = document.documentElement
  const value = parseFloat(getComputedStyle(root).getPropertyValue('--ui-zoom'))
  return Number.isFinite(value) && value > 0 ? value : 1
}

// Applies the zoom for the current window size; returns true when it changed.
export function applyScale(win = window) {
  const zoom = computeZoom(win.innerWidth, win.innerHeight)
  const root = win.document.documentElement
  const text = String(zoom)
  if (root.style.getPropertyValue('--ui-zoom') === text) return false
  root.style.setProperty('--ui-zoom', text)
  win.dispatchEvent(new CustomEvent('ui-scale-changed', { detail: { zoom } }))
  return true
}

// Installs the scaler and returns its disposer. Resize bursts are coalesced to one run per frame.
export function installCanvasScaler(win = window) {
  let frame = null
  const schedule = () => {
    if (frame !== null) return
    frame = win.requestAnimationFrame(() => {
      frame = null
      applyScale(win)
    })
  }
  applyScale(win)
  win.addEventListener('resize', schedule)
  win.addEventListener('orientationchange', schedule)
  return () => {
    if (frame !== null) {
      win.cancelAnimationFrame(frame)
      frame = null
    }
    win.removeEventListener('resize', schedule)
    win.removeEventListener('orientationchange', schedule)
  }
}

function canvasElement() {
  return document.getElementById('app-canvas')
}

export function canvasRectOf(el) {
  const zoom = currentZoom()
  const r = el.getBoundingClientRect()
  const canvas = canvasElement()
  const c = canvas ? canvas.getBoundingClientRect() : { left: 0, top: 0 }
  const top = (r.top - c.top) / zoom
  const left = (r.left - c.left) / zoom
  const width = r.width / zoom
  const height = r.height / zoom
  return { top, left, width, height, right: left + width, bottom: top + height }
}

export function clientToCanvas(x, y) {
  const zoom = currentZoom()
  const canvas = canvasElement()
  const c = canvas ? canvas.getBoundingClientRect() : { left: 0, top: 0 }
  return { x: (x - c.left) / zoom, y: (y - c.top) / zoom }
}

// Pure placement used by placeFloating; kept apart so it can be reasoned about without a DOM.
export function computeFloatingPosition(anchor, floating, { gap = 4, padding = 8, prefer = 'bottom' } = {}) {
  let top = prefer === 'bottom' ? anchor.bottom + gap : anchor.top - floating.height - gap
  if (top + floating.height > CANVAS_HEIGHT - padding) {
    top = anchor.top - floating.height - gap
  }
  if (top < padding) top = padding
  let left = anchor.left
  if (left + floating.width > CANVAS_WIDTH - padding) left = CANVAS_WIDTH - floating.width - padding
  if (left < padding) left = padding
  return { top, left }
}

export function placeFloating(floating, anchor, options = {}) {
  const a = canvasRectOf(anchor)
  const f = canvasRectOf(floating)
  const { top, left } = computeFloatingPosition(a, f, options)
  floating.style.top = `${top}px`
  floating.style.left = `${left}px`
  return { top, left }
}
