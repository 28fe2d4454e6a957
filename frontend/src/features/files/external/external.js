// Rules of the external sources (inter-agency network and Divar) that do not depend on the page.
import { isSet } from '../filters'

export const EXTERNAL_PAGE_SIZE = 20
export const DESC_CLIP = 120
export const INSUFFICIENT_CREDITS = 'insufficient credits'
export const NO_COORDINATES_ON_MAP = 'هیچ‌کدام از نتایج این جستجو مختصات ندارند'

const MINUTE = 60 * 1000
const HOUR = 60 * MINUTE
const DAY = 24 * HOUR
const MONTH = 30 * DAY
const YEAR = 12 * MONTH

// How long ago a listing was posted, in whole units rounded down.
export function relativeTime(postedAt, now = Date.now()) {
  if (postedAt === null || postedAt === undefined || postedAt === '') return '—'
  const t = Number(postedAt)
  if (!Number.isFinite(t)) return '—'
  const diff = now - t
  if (diff < 0) return 'جدید'
  if (diff < HOUR) {
    const minutes = Math.floor(diff / MINUTE)
    return minutes <= 1 ? 'همین حالا' : `${minutes} دقیقه پیش`
  }
  if (diff < DAY) return `${Math.floor(diff / HOUR)} ساعت پیش`
  if (diff < MONTH) return `${Math.floor(diff / DAY)} روز پیش`
  if (diff < YEAR) return `${Math.floor(diff / MONTH)} ماه پیش`
  return `${Math.floor(diff / YEAR)} سال پیش`
}

// Why a Divar listing cannot be imported, or '' when it can. The first failing reason wins.
export function importBlockReason(row, { canCreate, archive, typeCount }) {
  if (!canCreate) return 'شما اجازهٔ افزودن ملک را ندارید'
  if (archive) return 'افزودن ملک در حالت بایگانی غیرفعال است'
  if (!typeCount) return 'ابتدا یک نوع ملک تعریف کنید'
  const lat = Number(row && row.lat)
  const lng = Number(row && row.lng)
  if (!Number.isFinite(lat) || !Number.isFinite(lng) || lat === 0 || lng === 0) return 'این آگهی مختصات ندارد؛ ملک بدون مختصات قابل ثبت نیست'
  return ''
}

export function canImport(row, ctx) {
  return !!(row && row.post_id) && importBlockReason(row, ctx) === ''
}

function rangeQuery(q, f) {
  if (isSet(f.minPrice)) q.min_price = f.minPrice
  if (isSet(f.maxPrice)) q.max_price = f.maxPrice
  if (isSet(f.minMetraj)) q.min_metraj = f.minMetraj
  if (isSet(f.maxMetraj)) q.max_metraj = f.maxMetraj
}

// The inter-agency network knows types by name, not by this office's ids.
export function cloudQuery(f, types, page) {
  const q = {}
  if (isSet(f.type)) {
    const t = (types || []).find((x) => String(x.Id) === String(f.type))
    if (t && t.Name) q.type = t.Name
  }
  if (isSet(f.dealType)) q.deal_type = f.dealType
  const city = String(f.cloudCity || '').trim()
  if (city) q.city = city
  rangeQuery(q, f)
  q.page = page
  q.page_size = EXTERNAL_PAGE_SIZE
  return q
}

export function divarQuery(f, divar, page) {
  const q = {}
  if (isSet(divar.type)) q.type = divar.type
  if (isSet(divar.city)) q.city = divar.city
  const district = String(divar.district || '').trim()
  if (district) q.district = district
  if (isSet(f.dealType)) q.deal_type = f.dealType
  rangeQuery(q, f)
  q.page = page
  q.page_size = EXTERNAL_PAGE_SIZE
  return q
}

/**
 * What one search answer means for the source's state: rows, total, page, balance and error.
 * `balance` is undefined when the answer did not carry one (the last known balance stays).
 */
