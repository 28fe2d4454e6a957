// The zones' side of the map view: layer, drawing, reshaping and the hover card.
import { ref, reactive, watch } from 'vue'
import { toast } from '@/services/toast'
import { can } from '@/state/session'
import { attachZoneLayer } from './lib/zoneLayer'
import { zoneState, loadZones, updateZone, zoneBody, HINT_MS } from './lib/zones'

export function useZones() {
  const hover = ref(null)
  const draft = ref(null) // geometry text of a drawn shape waiting for its name
  const reshaping = ref(null) // the zone whose shape is being edited
  const mapSize = reactive({ width: 0, height: 0 })
  let layer = null
  let map = null
  let stopWatch = null

  const canManage = () => can('zones:manage')

  function measure() {
    if (!map) return
    const s = map.getSize()
    mapSize.width = s.x
    mapSize.height = s.y
  }

  function attach(leafletMap) {
    map = leafletMap
    layer = attachZoneLayer(map, {
      onHover: (h) => (hover.value = reshaping.value ? null : h),
      onDrawn: (geojson) => (draft.value = geojson),
      onDrawConflict: (zone) => toast.error(`این ناحیه با ناحیه «${zone.name}» تداخل دارد`),
    })
    measure()
    map.on('resize', measure)
    stopWatch = watch(
      () => [zoneState.zones, zoneState.shown],
      ([, shown], old) => {
        // Hiding the zones also ends a reshape.
        if (!shown && old && old[1]) cancelReshape()
        if (!reshaping.value) layer.redraw()
        if (!shown) hover.value = null
      },
    )
    loadZones().then(() => layer && layer.redraw())
  }

  function startDrawing() {
    if (!layer || !canManage()) return
    zoneState.shown = true
    cancelReshape()
    layer.redraw()
    layer.startDrawing()
    toast.info('نقاط مرز ناحیه را روی نقشه اضافه کنید و برای پایان روی نقطه اول بزنید', { duration: HINT_MS })
  }

  function focus(zone) {
    zoneState.shown = true
    if (layer) layer.flyTo(zone)
  }

  function editShape(zone) {
    if (!layer || !canManage()) return
    zoneState.shown = true
    layer.redraw()
    if (!layer.startReshape(zone)) {
      toast.error('لایه ناحیه پیدا نشد — نمایش نواحی را خاموش و دوباره روشن کنید')
      return
    }
    hover.value = null
    reshaping.value = zone
  }

  function cancelReshape() {
    if (layer) layer.cancelReshape()
    reshaping.value = null
  }

  async function saveReshape() {
    const result = layer && layer.reshapeResult()
    if (!result) return
    if (result.conflict) {
      toast.error(`این شکل با ناحیه «${result.conflict.name}» تداخل دارد`)
      cancelReshape()
      return
    }
    try {
      await updateZone(result.zone.id, zoneBody(result.zone, { geojson: result.geojson }))
      reshaping.value = null
      layer.cancelReshape()
      await loadZones()
      toast.success('شکل ناحیه ذخیره شد')
    } catch (err) {
      toast.error((err && err.message) || 'خطا در ذخیره')
      cancelReshape()
    }
  }

  function dispose() {
    if (stopWatch) stopWatch()
    if (map) map.off('resize', measure)
    if (layer) layer.dispose()
    layer = null
    map = null
    reshaping.value = null
    hover.value = null
  }

  return { hover, draft, reshaping, mapSize, attach, startDrawing, focus, editShape, cancelReshape, saveReshape, dispose, measure }
}
