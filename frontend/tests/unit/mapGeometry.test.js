import { describe, it, expect } from 'vitest'
import { gridCodeToLatLng, cleanGridInput, formatLatDms, formatLngDms, GRID_MESSAGES } from '@/features/map/lib/utm'
import { parseZoneRing, ringToGeojson, ringsOverlap, conflictingZone } from '@/features/map/lib/zoneGeometry'
import { searchRadius, moveHighlight, resultsOf } from '@/features/map/lib/geocode'
import { drawableAreas, fitForAreas, searchAreaPopupHtml } from '@/features/map/lib/searchAreas'

// Reference positions from PROJ 9.1 (cs2cs +proj=utm +zone=Z +datum=WGS84 +to +proj=longlat
// +datum=WGS84 -f %.9f), an implementation independent of ours (exact transverse Mercator).
const PROJ_TABLE = [
  ['533922395569539', 35.744678055, 51.375170946],
  ['123456123456739', 11.148283324, 47.553381347],
  ['500000000000001', 0, -177],
  ['388000395100039', 35.6965652, 49.762073693],
  ['731000401600040', 36.261317583, 59.57128128],
  ['615000423500038', 38.255673899, 46.314384216],
  ['456000327200039', 29.576989809, 50.545710889],
  ['225000335500040', 30.295562185, 54.140787951],
  ['430000336700040', 30.433068509, 56.27104166],
  ['804000334300039', 30.180504698, 54.156902273],
  ['299000654321060', 58.981120142, 173.502341441],
  ['500000900000031', 81.060880975, 3],
]

describe('grid code', () => {
  it.each(PROJ_TABLE)('%s agrees with PROJ to 1e-7 degrees', (code, lat, lng) => {
    const r = gridCodeToLatLng(code)
    expect(Math.abs(r.lat - lat)).toBeLessThan(1e-7)
    expect(Math.abs(r.lng - lng)).toBeLessThan(1e-7)
  })

  it('reads easting, northing and zone from the first 15 of 23 digits', () => {
    const r = gridCodeToLatLng('123456' + '1234567' + '39' + '00000000')
    expect([r.easting, r.northing, r.zone]).toEqual([123456, 1234567, 39])
  })

  it.each([
    ['12345612345673', GRID_MESSAGES.tooShort],
    ['123456123456761', GRID_MESSAGES.badZone],
    ['123456123456700', GRID_MESSAGES.badZone],
    ['', GRID_MESSAGES.tooShort],
  ])('refuses %s', (code, message) => {
    expect(gridCodeToLatLng(code)).toEqual({ error: message })
  })

  it('keeps only digits, Persian ones included, and at most 23', () => {
    expect(cleanGridInput('53-39 22a')).toBe('533922')
    expect(cleanGridInput('۵۳۳۹۲۲')).toBe('533922')
    expect(cleanGridInput('1'.repeat(30))).toHaveLength(23)
  })

  it('writes degrees, minutes and seconds with the hemisphere', () => {
    expect(formatLatDms(35.744678055)).toBe('35°44′40.84″N')
    expect(formatLngDms(-0.5)).toBe('0°30′0.00″W')
    // Seconds that round to 60 carry into the minutes.
    expect(formatLatDms(10 + 59 / 60 + 59.999 / 3600)).toBe('11°0′0.00″N')
  })
})

const square = (x, y, s = 1) => [
  [x, y],
  [x + s, y],
  [x + s, y + s],
  [x, y + s],
  [x, y],
]
const zone = (id, ring, name = `z${id}`) => ({ id, name, geojson: JSON.stringify({ type: 'Polygon', coordinates: [ring] }) })

describe('zone geometry', () => {
  it.each([
    ['touching along an edge', square(0, 0), square(1, 0), false],
    ['touching at a corner', square(0, 0), square(1, 1), false],
    ['far apart', square(0, 0), square(5, 5), false],
    ['a vertex inside the other', square(0, 0), square(0.5, 0.5), true],
    ['containing the other completely', square(0, 0, 10), square(2, 2), true],
    ['contained completely', square(2, 2), square(0, 0, 10), true],
    [
      'crossing without a vertex inside (a plus sign)',
      [[0, 1], [3, 1], [3, 2], [0, 2], [0, 1]],
      [[1, 0], [2, 0], [2, 3], [1, 3], [1, 0]],
      true,
    ],
  ])('%s', (_, a, b, overlap) => {
    expect(ringsOverlap(a, b)).toBe(overlap)
    expect(ringsOverlap(b, a)).toBe(overlap)
  })

  it.each([
    ['not JSON', '{'],
    ['not a polygon', JSON.stringify({ type: 'Point', coordinates: [1, 2] })],
    ['too few positions', JSON.stringify({ type: 'Polygon', coordinates: [[[0, 0], [1, 0], [0, 0]]] })],
    ['no rings', JSON.stringify({ type: 'Polygon', coordinates: [] })],
  ])('a stored text that is %s has no geometry', (_, text) => {
    expect(parseZoneRing(text)).toBeNull()
  })

  it('stores a drawn ring as [lng, lat] vertices closed by the first', () => {
    const text = ringToGeojson([
      { lat: 35, lng: 51 },
      { lat: 35, lng: 52 },
      { lat: 36, lng: 52 },
    ])
    expect(JSON.parse(text)).toEqual({ type: 'Polygon', coordinates: [[[51, 35], [52, 35], [52, 36], [51, 35]]] })
  })

  it('finds the first conflicting zone, never the one being reshaped', () => {
    const zones = [zone(1, square(0, 0)), zone(2, square(5, 5)), zone(3, square(0.5, 0.5))]
    expect(conflictingZone(square(0.2, 0.2), zones).id).toBe(1)
    expect(conflictingZone(square(0.2, 0.2), zones, 1).id).toBe(3)
    expect(conflictingZone(square(5.5, 5.5), zones, 2)).toBeNull()
    expect(conflictingZone(square(20, 20), [...zones, { id: 9, geojson: 'bad' }])).toBeNull()
  })
})

