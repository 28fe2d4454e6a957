import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'

const calls = []
vi.mock('@/api/client', () => {
  const ok = (body) => ({ ok: true, status: 200, json: async () => body, text: async () => JSON.stringify(body) })
  const answer = (path) => {
    calls.push(path)
    if (path === '/api/backups/usb') return ok({ drives: [], selected: '', present: false })
    if (path === '/api/backups') return ok({ backups: [] })
    return ok([])
  }
  return {
    api: {
      get: async (p) => answer(p),
      getSettings: async () => answer('/api/settings'),
      updateSettings: async (body) => (calls.push(['PUT /api/settings', body]), ok({})),
      getCloudStatus: async () => answer('/api/cloud/status'),
      getWebpushStatus: async () => answer('/api/webpush/status'),
      getArchiveStatus: async () => answer('/api/archive/status'),
      getMapCacheStatus: async () => answer('/api/map-cache/status'),
    },
    readJson: async (res) => res.json(),
    isDesktopApp: () => false,
    isWebMode: () => true,
    loadBaseUrl: async () => '',
  }
})

const { createSettingsStore, USB_POLL_MS } = await import('@/features/settings/useSettingsStore')

describe('settings store', () => {
  beforeEach(() => {
    calls.length = 0
    vi.useFakeTimers()
  })
  afterEach(() => vi.useRealTimers())

  it('reloads the USB status every 15 seconds while the tab is shown and stops when it is left', async () => {
    const store = createSettingsStore()
    await store.load()
    const usbLoads = () => calls.filter((c) => c === '/api/backups/usb').length
    expect(usbLoads()).toBe(1)
    await vi.advanceTimersByTimeAsync(USB_POLL_MS * 2)
    expect(usbLoads()).toBe(3)
    store.dispose()
    await vi.advanceTimersByTimeAsync(USB_POLL_MS * 3)
    expect(usbLoads()).toBe(3)
  })

  it('in web mode reports the client settings as not saved, still writes the office settings and tells the map', async () => {
    const store = createSettingsStore()
    await store.load()
    store.state.form.map_type = 'street'
    const layers = []
    const onLayer = (e) => layers.push(e.detail.layer)
    window.addEventListener('map-layer-changed', onLayer)
    await store.save()
    window.removeEventListener('map-layer-changed', onLayer)
    store.dispose()
    expect(store.state.saveLine).toBe('Failed to save settings')
    const put = calls.find((c) => Array.isArray(c) && c[0] === 'PUT /api/settings')
    expect(put[1]).toMatchObject({ map_provider: 'local', map_layer: 'satellite', default_zoom: 13 })
    expect(layers).toEqual(['street'])
  })
})
