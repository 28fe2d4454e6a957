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

// A canvas renderer that also knows how to draw a layer of houses.
export const HouseCanvas = L.Canvas.extend({
  _drawHouses(layer) {
    if (!this._drawing) return
    const ctx = this._ctx
    const ratio = window.devicePixelRatio || 1
    const size = GLYPH + 2 * PAD
    const clip = this._redrawBounds || this._bounds
    const minX = clip.min.x - size
    const maxX = clip.max.x + size
    const minY = clip.min.y
    const maxY = clip.max.y + size
    let color = null
    let sprite = null
    for (const h of layer._houses) {
      const x = h.x
      const y = h.y
      if (x < minX || x > maxX || y < minY || y > maxY) continue
      if (h.color !== color) {
        color = h.color
        sprite = spriteFor(color, ratio)
      }
      ctx.drawImage(sprite, Math.round(x - MARKER_SIZE.anchorX) - PAD, Math.round(y - GLYPH) - PAD, size, size)
    }
  },
})

const CELL = 32
const MAX_LAT = 85.0511287798

// Sets h.x, h.y to the layer point of h.lat, h.lng, as map.latLngToLayerPoint would (rounded
// Web Mercator pixels less the pixel origin), without allocating two objects per house.
function fastProjector(map) {
  if (map.options.crs !== L.CRS.EPSG3857) {
    return (h) => {
      const p = map.latLngToLayerPoint([h.lat, h.lng])
      h.x = p.x
      h.y = p.y
    }
  }
  const scale = 256 * Math.pow(2, map.getZoom())
  const origin = map.getPixelOrigin()
  const d = Math.PI / 180
  return (h) => {
    const lat = Math.max(Math.min(MAX_LAT, h.lat), -MAX_LAT)
    const s = Math.sin(lat * d)
    h.x = Math.round(scale * (0.5 + h.lng / 360)) - origin.x
    h.y = Math.round(scale * (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI))) - origin.y
  }
}

// Every property house in one vector layer. One layer instead of 20,000 keeps adding, removing
// and re-projecting them to plain loops over an array; clicks find their house through a grid
// of 32-pixel cells. The house under the pointer is `hit` while its event is handled.
export const HouseLayer = L.Path.extend({
  options: {
    stroke: false,
    interactive: true,
    // A click on a house is the house's, not the map's: no map click, no double-click zoom,
    // no map context menu underneath.
    bubblingMouseEvents: false,
    // Houses are never edited with the drawing tools.
    pmIgnore: true,
  },

  initialize(options) {
    L.setOptions(this, options)
    this._houses = []
    this._index = null
    this.hit = null
  },

  setHouses(houses) {
    this._houses = houses
    this.hit = null
    if (!this._map) return
    // Redraw where the old houses were and where the new ones are.
    const old = this._pxBounds
    this._project()
    const now = this._pxBounds
    const area = old && now ? L.bounds([old.min, old.max, now.min, now.max]) : old || now
    if (!area) return
    this._pxBounds = area
    this._renderer._requestRedraw(this)
    this._pxBounds = now
  },

  houseCount() {
    return this._houses.length
  },

  _project() {
    const map = this._map
    const project = fastProjector(map)
    let minX = Infinity
    let minY = Infinity
    let maxX = -Infinity
    let maxY = -Infinity
    for (const h of this._houses) {
      project(h)
      if (h.x < minX) minX = h.x
      if (h.x > maxX) maxX = h.x
      if (h.y < minY) minY = h.y
      if (h.y > maxY) maxY = h.y
    }
    this._index = null
    this._pxBounds = this._houses.length
      ? L.bounds(L.point(minX - MARKER_SIZE.anchorX - PAD, minY - GLYPH - PAD), L.point(maxX + GLYPH, maxY + PAD))
      : undefined
  },

  _update() {
    if (this._map) this._updatePath()
  },

  _updatePath() {
    this._renderer._drawHouses(this)
  },

  _buildIndex() {
    const index = new Map()
    this._houses.forEach((h, i) => {
      const key = `${Math.floor(h.x / CELL)},${Math.floor(h.y / CELL)}`
      const cell = index.get(key)
      if (cell) cell.push(i)
      else index.set(key, [i])
    })
    this._index = index
  },

  // The top-most (last drawn) house whose glyph covers the point.
  houseAt(p) {
    if (!this._index) this._buildIndex()
    let best = -1
    const x0 = Math.floor((p.x - GLYPH) / CELL)
    const x1 = Math.floor((p.x + GLYPH) / CELL)
    const y0 = Math.floor((p.y - PAD) / CELL)
    const y1 = Math.floor((p.y + GLYPH + PAD) / CELL)
    for (let cx = x0; cx <= x1; cx++) {
      for (let cy = y0; cy <= y1; cy++) {
        const cell = this._index.get(`${cx},${cy}`)
        if (!cell) continue
        for (const i of cell) {
          if (i <= best) continue
          const h = this._houses[i]
          const left = h.x - MARKER_SIZE.anchorX - PAD
          if (p.x >= left && p.x <= left + GLYPH + 2 * PAD && p.y >= h.y - GLYPH - PAD && p.y <= h.y + PAD) best = i
        }
      }
    }
    return best >= 0 ? this._houses[best] : null
  },

  _containsPoint(p) {
    this.hit = this.houseAt(p)
    return !!this.hit
  },
})