describe('place search', () => {
  it.each([
    ['a city view', { south: 35.6, north: 35.8, west: 51.2, east: 51.6 }, 21232],
    ['a street view clamps to 5 km', { south: 35.7, north: 35.71, west: 51.4, east: 51.41 }, 5000],
    ['a country view clamps to 200 km', { south: 25, north: 40, west: 44, east: 63 }, 200000],
  ])('radius for %s', (_, bounds, radius) => {
    expect(searchRadius(bounds)).toBe(radius)
  })

  it('moves the highlight cyclically', () => {
    expect(moveHighlight(-1, 3, 1)).toBe(0)
    expect(moveHighlight(-1, 3, -1)).toBe(2)
    expect(moveHighlight(2, 3, 1)).toBe(0)
    expect(moveHighlight(0, 3, -1)).toBe(2)
    expect(moveHighlight(0, 0, 1)).toBe(-1)
  })

  it('reads the results of an answer', () => {
    expect(resultsOf({ count: 1, results: [{ id: 1 }] })).toEqual([{ id: 1 }])
    expect(resultsOf(null)).toEqual([])
    expect(resultsOf({ error: 'x' })).toEqual([])
  })
})

describe('search areas', () => {
  it('skips areas without a usable position and gives the others a radius', () => {
    const list = drawableAreas([
      { lat: 0, lng: 0 },
      { lat: 'x', lng: 51 },
      { lat: null, lng: 51 },
      { lat: 35.7, lng: 51.4, radius: 0 },
      { lat: '35.8', lng: '51.5', radius: 900 },
    ])
    expect(list.map((a) => [a.lat, a.lng, a.radius])).toEqual([
      [35.7, 51.4, 500],
      [35.8, 51.5, 900],
    ])
  })

  it.each([
    [2500, 15],
    [2000, 15],
    [900, 16],
    [800, 16],
    [799, 17],
  ])('one area of radius %i m is shown at zoom %i', (radius, zoom) => {
    expect(fitForAreas([{ lat: 35.7, lng: 51.4, radius }])).toEqual({ center: [35.7, 51.4], zoom })
  })

  it('several areas: padded bounds of the centres, extended by the largest radius', () => {
    const view = fitForAreas([
      { lat: 35.7, lng: 51.4, radius: 11132 },
      { lat: 35.8, lng: 51.6, radius: 500 },
    ])
    const [[s, w], [n, e]] = view.bounds
    expect(s).toBeCloseTo(35.6, 6) // 35.7 − 0.1° (11.132 km), below the padded 35.685
    expect(n).toBeCloseTo(35.815, 6)
    expect(w).toBeCloseTo(51.4 - 0.1 / Math.cos((35.7 * Math.PI) / 180), 6)
    expect(e).toBeCloseTo(51.63, 6)
  })

  it('writes the popup with the rental lines, the note and escaped text', () => {
    const html = searchAreaPopupHtml({ category: '<b>آپارتمان</b>', district: 'ونک', metraj: 90, deal_type: 'rental', prepaid: 200000000, price: 0, radius: 900, url: 'https://x' })
    expect(html).toContain('&lt;b&gt;آپارتمان&lt;/b&gt; · ونک · 90 متر')
    expect(html).toContain('ودیعه: ۲۰۰٬۰۰۰٬۰۰۰')
    expect(html).not.toContain('اجاره:')
    expect(html).toContain('محل تقریبی — شعاع ۹۰۰ متر')
    expect(html).toContain('مشاهده در دیوار')
    expect(searchAreaPopupHtml({ deal_type: 'rental', radius: 500 })).toContain('توافقی')
    const sale = searchAreaPopupHtml({ deal_type: 'sale', price: 0, radius: 500 })
    expect(sale).not.toContain('تومان')
    expect(sale).not.toContain('توافقی')
  })
})
