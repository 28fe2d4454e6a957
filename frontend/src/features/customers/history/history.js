// The customer history file: reading the server's answer, the deals timeline and the printed page.
import { formatMoney, toPersianDigits } from '@/utils/format'
import { toJalaliDate } from '@/utils/dates'
import { escapeHtml } from '@/utils/html'
import { STATUS_LABELS, listingStatus, typeName } from '../customerText'

const LIST_KEYS = ['owned', 'acquired', 'transactions', 'invoices', 'commissions', 'contracts', 'activity', 'sms', 'visits']

// Missing or malformed parts read as empty, so a partial answer still opens.
export function normalizeHistory(answer) {
  const a = answer && typeof answer === 'object' ? answer : {}
  const out = {
    customer: a.customer && typeof a.customer === 'object' ? a.customer : {},
    summary: a.summary && typeof a.summary === 'object' ? a.summary : {},
    has_accounting: a.has_accounting === true,
  }
  for (const k of LIST_KEYS) out[k] = Array.isArray(a[k]) ? a[k] : []
  return out
}

export function historyName(customer) {
  const name = [customer && customer.First_name, customer && customer.Last_name].filter((x) => x).join(' ')
  return name || '—'
}

export const INVOICE_STATUS = { draft: 'پیش‌نویس', issued: 'صادر شده', paid: 'پرداخت شده', overdue: 'سررسید گذشته', cancelled: 'لغو شده' }
export const ACTION_LABELS = { create: 'ایجاد', update: 'ویرایش', delete: 'حذف', revert: 'بازگردانی' }
export const SMS_STATUS = { pending: 'در انتظار', sent: 'ارسال شده', failed: 'ناموفق' }

export const toman = (v) => `${formatMoney(v)} تومان`
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0)
const isRental = (p) => String(p.DealType || '').toLowerCase() === 'rental'

export function wishText(customer) {
  const deal = customer.desired_deal_type
  const location = String(customer.desired_location || '').trim()
  if (!location && !deal) return ''
  const what = deal === 'sale' ? 'خرید/فروش' : deal === 'rental' ? 'اجاره' : 'خرید و اجاره'
  return location ? `${what} در ${location}` : what
}

// Money of one deal: the non-zero rental parts, or the sale price; "توافقی" when nothing is set.
export function dealMoneyText(p) {
  if (isRental(p)) {
    const parts = []
    if (num(p.PrepaidPrice) > 0) parts.push(`${formatMoney(p.PrepaidPrice)} پیش‌پرداخت`)
    if (num(p.MonthlyRent) > 0) parts.push(`${formatMoney(p.MonthlyRent)} اجاره ماهانه`)
    return parts.length ? parts.join(' | ') : 'توافقی'
  }
  return num(p.Price) > 0 ? toman(p.Price) : 'توافقی'
}

// The latest invoice issue date of the listing at these coordinates, as a Jalali date text.
function dealDate(p, invoices) {
  let latest = ''
  for (const inv of invoices) {
    if (Number(inv.property_lat) === Number(p.Lat) && Number(inv.property_lng) === Number(p.Lng) && inv.issue_date > latest) latest = inv.issue_date
  }
  return latest ? toJalaliDate(String(latest).slice(0, 10)) : ''
}

function entry(p, label, counterparty, types, invoices) {
  return {
    label,
    date: dealDate(p, invoices),
    title: `${typeName(p.Type, types)} · ${p.Address || 'بدون آدرس'}`,
    money: dealMoneyText(p),
    counterparty,
  }
}

const who = (prefix, name) => (name ? `${prefix}: ${name}` : '')

export function dealsTimeline(history, types) {
  const entries = []
  const status = (p) => listingStatus(p).key
  for (const p of history.owned) {
    if (status(p) === 'sold' && num(p.SoldToCustomerID) > 0) {
      entries.push(
        isRental(p)
          ? entry(p, 'اجاره داده', who('مستأجر', p.counterparty_name), types, history.invoices)
          : entry(p, 'فروش', who('خریدار', p.counterparty_name), types, history.invoices),
      )
    } else if (status(p) === 'rented' && isRental(p)) {
      entries.push(entry(p, 'اجاره داده (فعال)', who('مستأجر', p.counterparty_name), types, history.invoices))
    }
  }
  for (const p of history.acquired) {
    const label = isRental(p) ? (status(p) === 'rented' ? 'اجاره کرده (فعال)' : 'اجاره کرده') : 'خرید کرده'
    entries.push(entry(p, label, who('مالک', p.counterparty_name), types, history.invoices))
  }
  // Newest first; entries without a date go last, keeping their order.
  return entries
    .map((e, i) => ({ e, i }))
    .sort((a, b) => {
      if (!a.e.date && !b.e.date) return a.i - b.i
      if (!a.e.date) return 1
      if (!b.e.date) return -1
      return a.e.date < b.e.date ? 1 : a.e.date > b.e.date ? -1 : a.i - b.i
    })
    .map((x) => x.e)
}

