// Number formatting in the Persian locale: Persian digits and the Persian thousands separator.
const wholeFmt = new Intl.NumberFormat('fa-IR', { maximumFractionDigits: 0 })
const decimalFmt = new Intl.NumberFormat('fa-IR', { maximumFractionDigits: 2 })
const fixedFmts = new Map()

function isBlank(v) {
  return v === null || v === undefined || (typeof v === 'string' && v.trim() === '')
}

function toNumber(v) {
  if (typeof v === 'number') return v
  if (typeof v === 'string') return Number(parseDigits(v).trim())
  return NaN
}

// Persian and Arabic-Indic digits become ASCII digits; grouping commas are dropped.
export function parseDigits(text) {
  return String(text ?? '')
    .replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
    .replace(/[٠-٩]/g, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(/,/g, '')
}

export function formatMoney(v) {
  if (isBlank(v)) return '—'
  const n = toNumber(v)
  if (!Number.isFinite(n)) return '—'
  return wholeFmt.format(Math.round(n))
}

export function formatDecimal(v) {
  if (isBlank(v)) return ''
  const n = toNumber(v)
  if (!Number.isFinite(n)) return ''
  return decimalFmt.format(n)
}

export function formatWhole(v) {
  if (isBlank(v)) return ''
  const n = toNumber(v)
  if (!Number.isFinite(n)) return ''
  return wholeFmt.format(Math.round(n))
}

export function formatFixed(v, digits = 2) {
  if (isBlank(v)) return ''
  const n = toNumber(v)
  if (!Number.isFinite(n)) return ''
  let fmt = fixedFmts.get(digits)
  if (!fmt) {
    fmt = new Intl.NumberFormat('fa-IR', {
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
      useGrouping: false,
    })
    fixedFmts.set(digits, fmt)
  }
  return fmt.format(n)
}

// Digits only, no grouping (counts, percentages in running text).
export function toPersianDigits(v) {
  return String(v ?? '').replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d])
}
