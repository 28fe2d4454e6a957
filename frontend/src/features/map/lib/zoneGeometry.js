// Zone shapes: a GeoJSON Polygon with one ring of [lng, lat] positions, closed by repeating the
// first one. Two zones may never overlap; touching along an edge or at a corner is allowed.

// The ring of a stored geometry text, or null when it is not a usable polygon.
export function parseZoneRing(text) {
  let g
  try {
    g = typeof text === 'string' ? JSON.parse(text) : text
  } catch {
    return null
  }
  if (!g || g.type !== 'Polygon' || !Array.isArray(g.coordinates)) return null
  const ring = g.coordinates[0]
  if (!Array.isArray(ring) || ring.length < 4) return null
  const pts = []
  for (const p of ring) {
    if (!Array.isArray(p) || p.length < 2) return null
    const lng = Number(p[0])
    const lat = Number(p[1])
    if (!Number.isFinite(lng) || !Number.isFinite(lat)) return null
    pts.push([lng, lat])
  }
  return pts
}

// A drawn polygon's outer ring ([{lat, lng}]) as the stored text: vertices, then the first again.
export function ringToGeojson(latlngs) {
  const ring = latlngs.map((p) => [p.lng, p.lat])
  if (ring.length) ring.push([...ring[0]])
  return JSON.stringify({ type: 'Polygon', coordinates: [ring] })
}

// The ring without its closing position, when it has at least three distinct corners.
function openRing(ring) {
  if (!ring) return null
  let pts = ring
  const a = pts[0]
  const b = pts[pts.length - 1]
  if (pts.length > 1 && a[0] === b[0] && a[1] === b[1]) pts = pts.slice(0, -1)
  return pts.length >= 3 ? pts : null
}

function bbox(pts) {
  let minX = Infinity
  let minY = Infinity
  let maxX = -Infinity
  let maxY = -Infinity
  for (const [x, y] of pts) {
    if (x < minX) minX = x
    if (y < minY) minY = y
    if (x > maxX) maxX = x
    if (y > maxY) maxY = y
  }
  return { minX, minY, maxX, maxY }
}

const orient = (a, b, c) => (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])

// Proper crossing only: each segment's ends lie strictly on both sides of the other.
function segmentsCross(p1, p2, q1, q2) {
  const d1 = orient(q1, q2, p1)
  const d2 = orient(q1, q2, p2)
  const d3 = orient(p1, p2, q1)
  const d4 = orient(p1, p2, q2)
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))
}

// Even-odd ray casting.
export function pointInRing(pt, ring) {
  let inside = false
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [xi, yi] = ring[i]
    const [xj, yj] = ring[j]
    if (yi > pt[1] !== yj > pt[1] && pt[0] < ((xj - xi) * (pt[1] - yi)) / (yj - yi) + xi) inside = !inside
  }
  return inside
}

export function ringsOverlap(ringA, ringB) {
  const a = openRing(ringA)
  const b = openRing(ringB)
  if (!a || !b) return false
  const ba = bbox(a)
  const bb = bbox(b)
  if (ba.maxX < bb.minX || bb.maxX < ba.minX || ba.maxY < bb.minY || bb.maxY < ba.minY) return false
  for (let i = 0; i < a.length; i++) {
    const a1 = a[i]
    const a2 = a[(i + 1) % a.length]
    for (let j = 0; j < b.length; j++) {
      if (segmentsCross(a1, a2, b[j], b[(j + 1) % b.length])) return true
    }
  }
  return pointInRing(a[0], b) || pointInRing(b[0], a)
}

// The first other zone that a ring overlaps (the zone being reshaped is not "other").
export function conflictingZone(ring, zones, exceptId = null) {
  for (const z of zones || []) {
    if (exceptId !== null && z.id === exceptId) continue
    const other = parseZoneRing(z.geojson)
    if (other && ringsOverlap(ring, other)) return z
  }
  return null
}

export function latLngsToRing(latlngs) {
  return latlngs.map((p) => [p.lng, p.lat])
}