export function readSearchAnswer(body, requestedPage) {
  const b = body && typeof body === 'object' ? body : {}
  const balance = b.balance === undefined || b.balance === null ? undefined : b.balance
  if (b.error) {
    const error = b.error === INSUFFICIENT_CREDITS ? `اعتبار کافی نیست (موجودی: ${balance ?? 0})` : String(b.error)
    return { error, results: [], total: 0, page: requestedPage, balance }
  }
  return {
    error: '',
    results: Array.isArray(b.results) ? b.results : [],
    total: Number(b.total) > 0 ? Number(b.total) : 0,
    page: Number(b.page) > 0 ? Number(b.page) : requestedPage,
    balance,
  }
}

export function pageCount(total) {
  return Math.max(1, Math.ceil(total / EXTERNAL_PAGE_SIZE))
}

export function hasNextPage(page, total) {
  return page * EXTERNAL_PAGE_SIZE < total
}

// The status line above both external sources.
export function sourceHeader({ status, balance, total, source }) {
  if (!status) return null
  const parts = []
  let state
  if (status.configured && status.online) state = { text: 'متصل', cls: 'cloud-ok' }
  else if (status.configured) state = { text: 'آفلاین', cls: 'cloud-bad' }
  else state = { text: 'ابر پیکربندی نشده', cls: 'cloud-muted' }
  if (status.configured) {
    const b = balance ?? status.balance
    parts.push(` · اعتبار: ${b === undefined || b === null ? '—' : b}`)
  }
  if (total > 0) parts.push(` · نتایج: ${total}`)
  if (source === 'cloud' && status.last_sync) parts.push(` · آخرین همگام‌سازی: ${status.last_sync}`)
  const note = source === 'divar' ? ' · هر جستجوی دارای نتیجه ۱ اعتبار مصرف می‌کند' : ''
  return { state, text: parts.join(''), note }
}

// A listing address from an outside service, or '' unless it is a plain web address: a
// "javascript:" or "file:" link must never reach the external-link opener.
export function webUrl(url) {
  if (typeof url !== 'string' || url.trim() === '') return ''
  try {
    const u = new URL(url.trim())
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.href : ''
  } catch {
    return ''
  }
}

export function clipDescription(text) {
  const clean = String(text || '').replace(/\s+/g, ' ').trim()
  return clean.length > DESC_CLIP ? `${clean.slice(0, DESC_CLIP)}…` : clean
}

// The body of POST /create for an imported Divar listing.
export function importBody(form, row) {
  const rental = form.DealType === 'rental'
  const n = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0)
  return {
    type: n(form.Type),
    metraj: form.Metraj === null || form.Metraj === undefined ? '' : String(form.Metraj),
    dimension: '',
    address: form.Address || '',
    price: rental ? 0 : n(form.Price),
    PrepaidPrice: rental ? n(form.PrepaidPrice) : 0,
    MonthlyRent: rental ? n(form.MonthlyRent) : 0,
    DealType: form.DealType || 'sale',
    lat: Number(row.lat),
    lng: Number(row.lng),
    phone: '',
    desc: form.Desc || '',
    water: 0,
    gas: 0,
    electricity: 0,
    AgentID: n(form.AgentID),
    Status: 'available',
    CustomerID: 0,
    SoldToCustomerID: 0,
    PublishWeb: 0,
    ShareCloud: 0,
    DivarPostID: String(row.post_id),
  }
}

export function importFormFrom(row) {
  const rental = row.deal_type === 'rental'
  const text = (v) => (v === null || v === undefined ? '' : String(v))
  return {
    Type: '',
    DealType: rental ? 'rental' : 'sale',
    Price: rental ? '' : text(row.price),
    PrepaidPrice: rental ? text(row.prepaid) : '',
    MonthlyRent: rental ? text(row.monthly_rent) : '',
    Metraj: text(row.metraj),
    Address: row.district || '',
    Desc: row.desc || '',
    AgentID: 0,
  }
}
