// Marker loading rules that do not depend on the map library: the bounds query, which markers
// are drawn in which colour, the latest-answer-wins rule and the property cache.
import { markerColor, propertyKey } from './propertyText'
import { UNAVAILABLE_COLOR } from './constants'

const six = (v) => Number(v).toFixed(6)

export function markerQuery(bounds) {
  return {
    min_lat: six(bounds.south),
    max_lat: six(bounds.north),
    min_lng: six(bounds.west),
    max_lng: six(bounds.east),
  }
}

// The markers to draw, with their colour; unavailable ones only when asked for.
export function prepareMarkers(list, types, showUnavailable) {
  const out = []
  if (!Array.isArray(list)) return out
  for (const m of list) {
    if (!m) continue
    const lat = Number(m.lat)
    const lng = Number(m.lng)
    if (!Number.isFinite(lat) || !Number.isFinite(lng)) continue
    const status = String(m.status || 'available').toLowerCase()
    if (status !== 'available' && !showUnavailable) continue
    out.push({
      key: propertyKey(m.lat, m.lng),
      lat,
      lng,
      type: m.type,
      status,
      color: markerColor(types, { type: m.type, status }, UNAVAILABLE_COLOR),
    })
  }
  return out
}

// Overlapping look-ups: each takes a number, and only the answer of the newest counts.
export class LatestOnly {
  constructor() {
    this.seq = 0
  }
  next() {
    this.seq += 1
    return this.seq
  }
  isLatest(n) {
    return n === this.seq
  }
}

// One request per property until the next marker reload; a failed request is forgotten so that
// the next popup can try again.
export class PropertyCache {
  constructor(fetcher) {
    this.fetcher = fetcher
    this.entries = new Map()
  }
  get(lat, lng) {
    const key = propertyKey(lat, lng)
    let p = this.entries.get(key)
    if (!p) {
      p = Promise.resolve()
        .then(() => this.fetcher(lat, lng))
        .catch((err) => {
          if (this.entries.get(key) === p) this.entries.delete(key)
          throw err
        })
      this.entries.set(key, p)
    }
    return p
  }
  clear() {
    this.entries.clear()
  }
  get size() {
    return this.entries.size
  }
}
