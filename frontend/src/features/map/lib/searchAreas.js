// Approximate places of external search results, drawn as translucent circles.
import { formatMoney, formatWhole } from '@/utils/format'
import { escapeHtml } from './propertyText'
import { SEARCH_AREA_DEFAULT_RADIUS } from './constants'

const M_PER_DEG = 111320

export function drawableAreas(areas) {
  const out = []
  for (const a of Array.isArray(areas) ? areas : []) {
    if (!a) continue
    const lat = Number(a.lat)
    const lng = Number(a.lng)
    if (a.lat === null || a.lng === null || a.lat === '' || a.lng === '') continue
    if (!Number.isFinite(lat) || !Number.isFinite(lng) || (lat === 0 && lng === 0)) continue
    const r = Number(a.radius)
    out.push({ ...a, lat, lng, radius: Number.isFinite(r) && r > 0 ? r : SEARCH_AREA_DEFAULT_RADIUS })
  }
  return out
}

const present = (v) => v !== null && v !== undefined && String(v).trim() !== ''

function amount(v) {
  const n = Number(v)
  return Number.isFinite(n) && n > 0 ? n : null
}

export function searchAreaPopupHtml(area) {
  const head = []
  if (present(area.category)) head.push(escapeHtml(area.category))
  if (present(area.district)) head.push(escapeHtml(area.district))
  if (present(area.metraj) && Number(area.metraj) !== 0) head.push(`${escapeHtml(area.metraj)} متر`)
  const lines = []
  if (head.length) lines.push(`<div class="map-area-popup__head"><b>${head.join(' · ')}</b></div>`)
  if (area.deal_type === 'rental') {
    const deposit = amount(area.prepaid)
    const rent = amount(area.price)
    if (deposit !== null) lines.push(`<div>ودیعه: ${escapeHtml(formatMoney(deposit))}</div>`)
    if (rent !== null) lines.push(`<div>اجاره: ${escapeHtml(formatMoney(rent))}</div>`)
    if (deposit === null && rent === null) lines.push('<div>توافقی</div>')
  } else {
    const price = amount(area.price)
    if (price !== null) lines.push(`<div>${escapeHtml(formatMoney(price))} تومان</div>`)
  }
  lines.push(`<div class="map-area-popup__note">محل تقریبی — شعاع ${escapeHtml(formatWhole(area.radius))} متر</div>`)
  if (area.url) lines.push('<div><a href="#" class="map-area-popup__link" data-action="open-url">مشاهده در دیوار</a></div>')
  return `<div class="map-area-popup" dir="rtl">${lines.join('')}</div>`
}

// Where to look after drawing: one area by its size, several by the bounds of all centres.
export function fitForAreas(areas) {
  if (!areas.length) return null
  const maxRadius = Math.max(...areas.map((a) => a.radius))
  if (areas.length === 1) {
    const zoom = maxRadius >= 2000 ? 15 : maxRadius >= 800 ? 16 : 17
    return { center: [areas[0].lat, areas[0].lng], zoom }
  }
  let south = Infinity
  let north = -Infinity
  let west = Infinity
  let east = -Infinity
  for (const a of areas) {
    south = Math.min(south, a.lat)
    north = Math.max(north, a.lat)
    west = Math.min(west, a.lng)
    east = Math.max(east, a.lng)
  }
  // Padded by 15 % on every side.
  const dLat = (north - south) * 0.15
  const dLng = (east - west) * 0.15
  south -= dLat
  north += dLat
  west -= dLng
  east += dLng
  // Extended by the largest radius around the first centre.
  const first = areas[0]
  const rLat = maxRadius / M_PER_DEG
  const rLng = maxRadius / (M_PER_DEG * Math.cos((first.lat * Math.PI) / 180))
  south = Math.min(south, first.lat - rLat)
  north = Math.max(north, first.lat + rLat)
  west = Math.min(west, first.lng - rLng)
  east = Math.max(east, first.lng + rLng)
  return { bounds: [[south, west], [north, east]] }
}
