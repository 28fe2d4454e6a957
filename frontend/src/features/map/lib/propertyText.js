// Texts shown for a property on the map: popup, price line, search-area popups.
import { formatMoney } from '@/utils/format'

export function escapeHtml(value) {
  return String(value ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;')
}

const positive = (v) => Number(v) > 0

export function typeById(types, id) {
  return (types || []).find((t) => Number(t.Id) === Number(id)) || null
}

// The type's name, else the raw id (a type deleted since the property was saved).
export function typeName(types, id) {
  const t = typeById(types, id)
  return t && t.Name ? t.Name : String(id ?? '')
}

export function isRental(property) {
  return String(property?.DealType || '').toLowerCase() === 'rental'
}

export function priceText(property) {
  if (isRental(property)) {
    const parts = []
    if (positive(property.PrepaidPrice)) parts.push(`پیش‌پرداخت ${formatMoney(property.PrepaidPrice)}`)
    if (positive(property.MonthlyRent)) parts.push(`اجاره ماهانه ${formatMoney(property.MonthlyRent)}`)
    return parts.length ? parts.join(' | ') : 'توافقی'
  }
  return positive(property?.Price) ? `${formatMoney(property.Price)} تومان` : 'توافقی'
}

export function areaText(metraj) {
  if (metraj === null || metraj === undefined || String(metraj).trim() === '') return '—'
  return `${String(metraj).trim()} م²`
}

export function loadingPopupHtml(title) {
  return `<div class="map-popup" dir="rtl"><div class="map-popup__title">${escapeHtml(title)}</div><div class="map-popup__muted">در حال بارگذاری…</div></div>`
}

export function propertyPopupHtml(title, property, { planVisit = false } = {}) {
  const address = property.Address && String(property.Address).trim() ? property.Address : 'بدون آدرس'
  return (
    `<div class="map-popup" dir="rtl">` +
    `<div class="map-popup__title">${escapeHtml(title)}</div>` +
    `<div>📍 ${escapeHtml(address)}</div>` +
    `<div>📐 متراژ: ${escapeHtml(areaText(property.Metraj))}</div>` +
    `<div>💰 ${escapeHtml(priceText(property))}</div>` +
    (planVisit ? `<div><a href="#" class="map-popup__action" data-action="plan-visit">ثبت بازدید</a></div>` : '') +
    `</div>`
  )
}

// Colour of a marker: its type's colour while available, grey otherwise or when the type is unknown.
export function markerColor(types, marker, unavailableColor) {
  const status = String(marker.status || 'available').toLowerCase()
  const t = typeById(types, marker.type)
  if (status !== 'available' || !t || !t.Icon) return unavailableColor
  return t.Icon
}

export const propertyKey = (lat, lng) => `${lat}_${lng}`
