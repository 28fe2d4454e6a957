// Property markers drawn on the map's canvas instead of one DOM element each: a page with
// 20,000 image markers stutters on every pan, a canvas redraws them in a few milliseconds.
// Each marker is a Leaflet path (so popups, clicks and hit testing work as for any vector),
// drawn by stamping a pre-rendered house of its colour.
import L from 'leaflet'
import houseSvg from '@fortawesome/fontawesome-free/svgs/solid/house.svg?raw'
import { MARKER_SIZE } from './constants'

const HOUSE_PATH = (houseSvg.match(/\sd="([^"]+)"/) || [])[1] || ''
const VIEWBOX = Number((houseSvg.match(/viewBox="0 0 (\d+) \d+"/) || [])[1]) || 512
// The glyph fills the icon's width and stands on the anchor at the bottom of the 25 × 41 box.
const GLYPH = MARKER_SIZE.width
const PAD = 1 // room for the 1 px outline on each side
const sprites = new Map()

function spriteFor(color, ratio) {
  const key = `${color}@${ratio}`
  let sprite = sprites.get(key)
  if (sprite) return sprite
  const size = GLYPH + 2 * PAD
  sprite = document.createElement('canvas')
  sprite.width = Math.ceil(size * ratio)
  sprite.height = Math.ceil(size * ratio)
  const ctx = sprite.getContext('2d')
  if (ctx && typeof Path2D !== 'undefined') {
    const path = new Path2D(HOUSE_PATH)
    const stamp = (dx, dy, fill) => {
      ctx.setTransform(1, 0, 0, 1, 0, 0)
      ctx.scale(ratio, ratio)
      ctx.translate(PAD + dx, PAD + dy)
      ctx.scale(GLYPH / VIEWBOX, GLYPH / VIEWBOX)
      ctx.fillStyle = fill
      ctx.fill(path)
    }
    // A thin outline from four 1 px offsets, the upper one white, then the house itself.
    stamp(1, 0, '#000')
    stamp(-1, 0, '#000')
    stamp(0, 1, '#000')
    stamp(0, -1, '#fff')
    stamp(0, 0, color)
  }
  sprites.set(key, sprite)
  return sprite
}

// A canvas renderer that also knows how to draw houses.
export const HouseCanvas = L.Canvas.extend({
  _drawHouse(layer) {
    if (!this._drawing || layer._empty()) return
    const p = layer._point
    const ratio = window.devicePixelRatio || 1
    const size = GLYPH + 2 * PAD
    const x = Math.round(p.x - MARKER_SIZE.anchorX) - PAD
    const y = Math.round(p.y - GLYPH) - PAD
    this._ctx.drawImage(spriteFor(layer.options.fillColor, ratio), x, y, size, size)
  },
})

export const HouseMarker = L.CircleMarker.extend({
  options: {
    radius: GLYPH,
    stroke: false,
    interactive: true,
    // A click on a house is the house's, not the map's: no map click, no double-click zoom,
    // no map context menu underneath.
    bubblingMouseEvents: false,
    // Houses are never edited with the drawing tools; skipping them spares 20,000 editor objects.
    pmIgnore: true,
  },

  _updateBounds() {
    const p = this._point
    this._pxBounds = L.bounds(
      L.point(p.x - MARKER_SIZE.anchorX - PAD, p.y - GLYPH - PAD),
      L.point(p.x - MARKER_SIZE.anchorX + GLYPH + PAD, p.y + PAD),
    )
  },

  _updatePath() {
    this._renderer._drawHouse(this)
  },

  _containsPoint(p) {
    const b = this._pxBounds
    return !!b && p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y
  },
})

// The property markers of the map, replaced as a whole after each load. Markers that stay in
// view keep their layer, so a small pan touches only the few that came in or went out.
export class PropertyMarkers {
  constructor(group) {
    this.group = group
    this.byKey = new Map()
  }

  setMarkers(prepared) {
    const wanted = new Map()
    for (const m of prepared) wanted.set(m.key, m)
    for (const [key, layer] of this.byKey) {
      const m = wanted.get(key)
      if (!m || m.color !== layer.options.fillColor || m.type !== layer.marker.type) {
        this.group.removeLayer(layer)
        this.byKey.delete(key)
      }
    }
    for (const [key, m] of wanted) {
      if (this.byKey.has(key)) {
        this.byKey.get(key).marker = m
        continue
      }
      const layer = new HouseMarker([m.lat, m.lng], { fillColor: m.color, fillOpacity: 1 })
      layer.marker = m
      this.byKey.set(key, layer)
      this.group.addLayer(layer)
    }
  }

  clear() {
    this.group.clearLayers()
    this.byKey.clear()
  }

  get count() {
    return this.byKey.size
  }
}
