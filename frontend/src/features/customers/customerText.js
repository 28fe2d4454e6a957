// How the customers screen words a customer and a listing: list cells, cards and reports share these.
import { formatWhole } from '@/utils/format'

export const DEAL_TYPES = [
  { value: '', label: 'هر دو (فروش و اجاره)' },
  { value: 'sale', label: 'فروش' },
  { value: 'rental', label: 'اجاره' },
]

export const STATUS_LABELS = { available: 'فعال', sold: 'فروخته شده', rented: 'اجاره شده', archived: 'بایگانی' }

const num = (v) => {
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}

export function customerFullName(c) {
  if (!c) return ''
  return [c.First_name, c.Last_name].filter((x) => x !== undefined && x !== null && x !== '').join(' ')
}

// "{min} - {max}", the one value that is set, or "-".
export function rangeText(min, max) {
  const lo = num(min)
  const hi = num(max)
  if (lo > 0 && hi > 0) return `${formatWhole(lo)} - ${formatWhole(hi)}`
  if (lo > 0) return formatWhole(lo)
  if (hi > 0) return formatWhole(hi)
  return '-'
}

// One part of a rental wish: "{label}: {min} - {max}", "{label}: {min}", "{label} تا {max}", or null.
function rentalPart(label, min, max) {
  const lo = num(min)
  const hi = num(max)
  if (lo > 0 && hi > 0) return `${label}: ${formatWhole(lo)} - ${formatWhole(hi)}`
  if (lo > 0) return `${label}: ${formatWhole(lo)}`
  if (hi > 0) return `${label} تا ${formatWhole(hi)}`
  return null
}

export function rentalBudgetText(c) {
  const parts = [
    rentalPart('پیش‌پرداخت', c.prepaid_budget_min, c.prepaid_budget_max),
    rentalPart('اجاره', c.monthly_rent_min, c.monthly_rent_max),
  ].filter(Boolean)
  return parts.length ? parts.join(' | ') : '-'
}

// The list's budget cell: the rental parts for a rental wish, else the purchase range.
export function budgetText(c) {
  if (!c) return '-'
  if (c.desired_deal_type === 'rental') return rentalBudgetText(c)
  return rangeText(c.budget_min, c.budget_max)
}

export function dealTypeText(v) {
  if (v === 'sale') return 'فروش'
  if (v === 'rental') return 'اجاره'
  return 'فروش و اجاره'
}

export function sizeText(c) {
  return c ? rangeText(c.size_min, c.size_max) : '-'
}

export function typeName(id, types) {
  const n = num(id)
  if (!n) return '-'
  const t = (types || []).find((x) => num(x.Id ?? x.id) === n)
  const name = t ? t.Name ?? t.name : ''
  return name ? name : `نوع ${n}`
}

export function agentName(id, agents) {
  const n = num(id)
  if (!n) return '-'
  const a = (agents || []).find((x) => num(x.id) === n)
  if (!a) return '-'
  return [a.first_name, a.last_name].filter(Boolean).join(' ') || '-'
}

export function listingStatus(listing) {
  const raw = listing && (listing.Status ?? listing.status)
  const key = raw === undefined || raw === null || raw === '' ? 'available' : String(raw).toLowerCase()
  return { key, label: STATUS_LABELS[key] || String(raw) }
}

export function isRentalListing(listing) {
  return String((listing && listing.DealType) || '').toLowerCase() === 'rental'
}

export function listingPriceText(listing) {
  if (isRentalListing(listing)) {
    const deposit = num(listing.PrepaidPrice)
    const rent = num(listing.MonthlyRent)
    const a = deposit > 0 ? `${formatWhole(deposit)} تومان پیش‌پرداخت` : 'پیش‌پرداخت توافقی'
    const b = rent > 0 ? `${formatWhole(rent)} تومان/ماه` : 'اجاره توافقی'
    return `${a} | ${b}`
  }
  const price = num(listing && listing.Price)
  return price > 0 ? `${formatWhole(price)} تومان` : 'توافقی'
}

const present = (v) => v !== undefined && v !== null && String(v).trim() !== '' && String(v) !== '0'
const flag = (v) => v === true || num(v) === 1