export function invoiceRemaining(inv) {
  return Math.max(0, num(inv.total_amount) - num(inv.paid_amount))
}

export function summaryCards(summary, accounting) {
  const cards = [
    { key: 'buys', label: 'خریدها', value: toPersianDigits(num(summary.buys)) },
    { key: 'sales', label: 'فروش‌ها', value: toPersianDigits(num(summary.sales)) },
    { key: 'active_rentals', label: 'اجاره‌های فعال', value: toPersianDigits(num(summary.active_rentals)) },
    { key: 'properties_owned', label: 'املاک فعلی', value: toPersianDigits(num(summary.properties_owned)) },
  ]
  if (accounting) {
    cards.push({ key: 'total_invoiced', label: 'کل فاکتور‌ها', value: toman(num(summary.total_invoiced)) })
    cards.push({ key: 'total_paid', label: 'پرداخت شده', value: toman(num(summary.total_paid)) })
    const out = num(summary.outstanding)
    cards.push({ key: 'outstanding', label: 'مانده حساب', value: toman(out), tone: out > 0 ? 'outstanding' : 'settled' })
  }
  return cards
}

export function rentalPeriod(c) {
  if (!c.rent_start_date && !c.rent_end_date) return ''
  return `${toJalaliDate(c.rent_start_date) || '—'} تا ${toJalaliDate(c.rent_end_date) || '—'}`
}

export function listingStatusLabel(p) {
  const s = listingStatus(p)
  return STATUS_LABELS[s.key] || s.label
}

// The one-page summary: a two-column table, every value escaped.
export function historyPrintHtml(history, types, accounting, now = new Date()) {
  const name = historyName(history.customer)
  const c = history.customer
  const rows = []
  const row = (label, value) => rows.push(`<tr><td class="hp-label">${escapeHtml(label)}</td><td>${escapeHtml(value)}</td></tr>`)
  const group = (label) => rows.push(`<tr class="hp-group"><th colspan="2">${escapeHtml(label)}</th></tr>`)
  row('نام', name)
  row('شماره تماس', c.Phone1 || '-')
  row('کد ملی', c.National_id || '-')
  group('خلاصه معاملات')
  for (const card of summaryCards(history.summary, accounting)) row(card.label, card.value)
  if (accounting && history.invoices.length) {
    group('فاکتور‌ها')
    for (const inv of history.invoices) {
      row(`فاکتور ${inv.invoice_number || inv.id}`, `${toJalaliDate(String(inv.issue_date || '').slice(0, 10)) || '—'} — ${toman(inv.total_amount)} (${INVOICE_STATUS[inv.status] || inv.status || ''})`)
    }
  }
  if (history.contracts.length) {
    group('قرارداد‌ها')
    for (const k of history.contracts) {
      const period = rentalPeriod(k)
      row(`قرارداد #${k.id}`, [k.property_address || '', period ? `(${period})` : ''].filter(Boolean).join(' ') || '-')
    }
  }
  const listings = [...history.owned, ...history.acquired]
  if (listings.length) {
    group('املاک')
    for (const p of listings) row(`${typeName(p.Type, types)} — ${listingStatusLabel(p)}`, `${p.Address || 'بدون آدرس'} — ${dealMoneyText(p)}`)
  }
  const date = now.toLocaleDateString('fa-IR', { year: 'numeric', month: 'long', day: 'numeric' })
  return `<h2>پرونده مشتری: ${escapeHtml(name)}</h2>
<p class="hp-date">تاریخ چاپ: ${escapeHtml(date)}</p>
<table class="hp-table"><tbody>
${rows.join('\n')}
</tbody></table>`
}

export const HISTORY_PRINT_CSS = `
.hp-date { color: #666; font-size: 12px; margin: 0 0 10px; }
.hp-table td { text-align: right; }
.hp-label { width: 35%; font-weight: 700; background: #fafafa; }
.hp-group th { background: #e5e7eb; text-align: right; }
`
