// The property markers on a live map: loading by bounds, the popup through the property cache,
// double-click and right-click on a house.
import L from 'leaflet'
import { MARKER_MIN_ZOOM, MARKER_RELOAD_DEBOUNCE_MS, POPUP_OFFSET_Y } from './constants'
import { HouseLayer } from './houseLayer'
import { markerQuery, prepareMarkers, LatestOnly, PropertyCache } from './markers'
import { loadingPopupHtml, propertyPopupHtml, typeName } from './propertyText'
import { fetchMarkers, fetchProperty } from './mapApi'

// hooks: getTypes(), getShowUnavailable(), onSelect(property), onDetails(property),
// onContextMenu(property, originalEvent), and optionally canPlanVisit() with onPlanVisit(property)
export function attachPropertyLayer(map, hooks) {
  const houses = new HouseLayer().addTo(map)
  const latest = new LatestOnly()
  const cache = new PropertyCache(fetchProperty)
  const popup = L.popup({ offset: [0, POPUP_OFFSET_Y], maxWidth: 320, className: 'map-property-popup' })
  let timer = null
  let stopped = false
  // The number of houses drawn, on the map element: the browser tests and the benchmark read it.
  const container = map.getContainer()
  const publish = () => (container.dataset.markers = String(houses.houseCount()))

  async function reload() {
    cache.clear()
    const seq = latest.next()
    if (map.getZoom() < MARKER_MIN_ZOOM) {
      houses.setHouses([])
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
    houses.setHouses(prepareMarkers(list, hooks.getTypes(), hooks.getShowUnavailable()))
    publish()
    container.dispatchEvent(new CustomEvent('markers-drawn', { detail: { count: houses.houseCount() } }))
  }

  function scheduleReload() {
    clearTimeout(timer)
    timer = setTimeout(reload, MARKER_RELOAD_DEBOUNCE_MS)
  }

  // The marker keeps the coordinates exactly as the server sent them: they are the property's key.
  const propertyOf = (house) => cache.get(house.lat, house.lng)
  let popupKey = null

  function popupContent(title, p) {
    const planVisit = !!(hooks.canPlanVisit && hooks.canPlanVisit())
    const box = L.DomUtil.create('div')
    box.innerHTML = propertyPopupHtml(title, p, { planVisit })
    const link = box.querySelector('[data-action="plan-visit"]')
    if (link) {
      L.DomEvent.on(link, 'click', (e) => {
        L.DomEvent.preventDefault(e)
        map.closePopup(popup)
        hooks.onPlanVisit(p)
      })
    }
    return box
  }

  function onClick() {
    const house = houses.hit
    if (!house) return
    const title = typeName(hooks.getTypes(), house.type)
    popup.setLatLng([house.lat, house.lng]).setContent(loadingPopupHtml(title)).openOn(map)
    popupKey = house.key
    propertyOf(house).then(
      (p) => {
        hooks.onSelect(p)
        if (map.hasLayer(popup) && popupKey === house.key) popup.setContent(popupContent(title, p))
      },
      (err) => console.warn('loading property failed', err),
    )
  }

  function onDblClick(e) {
    const house = houses.hit
    if (!house) return
    if (e.originalEvent) L.DomEvent.stop(e.originalEvent)
    propertyOf(house).then(hooks.onDetails, (err) => console.warn('loading property failed', err))
  }

  function onContextMenu(e) {
    const house = houses.hit
    if (!house) return
    const original = e.originalEvent
    if (original) L.DomEvent.preventDefault(original)
    propertyOf(house).then(
      (p) => hooks.onContextMenu(p, original),
      (err) => console.warn('loading property failed', err),
    )
  }

  houses.on('click', onClick)
  houses.on('dblclick', onDblClick)
  houses.on('contextmenu', onContextMenu)
  map.on('moveend zoomend', scheduleReload)
  // While a zone is drawn every click is a corner, also on top of a house.
  const quiet = () => (houses.options.interactive = false)
  const awake = () => (houses.options.interactive = true)
  map.on('pm:drawstart', quiet)
  map.on('pm:drawend', awake)

  return {
    reload,
    scheduleReload,
    get count() {
      return houses.houseCount()
    },
    dispose() {
      stopped = true
      clearTimeout(timer)
      map.off('moveend zoomend', scheduleReload)
      map.off('pm:drawstart', quiet)
      map.off('pm:drawend', awake)
      houses.off()
      houses.remove()
    },
  }
}
