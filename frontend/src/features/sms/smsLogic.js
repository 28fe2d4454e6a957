// Rules of the SMS tab that need no screen: the events, the recipient parser, the credit mark,
// the outcome of a send, the listing picker's labels and the log's labels and query.
import { formatMoney } from '@/utils/format'
import { normalizePersian } from '@/utils/persian'

export const EVENTS = Object.freeze([
  { key: 'customer_welcome', title: 'خوش‌آمدگویی مشتری جدید', icon: '👋' },
  { key: 'property_match', title: 'معرفی ملک به مشتری (تطبیق)', icon: '🏠' },
  { key: 'contract_expiry', title: 'یادآوری انقضای قرارداد', icon: '📅' },
  { key: 'invoice_reminder', title: 'یادآوری فاکتور / پرداخت', icon: '🧾' },
  { key: 'visit_reminder', title: 'یادآوری بازدید (یک روز قبل)', icon: '🗓️' },
])

export const PLACEHOLDERS = Object.freeze([
  ['{{name}}', 'نام و نام خانوادگی مشتری'],
  ['{{office}}', 'نام دفتر املاک شما'],
  ['{{address}}', 'آدرس ملک'],
  ['{{type}}', 'نوع ملک (آپارتمان، ویلا و…)'],
  ['{{deal_type}}', 'نوع معامله (فروش یا اجاره)'],
  ['{{price}}', 'قیمت ملک؛ برای اجاره: رهن + اجارهٔ ماهانه'],
  ['{{metraj}}', 'متراژ زیربنای ملک'],
  ['{{phone}}', 'شماره تماس ثبت‌شده روی ملک'],
  ['{{end_date}}', 'تاریخ پایان قرارداد اجاره'],
  ['{{invoice_number}}', 'شماره فاکتور'],
  ['{{amount}}', 'مبلغ کل فاکتور'],
  ['{{remaining}}', 'ماندهٔ تسویه‌نشدهٔ فاکتور'],
  ['{{due_date}}', 'تاریخ سررسید فاکتور'],
  ['{{date}}', 'تاریخ بازدید'],
  ['{{time}}', 'ساعت بازدید'],
  ['{{agent}}', 'نام مشاور همراه بازدید'],
])

const TRIGGER_LABELS = { manual: 'ارسال دستی', test: 'آزمایشی' }
for (const e of EVENTS) TRIGGER_LABELS[e.key] = e.title

export const triggerLabel = (t) => TRIGGER_LABELS[t] || t || ''
export const statusLabel = (s) => (s === 'sent' ? 'ارسال شد' : s === 'pending' ? 'در انتظار' : 'ناموفق')

// Numbers typed by hand: split at Latin commas, Persian commas and line breaks; each part trimmed,
// empty parts dropped, repeats removed keeping the first.
export function parseRecipients(text) {
  const seen = new Set()
  const out = []
  for (const part of String(text ?? '').split(/[,،\r\n]/)) {
    const n = part.trim()
    if (n && !seen.has(n)) {
      seen.add(n)
      out.push(n)
    }
  }
  return out
}

export const isLowCredit = (credit) => {
  const n = Number(credit)
  return credit !== null && credit !== undefined && credit !== '' && Number.isFinite(n) && n > 0 && n < 100
}

export function creditText(credit) {
  if (credit === null || credit === undefined || credit === '' || !Number.isFinite(Number(credit))) return '—'
  return formatMoney(credit)
}

// The toast after a send with a results list: {type, text}.
export function sendOutcome(results) {
  const sent = results.filter((r) => r && r.status === 'sent').length
  const failed = results.length - sent
  if (failed === 0) return { type: 'success', text: `پیامک به ${sent} گیرنده ارسال شد` }
  if (sent === 0) return { type: 'error', text: `ارسال ناموفق بود (${failed} گیرنده)` }
  return { type: 'warning', text: `${sent} ارسال شد، ${failed} ناموفق` }
}

export const customerName = (c) => {
  const name = [c.First_name ?? c.first_name, c.Last_name ?? c.last_name].filter(Boolean).join(' ').trim()
  return name || `مشتری #${c.id}`
}
export const customerPhone = (c) => c.Phone1 || c.phone1 || (Array.isArray(c.phones) && c.phones[0]) || '—'

// /get_all answers a list or {data}; an element may wrap its listing as {melk}.
export function listingsOf(body) {
  const list = Array.isArray(body) ? body : body && Array.isArray(body.data) ? body.data : []
  return list.map((x) => (x && x.melk && typeof x.melk === 'object' ? x.melk : x)).filter((x) => x && typeof x === 'object')
}

export function availableListings(list) {
  return list.filter((p) => {
    const s = p.status ?? p.Status
    return s === undefined || s === null || s === '' || String(s).toLowerCase() === 'available'
  })
}

const isRental = (p) => String(p.DealType ?? p.deal_type ?? '').toLowerCase() === 'rental'
const positive = (v) => Number(v) > 0

export function listingPrice(p) {
  if (isRental(p)) {
    const dep = positive(p.PrepaidPrice) ? `${formatMoney(p.PrepaidPrice)} تومان رهن` : 'رهن توافقی'
    const rent = positive(p.MonthlyRent) ? `${formatMoney(p.MonthlyRent)} تومان اجاره` : 'اجاره توافقی'
    return `${dep} | ${rent}`
  }
  return positive(p.Price) ? `${formatMoney(p.Price)} تومان` : 'توافقی'
}

export const LISTING_PAGE_SIZE = 50

// The query of the match picker: the first page of available listings whose text holds the typed words.
export function listingQuery(text) {
  const params = new URLSearchParams({ status_mode: 'active', page: '1', page_size: String(LISTING_PAGE_SIZE) })
  const q = String(text ?? '').trim()
  if (q) params.set('q', q)
  return `?${params.toString()}`
}

export const listingKey = (p) => `${p.Lat}_${p.Lng}`
export const listingLabel = (p) => `${p.Address || `ملک ${p.Lat}, ${p.Lng}`} — ${listingPrice(p)}`

// A picker key back to coordinates; null when it does not split into two numbers.
export function parseListingKey(key) {
  const parts = String(key ?? '').split('_')
  if (parts.length !== 2 || parts[0] === '' || parts[1] === '') return null
  const lat = Number(parts[0])
  const lng = Number(parts[1])
  return Number.isFinite(lat) && Number.isFinite(lng) ? { lat, lng } : null
}

export function logQuery(filters) {
  const q = {}
  if (filters.trigger) q.trigger = filters.trigger
  if (filters.status) q.status = filters.status
  return q
}

// The check list shows this many customers at most; the search narrows the rest down.
export const SHOWN_CUSTOMERS = 300

// Name or phone, compared in folded Persian so every spelling finds every other.
export function filterCustomers(customers, query) {
  const q = normalizePersian(query)
  if (!q) return customers
  return customers.filter((c) => normalizePersian(`${customerName(c)} ${c.Phone1 || c.phone1 || ''} ${c.Phone2 || c.phone2 || ''}`).includes(q))
}
