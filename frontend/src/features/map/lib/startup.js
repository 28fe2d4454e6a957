// What the map needs before it is created: where the server is, where to look, which layer and
// which tile epoch, and whether unavailable listings are shown. Dependencies are passed in so the
// order of the steps can be checked without a browser.
import { DEFAULT_CENTER, DEFAULT_ZOOM, DEFAULT_ATTRIBUTION } from './constants'
import { layerFromSettings } from './tiles'
import { centerFrom } from './mapApi'

// deps: loadSettings, loadBaseUrl, isWebMode, webConfigCenter, loadTypes, loadAgents,
// loadServerSettings, checkHealth.
export async function resolveStartup(deps, { backgroundMode = false } = {}) {
  const result = {
    ok: false,
    reason: '',
    base: '',
    center: { ...DEFAULT_CENTER },
    zoom: DEFAULT_ZOOM,
    layer: 'street',
    epoch: 0,
    showUnavailable: false,
    types: [],
    agents: [],
    officeName: '',
  }

  const client = await deps.loadSettings()
  const base = await deps.loadBaseUrl()
  if (!base && !deps.isWebMode()) {
    console.warn('map: no server address known; the map stays empty')
    result.reason = 'no-server'
    return result
  }
  result.base = base || ''

  const webCenter = client ? null : await deps.webConfigCenter()

  let server = null
  if (!backgroundMode) {
    // Asked together: the tab opens after one round trip instead of three.
    const [types, agents, settings, healthy] = await Promise.all([deps.loadTypes(), deps.loadAgents(), deps.loadServerSettings(), deps.checkHealth()])
    result.types = types
    result.agents = agents
    server = settings
    const flag = client && typeof client.show_archived_on_map === 'boolean' ? client.show_archived_on_map : server ? server.show_archived_on_map : false
    result.showUnavailable = flag === true || flag === 1 || flag === 'true'
    if (server) {
      result.layer = layerFromSettings(server)
      const epoch = Number(server.tile_epoch)
      if (Number.isFinite(epoch) && epoch > 0) result.epoch = epoch
      if (typeof server.office_name === 'string') result.officeName = server.office_name
    }
    if (!healthy) {
      result.reason = 'health'
      return result
    }
  }

  const clientCenter = client ? centerFrom(client.default_city_lat, client.default_city_lng, { nonZero: true }) : null
  result.center = clientCenter || webCenter || { ...DEFAULT_CENTER }
  const zoom = server ? Number(server.default_zoom) : NaN
  result.zoom = Number.isFinite(zoom) && zoom > 0 ? zoom : DEFAULT_ZOOM
  result.ok = true
  return result
}

export function attributionText(officeName) {
  const name = typeof officeName === 'string' && officeName.trim() ? officeName.trim() : DEFAULT_ATTRIBUTION
  return name.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}
