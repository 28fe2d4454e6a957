import { describe, it, expect, afterEach } from 'vitest'
import L from 'leaflet'
import { HouseLayer } from '@/features/map/lib/houseLayer'

let map = null
afterEach(() => {
  if (map) map.remove()
  map = null
})

function layerOn(houses, zoom = 16) {
  const el = document.createElement('div')
  document.getElementById('app').appendChild(el)
  map = L.map(el, { center: [35.7, 51.4], zoom, zoomAnimation: false, fadeAnimation: false })
  const layer = new HouseLayer()
  // Projected against the live map without a canvas (jsdom has none).
  layer._map = map
  layer._houses = houses
  layer._project()
  return layer
}

describe('house layer', () => {
  it('projects every house exactly where Leaflet puts the point', () => {
    const houses = []
    for (let i = 0; i < 200; i++) houses.push({ lat: 35.6 + (i * 0.0137) % 0.3, lng: 51.2 + (i * 0.0291) % 0.5 })
    houses.push({ lat: 89.9, lng: -179.9 }, { lat: -89.9, lng: 179.9 })
    for (const zoom of [11, 16, 19]) {
      const layer = layerOn(houses.map((h) => ({ ...h })), zoom)
      for (const h of layer._houses) {
        const p = map.latLngToLayerPoint([h.lat, h.lng])
        expect([h.x, h.y]).toEqual([p.x, p.y])
      }
      map.remove()
      map = null
    }
  })

  it('finds the house whose glyph is under the point, the one drawn last when they overlap', () => {
    const a = { key: 'a', lat: 35.7, lng: 51.4 }
    const b = { key: 'b', lat: 35.7, lng: 51.40003 } // a few pixels east, drawn over a
    const far = { key: 'far', lat: 35.71, lng: 51.41 }
    const layer = layerOn([a, b, far], 18)
    const at = (h, dx, dy) => layer.houseAt(L.point(h.x + dx, h.y + dy))
    expect(at(a, -10, -12)).toBe(a) // left part of a, clear of b
    expect(at(b, 0, -12)).toBe(b) // where both overlap, the upper one
    expect(at(far, 0, -1)).toBe(far) // just above the anchor
    expect(at(far, 0, -30)).toBeNull() // above the glyph (the empty top of the 41 px box)
    expect(at(far, 16, -12)).toBeNull()
    expect(layer._containsPoint(L.point(far.x, far.y - 5))).toBe(true)
    expect(layer.hit).toBe(far)
  })

  it('covers every house in its pixel bounds and has none when empty', () => {
    const layer = layerOn([{ lat: 35.7, lng: 51.4 }, { lat: 35.72, lng: 51.45 }])
    for (const h of layer._houses) expect(layer._pxBounds.contains(L.point(h.x, h.y - 20))).toBe(true)
    layer._houses = []
    layer._project()
    expect(layer._pxBounds).toBeUndefined()
    expect(layer.houseAt(L.point(0, 0))).toBeNull()
  })
})
