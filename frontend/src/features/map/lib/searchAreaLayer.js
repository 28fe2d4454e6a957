// The search-area circles on a live map.
import L from 'leaflet'
import { openExternal } from '@/api/client'
import { SEARCH_AREA_STYLE } from './constants'
import { drawableAreas, searchAreaPopupHtml, fitForAreas } from './searchAreas'

export function attachSearchAreaLayer(map) {
  const group = L.featureGroup([], { pmIgnore: true }).addTo(map)

  function draw(areas, { fit = true } = {}) {
    group.clearLayers()
    const list = drawableAreas(areas)
    for (const area of list) {
      const circle = L.circle([area.lat, area.lng], { ...SEARCH_AREA_STYLE, radius: area.radius, pmIgnore: true })
      circle.bindPopup(() => {
        const box = L.DomUtil.create('div')
        box.innerHTML = searchAreaPopupHtml(area)
        const link = box.querySelector('[data-action="open-url"]')
        if (link) {
          L.DomEvent.on(link, 'click', (e) => {
            L.DomEvent.preventDefault(e)
            openExternal(area.url)
          })
        }
        return box
      })
      group.addLayer(circle)
    }
    if (fit && list.length) {
      const view = fitForAreas(list)
      if (view.bounds) map.fitBounds(view.bounds, { animate: false })
      else map.setView(view.center, view.zoom, { animate: false })
    }
    return list.length
  }

  return {
    draw,
    clear: () => group.clearLayers(),
    get count() {
      return group.getLayers().length
    },
    dispose: () => group.remove(),
  }
}
