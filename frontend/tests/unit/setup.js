import { beforeEach, afterEach, vi } from 'vitest'

// The overlay layer the pop-ups render into, as in the page document.
beforeEach(() => {
  document.body.innerHTML = '<div id="app-viewport"><div id="app-canvas"><div id="app"></div><div id="app-overlay"></div></div></div>'
  localStorage.clear()
  delete window.dravoBridge
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})
