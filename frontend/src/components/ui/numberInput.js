import { parseDigits, formatWhole, formatFixed } from '@/utils/format'

// Characters a number field keeps: the three kinds of digits, the decimal point, commas and the sign.
export function sanitizeNumberText(text) {
  return String(text ?? '').replace(/[^0-9۰-۹٠-٩.,-]/g, '')
}

// Parsed value of the typed text: a number, '' for empty, or undefined when it is not a number.
export function parseNumberText(text) {
  const t = parseDigits(text).trim()
  if (t === '') return ''
  if (!/^-?(\d+\.?\d*|\.\d+)$/.test(t)) return undefined
  const n = Number(t)
  return Number.isFinite(n) ? n : undefined
}

export function displayNumber(value, format, decimals = 2) {
  if (value === null || value === undefined || value === '') return ''
  const n = typeof value === 'number' ? value : Number(parseDigits(value))
  if (!Number.isFinite(n)) return String(value)
  if (format === 'percentage' || format === 'decimal') return formatFixed(n, decimals)
  return formatWhole(n)
}

const ALWAYS = new Set(['Backspace', 'Delete', 'Tab', 'Escape', 'Enter', 'Home', 'End', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'])

// Whether a key press may change a number field holding `text` with the caret at `caret`.
export function numberKeyAllowed(e, text, caret) {
  if ((e.ctrlKey || e.metaKey) && ['a', 'c', 'v', 'x'].includes(String(e.key).toLowerCase())) return true
  if (ALWAYS.has(e.key)) return true
  const k = e.key
  if (/^[0-9۰-۹٠-٩]$/.test(k)) return true
  if (k === '.' || k === ',') return !String(text).includes('.')
  if (k === '-') return String(text) === '' && caret === 0
  return false
}