// What a listing card shows, in order; the screen's card and the printed card both draw this.
export function listingCardModel(listing, types) {
  const lines = []
  if (present(listing.Metraj)) lines.push(`📐 متراژ: ${listing.Metraj} م²`)
  if (present(listing.Dimension)) lines.push(`📏 ابعاد: ${listing.Dimension}`)
  if (present(listing.Address)) lines.push(`📍 ${listing.Address}`)
  if (present(listing.Phone)) lines.push(`📞 ${listing.Phone}`)
  return {
    typeName: typeName(listing.Type, types),
    status: listingStatus(listing),
    price: listingPriceText(listing),
    lines,
    utilities: [
      { ok: flag(listing.Water), text: `${flag(listing.Water) ? '✓' : '✕'} آب` },
      { ok: flag(listing.Electricity), text: `${flag(listing.Electricity) ? '✓' : '✕'} برق` },
      { ok: flag(listing.Gas), text: `${flag(listing.Gas) ? '✓' : '✕'} گاز` },
    ],
    desc: present(listing.Desc) ? `📝 ${listing.Desc}` : '',
  }
}

// Query of one list page: page and size always, each filter only when it is set.
export function customerListQuery(page, filters) {
  const params = new URLSearchParams()
  params.set('page', String(page))
  params.set('page_size', '50')
  const q = String(filters.q || '').trim()
  if (q) params.set('q', q)
  for (const key of ['desired_type', 'deal_type', 'min_budget', 'max_budget', 'min_size', 'max_size', 'phone', 'location', 'agent_id']) {
    const v = filters[key]
    if (v === undefined || v === null) continue
    const text = String(v).trim()
    if (text === '' || (key === 'desired_type' && text === '0') || (key === 'agent_id' && text === '0')) continue
    params.set(key, text)
  }
  return params.toString()
}

export function emptyFilters() {
  return { q: '', desired_type: 0, deal_type: '', min_budget: '', max_budget: '', min_size: '', max_size: '', phone: '', location: '', agent_id: 0 }
}

const NUMERIC_FIELDS = [
  'budget_min',
  'budget_max',
  'prepaid_budget_min',
  'prepaid_budget_max',
  'monthly_rent_min',
  'monthly_rent_max',
  'size_min',
  'size_max',
]

export function emptyCustomerForm() {
  const form = { first: '', last: '', phone1: '', phone2: '', email: '', national: '', address: '', desired_deal_type: '', desired_location: '', desired_type: 0, agent_id: 0, note: '' }
  for (const k of NUMERIC_FIELDS) form[k] = ''
  return form
}

// The form for an existing customer; 0 and missing numbers show as empty fields.
export function formFromCustomer(c) {
  const form = emptyCustomerForm()
  form.first = c.First_name || ''
  form.last = c.Last_name || ''
  form.phone1 = c.Phone1 || ''
  form.phone2 = c.Phone2 || ''
  form.email = c.Email || ''
  form.national = c.National_id || ''
  form.address = c.Address || ''
  form.note = c.Notes || ''
  form.desired_deal_type = c.desired_deal_type === 'sale' || c.desired_deal_type === 'rental' ? c.desired_deal_type : ''
  form.desired_location = c.desired_location || ''
  form.desired_type = num(c.desired_type)
  form.agent_id = num(c.agent_id)
  for (const k of NUMERIC_FIELDS) form[k] = num(c[k]) > 0 ? num(c[k]) : ''
  return form
}

// Write body of create and update. Hidden ranges are sent as they stand.
export function customerWriteBody(form) {
  const body = {
    first: String(form.first || '').trim(),
    last: String(form.last || '').trim(),
    phone1: String(form.phone1 || '').trim(),
    phone2: String(form.phone2 || '').trim(),
    national: String(form.national || '').trim(),
    email: String(form.email || '').trim(),
    address: String(form.address || '').trim(),
    note: form.note || '',
    desired_location: String(form.desired_location || '').trim(),
    desired_type: Math.trunc(num(form.desired_type)),
    agent_id: Math.trunc(num(form.agent_id)),
    desired_deal_type: form.desired_deal_type === 'sale' || form.desired_deal_type === 'rental' ? form.desired_deal_type : '',
  }
  for (const k of NUMERIC_FIELDS) body[k] = form[k] === '' || form[k] === null || form[k] === undefined ? 0 : num(form[k])
  return body
}

// "خطا در ذخیره مشتری", then the server's message on a new line unless it says nothing useful.
export function saveErrorMessage(text) {
  let message = String(text || '')
  try {
    const body = JSON.parse(message)
    if (body && typeof body.error === 'string') message = body.error
  } catch {
    // Plain-text answer: shown as it is.
  }
  message = message.trim()
  if (!message || message === 'unauthorized' || message === 'forbidden') return 'خطا در ذخیره مشتری'
  return `خطا در ذخیره مشتری\n${message}`
}
