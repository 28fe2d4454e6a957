// The property markers on a live map: loading by bounds, the popup through the property cache,
// double-click and right-click on a house.
import L from 'leaflet'
import { MARKER_MIN_ZOOM, MARKER_RELOAD_DEBOUNCE_MS, POPUP_OFFSET_Y } from './constants'
import { PropertyMarkers } from './houseLayer'
import { markerQuery, prepareMarkers, LatestOnly, PropertyCache } from './markers'
import { loadingPopupHtml, propertyPopupHtml, typeName } from './propertyText'
import { fetchMarkers, fetchProperty } from './mapApi'

// hooks: getTypes(), getShowUnavailable(), onSelect(property), onDetails(property),
// onContextMenu(property, originalEvent)
export function attachPropertyLayer(map, hooks) {
  const group = L.featureGroup([], { pmIgnore: true }).addTo(map)
  const markers = new PropertyMarkers(group)
  const latest = new LatestOnly()
  const cache = new PropertyCache(fetchProperty)
  const popup = L.popup({ offset: [0, POPUP_OFFSET_Y], maxWidth: 320, className: 'map-property-popup' })
  let timer = null
  let stopped = false
  // The number of houses drawn, on the map element: the browser tests and the benchmark read it.
  const container = map.getContainer()
  const publish = () => (container.dataset.markers = String(markers.count))

  async function reload() {
    cache.clear()
    const seq = latest.next()
    if (map.getZoom() < MARKER_MIN_ZOOM) {
      markers.clear()
      publish()
      return
    }
    const b = map.getBounds()
    let list
    try {
      list = await fetchMarkers(markerQuery({ south: b.getSouth(), north: b.getNorth(), west: b.getWest(), east: b.getEast() }))
    } catch (err) {
      console.warn('loading markers failed', err)
      return
    }
    if (stopped || !latest.isLatest(seq)) return
    markers.setMarkers(prepareMarkers(list, hooks.getTypes(), hooks.getShowUnavailable()))
    publish()
    container.dispatchEvent(new CustomEvent('markers-drawn', { detail: { count: markers.count } }))
  }

  function scheduleReload() {
    clearTimeout(timer)
    timer = setTimeout(reload, MARKER_RELOAD_DEBOUNCE_MS)
  }

  const propertyOf = (layer) => cache.get(layer.marker.lat, layer.marker.lng)

  function onClick(e) {
    const layer = e.layer
    if (!layer || !layer.marker) return
    const title = typeName(hooks.getTypes(), layer.marker.type)
    popup.setLatLng(layer.getLatLng()).setContent(loadingPopupHtml(title)).openOn(map)
    popup._forKey = layer.marker.key
    propertyOf(layer).then(
      (p) => {
        hooks.onSelect(p)
        if (map.hasLayer(popup) && popup._forKey === layer.marker.key) popup.setContent(propertyPopupHtml(title, p))
      },
      (err) => console.warn('loading property failed', err),
    )
  }

  function onDblClick(e) {
    const layer = e.layer
    if (!layer || !layer.marker) return
    L.DomEvent.stop(e.originalEvent)
    propertyOf(layer).then(hooks.onDetails, (err) => console.warn('loading property failed', err))
  }

  function onContextMenu(e) {
    const layer = e.layer
    if (!layer || !layer.marker) return
    const original = e.originalEvent
    if (original) L.DomEvent.preventDefault(original)
    propertyOf(layer).then(
      (p) => hooks.onContextMenu(p, original),
      (err) => console.warn('loading property failed', err),
    )
  }

  group.on('click', onClick)
  group.on('dblclick', onDblClick)
  group.on('contextmenu', onContextMenu)
  map.on('moveend zoomend', scheduleReload)

  return {
    reload,
    scheduleReload,
    get count() {
      return markers.count
    },
    dispose() {
      stopped = true
      clearTimeout(timer)
      map.off('moveend zoomend', scheduleReload)
      group.off()
      markers.clear()
      group.remove()
    },
  }
}
