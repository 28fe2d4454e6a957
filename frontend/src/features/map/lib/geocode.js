// Place search around the visible map.
const M_PER_DEG = 111320

// Half the diagonal of the visible bounds in metres, clamped to 5 … 200 km.
export function searchRadius(bounds) {
  const midLat = ((bounds.north + bounds.south) / 2) * (Math.PI / 180)
  const h = (bounds.north - bounds.south) * M_PER_DEG
  const w = (bounds.east - bounds.west) * M_PER_DEG * Math.cos(midLat)
  const r = Math.sqrt(h * h + w * w) / 2
  return Math.round(Math.min(200000, Math.max(5000, Number.isFinite(r) ? r : 5000)))
}

export function searchQuery(text, center, bounds) {
  return { q: text, lat: center.lat.toFixed(6), lng: center.lng.toFixed(6), radius: searchRadius(bounds) }
}

export function reverseQuery(lat, lng, radius) {
  return { lat: Number(lat).toFixed(6), lng: Number(lng).toFixed(6), radius }
}

// The result list of an answer: `results` of {count, results}, or nothing usable.
export function resultsOf(body) {
  if (body && Array.isArray(body.results)) return body.results
  if (Array.isArray(body)) return body
  return []
}

// Down/Up cycle through the results; -1 means none highlighted.
export function moveHighlight(current, count, step) {
  if (count <= 0) return -1
  if (current < 0) return step > 0 ? 0 : count - 1
  return (current + step + count) % count
}
