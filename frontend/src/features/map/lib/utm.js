// The land-registry grid code: 6 digits of UTM easting, 7 of northing and 2 of zone, read on the
// WGS 84 ellipsoid in the northern hemisphere (the office's whole country lies there).
import { parseDigits } from '@/utils/format'

const A = 6378137
const ECC = 0.081819190842622
const K0 = 0.9996
const FALSE_EASTING = 500000

export const GRID_MAX_DIGITS = 23
export const GRID_MESSAGES = Object.freeze({
  tooShort: 'کد باید حداقل ۱۵ رقم (X۶ + Y۷ + zone۲) باشد',
  badZone: 'منطقه UTM نامعتبر (۱ تا ۶۰)',
  notFinite: 'تبدیل ناموفق بود',
  failed: 'خطا در تبدیل کد',
})

// What the input keeps of typed text: the digits (Persian and Arabic-Indic ones read as 0–9, as a
// Persian keyboard types them), at most 23.
export function cleanGridInput(text) {
  return parseDigits(String(text ?? ''))
    .replace(/[^0-9]/g, '')
    .slice(0, GRID_MAX_DIGITS)
}

// UTM (northern hemisphere) to latitude/longitude in degrees, by the footpoint-latitude series.
export function utmToLatLng(easting, northing, zone) {
  const e2 = ECC * ECC
  const ep2 = e2 / (1 - e2)
  const x = easting - FALSE_EASTING
  const m = northing / K0
  const mu = m / (A * (1 - e2 / 4 - (3 * e2 * e2) / 64 - (5 * e2 * e2 * e2) / 256))
  const s = Math.sqrt(1 - e2)
  const e1 = (1 - s) / (1 + s)
  const phi1 =
    mu +
    ((3 * e1) / 2 - (27 * e1 ** 3) / 32) * Math.sin(2 * mu) +
    ((21 * e1 ** 2) / 16 - (55 * e1 ** 4) / 32) * Math.sin(4 * mu) +
    ((151 * e1 ** 3) / 96) * Math.sin(6 * mu) +
    ((1097 * e1 ** 4) / 512) * Math.sin(8 * mu)
  const sin1 = Math.sin(phi1)
  const cos1 = Math.cos(phi1)
  const tan1 = Math.tan(phi1)
  const c1 = ep2 * cos1 * cos1
  const t1 = tan1 * tan1
  const w = 1 - e2 * sin1 * sin1
  const n1 = A / Math.sqrt(w)
  const r1 = (A * (1 - e2)) / (w * Math.sqrt(w))
  const d = x / (n1 * K0)
  const lat =
    phi1 -
    ((n1 * tan1) / r1) *
      ((d * d) / 2 -
        ((5 + 3 * t1 + 10 * c1 - 4 * c1 * c1 - 9 * ep2) * d ** 4) / 24 +
        ((61 + 90 * t1 + 298 * c1 + 45 * t1 * t1 - 252 * ep2 - 3 * c1 * c1) * d ** 6) / 720)
  const lon =
    (d - ((1 + 2 * t1 + c1) * d ** 3) / 6 + ((5 - 2 * c1 + 28 * t1 - 3 * c1 * c1 + 8 * ep2 + 24 * t1 * t1) * d ** 5) / 120) / cos1
  const centralMeridian = (zone - 1) * 6 - 180 + 3
  return { lat: (lat * 180) / Math.PI, lng: centralMeridian + (lon * 180) / Math.PI }
}

// A grid code to a position: {lat, lng} or {error} with the message to show.
export function gridCodeToLatLng(code) {
  try {
    const digits = cleanGridInput(code)
    if (digits.length < 15) return { error: GRID_MESSAGES.tooShort }
    const easting = parseInt(digits.slice(0, 6), 10)
    const northing = parseInt(digits.slice(6, 13), 10)
    const zone = parseInt(digits.slice(13, 15), 10)
    if (!(zone >= 1 && zone <= 60)) return { error: GRID_MESSAGES.badZone }
    const { lat, lng } = utmToLatLng(easting, northing, zone)
    if (!Number.isFinite(lat) || !Number.isFinite(lng)) return { error: GRID_MESSAGES.notFinite }
    return { lat, lng, easting, northing, zone }
  } catch {
    return { error: GRID_MESSAGES.failed }
  }
}

// 35.6892 → 35°41′21.12″N; seconds with two decimals, carried into minutes when they round to 60.
export function formatDms(value, positive, negative) {
  const hemi = value < 0 ? negative : positive
  const total = Math.round(Math.abs(value) * 360000) // hundredths of a second
  const deg = Math.floor(total / 360000)
  const min = Math.floor((total % 360000) / 6000)
  const sec = (total % 6000) / 100
  return `${deg}°${min}′${sec.toFixed(2)}″${hemi}`
}

export const formatLatDms = (lat) => formatDms(lat, 'N', 'S')
export const formatLngDms = (lng) => formatDms(lng, 'E', 'W')
