// The map view's life: start-up, tiles, markers, search areas, and the property actions.
import { ref, shallowRef, reactive, watch, onMounted, onBeforeUnmount } from 'vue'
import L from 'leaflet'
import markerIcon from 'leaflet/dist/images/marker-icon.png'
import markerIcon2x from 'leaflet/dist/images/marker-icon-2x.png'
import markerShadow from 'leaflet/dist/images/marker-shadow.png'
import { api, loadSettings, loadBaseUrl, isWebMode, readJson } from '@/api/client'
import { can, isArchive, mapSearchAreas, global_selected_property, activeTab } from '@/state/session'
import { TAB } from '@/state/tabs'
import { takeSelectedProperty, clearSearchAreas } from '@/state/mapHandoff'
import { clientToCanvas } from '@/platform/canvas'
import { resolveStartup, attributionText } from './lib/startup'
import { createLeafletMap } from './lib/mapSetup'
import { createTileLayer, LayerSwitcher, ButtonControl, settingsForLayer, epochFromEvent } from './lib/tiles'
import { attachPropertyLayer } from './lib/propertyLayer'
import { requestVisit } from '@/state/visitHandoff'
import { attachSearchAreaLayer } from './lib/searchAreaLayer'
import { loadTypes, loadAgents, loadServerSettings, checkHealth, webConfigCenter } from './lib/mapApi'
import { CONTEXT_MENU_MAX, PROPERTY_FOCUS_ZOOM } from './lib/constants'
import { CREATE_MESSAGES } from './lib/createForm'

// Leaflet looks for its default marker images beside its script; the bundle moves them.
L.Icon.Default.mergeOptions({ iconUrl: markerIcon, iconRetinaUrl: markerIcon2x, shadowUrl: markerShadow })
delete L.Icon.Default.prototype._getIconUrl

