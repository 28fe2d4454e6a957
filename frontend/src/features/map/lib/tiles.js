// Tile layers from the backend server. The tile epoch is part of every address, so clearing the
// server's cache makes the browser fetch every tile again instead of showing its cached copy.
import L from 'leaflet'
import { STREET_LAYER, SATELLITE_LAYER, LAYER_LABELS } from './constants'

export function tileUrlTemplate(base, layer, epoch) {
  const v = Number.isFinite(Number(epoch)) ? Number(epoch) : 0
  if (layer === 'street') return `${base}/map/street/{z}/{x}/{y}.png?v=${v}`
  return `${base}/map/{z}/{x}/{y}.png?layer=${encodeURIComponent(layer || 'satellite')}&v=${v}`
}

export function createTileLayer(base, layer, epoch, attribution) {
  const opts = layer === 'street' ? STREET_LAYER : SATELLITE_LAYER
  return L.tileLayer(tileUrlTemplate(base, layer, epoch), { ...opts, attribution })
}

// The stored preference: the server's `map_provider` "local" (or none yet, which the server also
// reads as local) is the street map; any other provider shows the satellite layer.
export function layerFromSettings(settings) {
  const provider = settings && settings.map_provider
  return !provider || provider === 'local' ? 'street' : 'satellite'
}

// What choosing a layer stores in the office settings.
export function settingsForLayer(layer) {
  return layer === 'street' ? { map_provider: 'local', map_layer: 'satellite' } : { map_provider: 'remote', map_layer: layer }
}

// A positive epoch from the settings screen's event, else null (the caller re-reads the server).
export function epochFromEvent(detail) {
  const v = detail && Number(detail.tile_epoch)
  return Number.isFinite(v) && v > 0 ? v : null
}

// The layer select at the top right of the map.
export const LayerSwitcher = L.Control.extend({
  options: { position: 'topright', layer: 'street', onChange: null },

  onAdd() {
    const box = L.DomUtil.create('div', 'leaflet-control map-layer-switcher')
    const select = L.DomUtil.create('select', 'map-layer-switcher__select', box)
    select.setAttribute('aria-label', 'لایه نقشه')
    for (const [value, label] of Object.entries(LAYER_LABELS)) {
      const opt = L.DomUtil.create('option', '', select)
      opt.value = value
      opt.textContent = label
    }
    select.value = this.options.layer
    L.DomEvent.disableClickPropagation(box)
    L.DomEvent.disableScrollPropagation(box)
    L.DomEvent.on(select, 'change', () => this.options.onChange && this.options.onChange(select.value))
    this._select = select
    return box
  },

  setLayer(layer) {
    this.options.layer = layer
    if (this._select) this._select.value = layer
  },
})

// A plain button control (the clear-results control).
export const ButtonControl = L.Control.extend({
  options: { position: 'topright', text: '', title: '', className: '', onClick: null },

  onAdd() {
    const box = L.DomUtil.create('div', 'leaflet-control leaflet-bar map-button-control')
    const btn = L.DomUtil.create('button', this.options.className, box)
    btn.type = 'button'
    btn.textContent = this.options.text
    btn.title = this.options.title
    L.DomEvent.disableClickPropagation(box)
    L.DomEvent.on(btn, 'click', (e) => {
      L.DomEvent.stop(e)
      if (this.options.onClick) this.options.onClick()
    })
    return box
  },
})
