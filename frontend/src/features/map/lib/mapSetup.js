// Creating the Leaflet map with its plugins.
import L from 'leaflet'
import 'leaflet/dist/leaflet.css'
import 'leaflet-contextmenu'
import 'leaflet-contextmenu/dist/leaflet.contextmenu.css'
import '@geoman-io/leaflet-geoman-free'
import '@geoman-io/leaflet-geoman-free/dist/leaflet-geoman.css'
import { HouseCanvas } from './houseLayer'

// Leaflet 1.9 ends a zoom animation from a timer that still fires when the map has been removed
// in the meantime (the tab left mid-zoom) and then fails on the missing panes.
const finishZoom = L.Map.prototype._onZoomTransitionEnd
L.Map.prototype._onZoomTransitionEnd = function () {
  if (this._mapPane) finishZoom.call(this)
}

// The renderer keeps a margin around the view so a pan shows drawn markers until it ends.
const RENDER_PADDING = 0.3

export function toggleFullscreen(el) {
  if (document.fullscreenElement) return document.exitFullscreen().catch(() => {})
  if (el && el.requestFullscreen) return el.requestFullscreen({ navigationUI: 'hide' }).catch(() => {})
  return Promise.resolve()
}

// opts: center, zoom, backgroundMode, onCreateHere (null when creation is not offered).
export function createLeafletMap(el, { center, zoom, backgroundMode, onCreateHere }) {
  const items = [{ text: 'نقشه تمام صفحه', callback: () => toggleFullscreen(el) }, '-']
  if (onCreateHere) items.push({ text: 'افزودن ملک در اینجا', callback: (e) => onCreateHere(e.latlng) })

  const still = backgroundMode
    ? {
        scrollWheelZoom: false,
        dragging: false,
        touchZoom: false,
        doubleClickZoom: false,
        boxZoom: false,
        keyboard: false,
        tap: false,
        zoomControl: false,
      }
    : {}

  const map = L.map(el, {
    center: [center.lat, center.lng],
    zoom,
    preferCanvas: true,
    renderer: new HouseCanvas({ padding: RENDER_PADDING }),
    contextmenu: !backgroundMode,
    contextmenuWidth: 200,
    contextmenuItems: backgroundMode ? [] : items,
    ...still,
  })
  map.attributionControl.setPrefix('')
  return map
}
