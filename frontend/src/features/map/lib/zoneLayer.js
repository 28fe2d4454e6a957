// Zones on a live map: the coloured polygons, drawing new ones and reshaping with the live
// overlap check. The Vue side keeps the panel, the hover card and the windows.
import L from 'leaflet'
import { parseZoneRing, ringToGeojson, conflictingZone, latLngsToRing } from './zoneGeometry'
import { zoneState, DRAW_STYLE, OVERLAP_STYLE, ZONE_STYLE, FLY_PADDING } from './zones'

// hooks: onHover({zone, x, y} | null), onDrawn(geojson), onDrawConflict(zone)
export function attachZoneLayer(map, hooks) {
  const group = L.featureGroup([], { pmIgnore: true }).addTo(map)
  const byId = new Map()
  let reshaping = null // { zone, polygon }
  let drawingLayer = null

  const zoneStyle = (zone) => ({ ...ZONE_STYLE, color: zone.color, fillColor: zone.color })

  function redraw() {
    group.clearLayers()
    byId.clear()
    if (!zoneState.shown) return
    for (const zone of zoneState.zones) {
      const ring = parseZoneRing(zone.geojson)
      if (!ring) continue
      const polygon = L.polygon(
        ring.slice(0, -1).map(([lng, lat]) => [lat, lng]),
        zoneStyle(zone),
      )
      polygon.zone = zone
      // While a shape is drawn or reshaped a click belongs to that work, not to a fly-to.
      polygon.on('click', () => {
        if (!reshaping && !map.pm.globalDrawModeEnabled()) flyTo(zone)
      })
      polygon.on('mousemove mouseover', (e) => hooks.onHover({ zone, x: e.containerPoint.x, y: e.containerPoint.y }))
      polygon.on('mouseout', () => hooks.onHover(null))
      group.addLayer(polygon)
      byId.set(zone.id, polygon)
    }
    // Zones lie under the houses and circles drawn on the same canvas.
    group.eachLayer((l) => l.bringToBack())
  }

  // Flies to a zone's shape; false when it has none.
  function flyTo(zone) {
    const ring = parseZoneRing(zone.geojson)
    if (!ring) return false
    const bounds = L.latLngBounds(ring.map(([lng, lat]) => [lat, lng]))
    map.flyToBounds(bounds, { padding: [FLY_PADDING, FLY_PADDING] })
    return true
  }

  function styleWhileDrawing() {
    if (!drawingLayer) return
    const pts = drawingLayer.getLatLngs()
    const style = pts.length >= 3 && conflictingZone(latLngsToRing(pts), zoneState.zones) ? OVERLAP_STYLE : DRAW_STYLE
    drawingLayer.setStyle(style)
  }

  function onDrawStart(e) {
    drawingLayer = e.workingLayer
    drawingLayer.on('pm:vertexadded pm:vertexremoved', styleWhileDrawing)
  }

  function onCreate(e) {
    const layer = e.layer
    const latlngs = layer.getLatLngs()[0] || []
    layer.remove()
    drawingLayer = null
    document.removeEventListener('keydown', onKey, true)
    const conflict = conflictingZone(latLngsToRing(latlngs), zoneState.zones)
    if (conflict) hooks.onDrawConflict(conflict)
    else hooks.onDrawn(ringToGeojson(latlngs))
  }

  // Esc abandons a shape being drawn.
  function onKey(e) {
    if (e.key === 'Escape' && map.pm.globalDrawModeEnabled()) {
      e.preventDefault()
      stopDrawing()
    }
  }

  function startDrawing() {
    cancelReshape()
    document.addEventListener('keydown', onKey, true)
    map.pm.enableDraw('Polygon', {
      pathOptions: { ...DRAW_STYLE },
      templineStyle: { ...DRAW_STYLE },
      hintlineStyle: { ...DRAW_STYLE, dashArray: '5,5' },
      snappable: false,
      continueDrawing: false,
      finishOn: null,
    })
  }

  function stopDrawing() {
    document.removeEventListener('keydown', onKey, true)
    if (map.pm.globalDrawModeEnabled()) map.pm.disableDraw()
    drawingLayer = null
  }

  function reshapeConflict() {
    if (!reshaping) return null
    const latlngs = reshaping.polygon.getLatLngs()[0] || []
    return conflictingZone(latLngsToRing(latlngs), zoneState.zones, reshaping.zone.id)
  }

  function onReshapeEdit() {
    if (!reshaping) return
    reshaping.polygon.setStyle(reshapeConflict() ? { ...ZONE_STYLE, ...OVERLAP_STYLE } : zoneStyle(reshaping.zone))
  }

  // Makes a zone's vertices draggable; false when its polygon is not on the map.
  function startReshape(zone) {
    cancelReshape()
    stopDrawing()
    const polygon = byId.get(zone.id)
    if (!polygon) return false
    reshaping = { zone, polygon }
    hooks.onHover(null)
    polygon.pm.enable({ allowSelfIntersection: false, snappable: false, draggable: false })
    polygon.on('pm:markerdrag pm:edit pm:vertexadded pm:vertexremoved', onReshapeEdit)
    return true
  }

  // The reshaped geometry with its conflict, for saving.
  function reshapeResult() {
    if (!reshaping) return null
    const latlngs = reshaping.polygon.getLatLngs()[0] || []
    return { zone: reshaping.zone, geojson: ringToGeojson(latlngs), conflict: reshapeConflict() }
  }

  function cancelReshape() {
    if (!reshaping) return
    const { polygon } = reshaping
    polygon.off('pm:markerdrag pm:edit pm:vertexadded pm:vertexremoved', onReshapeEdit)
    if (polygon.pm) polygon.pm.disable()
    reshaping = null
    redraw()
  }

  map.on('pm:drawstart', onDrawStart)
  map.on('pm:create', onCreate)

  return {
    redraw,
    flyTo,
    startDrawing,
    stopDrawing,
    startReshape,
    reshapeResult,
    cancelReshape,
    get reshapingZone() {
      return reshaping ? reshaping.zone : null
    },
    polygonOf: (id) => byId.get(id) || null,
    dispose() {
      stopDrawing()
      map.off('pm:drawstart', onDrawStart)
      map.off('pm:create', onCreate)
      group.remove()
    },
  }
}