export function useMapView(props, emit, { mapEl, zones }) {
  const ready = ref(false)
  const healthFailed = ref(false)
  const view = reactive({ types: [], agents: [], showUnavailable: false, layer: 'street', epoch: 0, base: '', officeName: '' })
  const menu = ref(null) // { property, x, y }
  const details = ref(null)
  const selected = shallowRef(null)
  const createPoint = ref(null)
  const lightbox = reactive({ images: [], index: 0, visible: false })
  const map = shallowRef(null)
  let tiles = null
  let switcher = null
  let properties = null
  let areas = null
  let placeMarker = null
  let disposed = false
  const cleanups = []

  function rebuildTiles() {
    if (!map.value) return
    if (tiles) tiles.remove()
    tiles = createTileLayer(view.base, view.layer, view.epoch, attributionText(view.officeName)).addTo(map.value)
  }

  async function chooseLayer(layer) {
    if (layer === view.layer) return
    view.layer = layer
    try {
      const res = await api.updateSettings(settingsForLayer(layer))
      if (!res.ok) console.warn('saving the map layer failed', res.status)
    } catch (err) {
      console.warn('saving the map layer failed', err)
    }
    rebuildTiles()
  }

  async function onCacheCleared(e) {
    const epoch = epochFromEvent(e.detail)
    if (epoch !== null) view.epoch = epoch
    else {
      const s = await loadServerSettings({ retries: 0 })
      const v = s ? Number(s.tile_epoch) : NaN
      if (Number.isFinite(v) && v > 0) view.epoch = v
    }
    rebuildTiles()
  }

  function onLayerChanged(e) {
    const layer = e.detail && e.detail.layer
    if (!layer || layer === view.layer) return
    view.layer = layer
    if (switcher) switcher.setLayer(layer)
    rebuildTiles()
  }

  const onScale = () => map.value && map.value.invalidateSize({ animate: false })

  function closeMenu(e) {
    if (menu.value && !(e && e.target && e.target.closest && e.target.closest('.property-menu'))) menu.value = null
  }

  function openMenu(property, event) {
    const p = event ? clientToCanvas(event.clientX, event.clientY) : { x: 0, y: 0 }
    menu.value = { property, x: Math.min(p.x, CONTEXT_MENU_MAX.x), y: Math.min(p.y, CONTEXT_MENU_MAX.y) }
  }

  function openCreate(latlng) {
    if (!can('property:create')) return window.alert(CREATE_MESSAGES.noPermission)
    if (isArchive()) return window.alert(CREATE_MESSAGES.archive)
    createPoint.value = { lat: latlng.lat, lng: latlng.lng }
  }

  function onCreated() {
    createPoint.value = null
    if (properties) properties.reload()
  }

  async function deleteProperty(property) {
    if (!window.confirm('آیا از حذف این ملک اطمینان دارید؟')) return
    let res
    try {
      res = await api.post('/delete', { Lat: property.Lat, Lng: property.Lng })
    } catch (err) {
      window.alert(err && err.status === 403 ? err.message : 'خطا در ارتباط با سرور')
      return
    }
    if (!res.ok) {
      const body = await readJson(res)
      window.alert(body && body.error ? body.error : 'خطا در حذف ملک')
      return
    }
    menu.value = null
    if (properties) properties.reload()
  }

  function showInFiles(property) {
    menu.value = null
    emit('select-property', property)
  }

  function openLightbox(images, index) {
    lightbox.images = images
    lightbox.index = index
    lightbox.visible = true
  }

  function onPlace(place) {
    const m = map.value
    const lat = Number(place.lat)
    const lng = Number(place.lng)
    if (!m || !Number.isFinite(lat) || !Number.isFinite(lng)) return
    m.flyTo([lat, lng], Math.max(m.getZoom(), 14), { duration: 1.2 })
    if (placeMarker) placeMarker.remove()
    placeMarker = L.marker([lat, lng], { title: place.name || '', pmIgnore: true }).addTo(m)
  }

  function clearResults() {
    clearSearchAreas()
    if (areas) areas.clear()
  }

  function focusHandedProperty() {
    const p = takeSelectedProperty()
    if (p && map.value) map.value.setView([p.Lat, p.Lng], PROPERTY_FOCUS_ZOOM)
  }

  async function start() {
    window.addEventListener('map-cache-cleared', onCacheCleared)
    window.addEventListener('map-layer-changed', onLayerChanged)
    cleanups.push(() => window.removeEventListener('map-cache-cleared', onCacheCleared))
    cleanups.push(() => window.removeEventListener('map-layer-changed', onLayerChanged))

    const s = await resolveStartup(
      { loadSettings, loadBaseUrl, isWebMode, webConfigCenter, loadTypes, loadAgents, loadServerSettings, checkHealth },
      { backgroundMode: props.backgroundMode },
    )
    if (disposed) return
    Object.assign(view, { types: s.types, agents: s.agents, showUnavailable: s.showUnavailable, epoch: s.epoch, base: s.base, officeName: s.officeName })
    view.layer = props.backgroundMode ? 'street' : s.layer
    if (s.reason === 'health') healthFailed.value = true
    if (!s.ok || !mapEl.value) return

    const creating = !props.backgroundMode && can('property:create') && !isArchive()
    const m = createLeafletMap(mapEl.value, { center: s.center, zoom: s.zoom, backgroundMode: props.backgroundMode, onCreateHere: creating ? openCreate : null })
    map.value = m
    // The browser tests and the benchmark drive the map through its element.
    mapEl.value.dravoMap = m
    rebuildTiles()
    if (!props.backgroundMode) {
      switcher = new LayerSwitcher({ layer: view.layer, onChange: chooseLayer }).addTo(m)
    }
    window.addEventListener('ui-scale-changed', onScale)
    cleanups.push(() => window.removeEventListener('ui-scale-changed', onScale))

    areas = attachSearchAreaLayer(m)
    // Behind the login there is no session to ask for listings or zones with.
    if (!props.backgroundMode) {
      properties = attachPropertyLayer(m, {
        getTypes: () => view.types,
        getShowUnavailable: () => view.showUnavailable,
        onSelect: (p) => (selected.value = p),
        onDetails: (p) => (details.value = p),
        onContextMenu: openMenu,
        canPlanVisit: () => can('visit:create') && !isArchive(),
        onPlanVisit: (p) => requestVisit({ lat: p.Lat, lng: p.Lng, address: p.Address }),
      })
      zones.attach(m)
      properties.reload()
      document.addEventListener('pointerdown', closeMenu, true)
      cleanups.push(() => document.removeEventListener('pointerdown', closeMenu, true))
    }
    focusHandedProperty()
    areas.draw(mapSearchAreas.value, { fit: !props.backgroundMode })
    if (!props.backgroundMode) {
      new ButtonControl({ text: 'پاک کردن نتایج نقشه', title: 'پاک کردن محدوده‌های جستجو', className: 'map-clear-results', onClick: clearResults }).addTo(m)
    }
    cleanups.push(watch(mapSearchAreas, (list) => areas && areas.draw(list), { deep: true }))
    // A property handed over while the map is already showing (the command palette).
    if (!props.backgroundMode) cleanups.push(watch(global_selected_property, (p) => p && activeTab.value === TAB.MAP && focusHandedProperty()))
    ready.value = true
  }

  onMounted(start)
  onBeforeUnmount(() => {
    disposed = true
    for (const c of cleanups.splice(0)) c()
    zones.dispose()
    if (properties) properties.dispose()
    if (areas) areas.dispose()
    if (map.value) map.value.remove()
    map.value = null
  })

  return {
    ready,
    healthFailed,
    view,
    menu,
    details,
    selected,
    createPoint,
    lightbox,
    getMap: () => map.value,
    deleteProperty,
    showInFiles,
    openCreate,
    onCreated,
    openLightbox,
    onPlace,
    reloadMarkers: () => properties && properties.reload(),
    markerCount: () => (properties ? properties.count : 0),
  }
}
