import { formatMoney } from '@/utils/format'
import { currentJalaliYear } from '@/utils/dates'

export const TYPE_LABELS = Object.freeze({ income: 'درآمد', expense: 'هزینه' })

export function typeLabel(type) {
  return TYPE_LABELS[type] || type || '—'
}

// A deal is a rental when it says so in either language; everything else reads as a sale.
export function isRentalDeal(value) {
  const t = String(value ?? '').trim().toLowerCase()
  return t === 'rental' || t === 'اجاره'
}

export function dealTypeText(value) {
  return isRentalDeal(value) ? 'اجاره' : 'فروش'
}

export const INVOICE_STATUSES = Object.freeze([
  { value: 'draft', label: 'پیش‌نویس' },
  { value: 'issued', label: 'صادر شده' },
  { value: 'paid', label: 'پرداخت شده' },
  { value: 'overdue', label: 'سررسید گذشته' },
  { value: 'cancelled', label: 'لغو شده' },
])

export const COMMISSION_STATUSES = Object.freeze([
  { value: 'pending', label: 'در انتظار' },
  { value: 'approved', label: 'تأیید شده' },
  { value: 'paid', label: 'پرداخت شده' },
])

export const ADVANCE_STATUSES = Object.freeze([
  { value: 'pending', label: 'در انتظار' },
  { value: 'approved', label: 'تأیید شده' },
  { value: 'paid', label: 'پرداخت شده' },
  { value: 'deducted', label: 'کسرده شده' },
])

export function statusLabel(list, value) {
  const s = list.find((x) => x.value === value)
  return s ? s.label : value || '—'
}

// Badge colour per status value; unknown values stay neutral.
const TONES = {
  income: 'success',
  expense: 'danger',
  draft: 'neutral',
  issued: 'info',
  paid: 'success',
  overdue: 'danger',
  cancelled: 'neutral',
  pending: 'warning',
  approved: 'info',
  deducted: 'neutral',
  active: 'success',
  inactive: 'neutral',
}

export function toneOf(value) {
  return TONES[value] || 'neutral'
}

export function agentName(agent) {
  if (!agent) return ''
  return `${agent.first_name || ''} ${agent.last_name || ''}`.trim()
}

export function isActiveAccount(account) {
  return !!account && (account.is_active === 1 || account.is_active === true)
}

export function accountOption(account) {
  return `${account.name} (${formatMoney(account.current_balance)})`
}

// The current Jalali year with the two before and after it, ascending.
export function yearChoices(current = currentJalaliYear()) {
  return [current - 2, current - 1, current, current + 1, current + 2]
}

export const MONTH_CHOICES = Object.freeze([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12])

// Whole numbers for ids the server expects as integers; anything unreadable is 0.
export function toInt(v) {
  const n = parseInt(v, 10)
  return Number.isFinite(n) ? n : 0
}

export function toNum(v) {
  const n = typeof v === 'number' ? v : Number(v)
  return Number.isFinite(n) ? n : 0
}

// Share of an amount at a percentage, in whole money units.
export function percentOf(amount, percentage) {
  return Math.round((toNum(amount) * toNum(percentage)) / 100)
}
