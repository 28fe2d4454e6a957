// Property records as the files tab shows, edits and hands them over.

export const STATUSES = [
  { value: 'available', label: 'فعال', color: '#059669' },
  { value: 'sold', label: 'فروخته شده', color: '#dc2626' },
  { value: 'rented', label: 'اجاره شده', color: '#d97706' },
  { value: 'archived', label: 'بایگانی', color: '#6b7280' },
]

export const DEAL_TYPES = [
  { value: 'sale', label: 'فروش', color: '#2563eb' },
  { value: 'rental', label: 'اجاره', color: '#7c3aed' },
]

export const DIVAR_SITE = 'https://divar.ir'

export function statusInfo(status) {
  const s = status === undefined || status === null || status === '' ? 'available' : String(status)
  return STATUSES.find((x) => x.value === s) || { value: s, label: s, color: '#6b7280' }
}

export function dealInfo(dealType) {
  return DEAL_TYPES.find((x) => x.value === (dealType || 'sale')) || DEAL_TYPES[0]
}

export function isRental(dealType) {
  return dealType === 'rental'
}

// A property is known everywhere by its coordinates.
export function propertyKey(p) {
  return p ? `${p.Lat}-${p.Lng}` : ''
}

export function divarPostUrl(postId) {
  return `${DIVAR_SITE}/v/${encodeURIComponent(String(postId))}`
}

const num = (v) => {
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}
const flag = (v) => (num(v) ? 1 : 0)

// Only an explicit 0 keeps a listing out of the inter-agency network.
export function shareCloudFlag(v) {
  return v === 0 || v === '0' ? 0 : 1
}

// The edit window's working copy of a row.
export function formFromRow(row) {
  const r = row || {}
  return {
    Type: num(r.Type),
    Metraj: r.Metraj === undefined || r.Metraj === null ? '' : r.Metraj,
    Dimension: r.Dimension || '',
    Address: r.Address || '',
    Price: num(r.Price),
    PrepaidPrice: num(r.PrepaidPrice),
    MonthlyRent: num(r.MonthlyRent),
    DealType: r.DealType || 'sale',
    Lat: r.Lat,
    Lng: r.Lng,
    Phone: r.Phone || '',
    Desc: r.Desc || '',
    Water: flag(r.Water),
    Electricity: flag(r.Electricity),
    Gas: flag(r.Gas),
    AgentID: num(r.AgentID),
    Status: r.Status || 'available',
    CustomerID: num(r.CustomerID),
    SoldToCustomerID: num(r.SoldToCustomerID),
    PublishWeb: flag(r.PublishWeb),
    ShareCloud: shareCloudFlag(r.ShareCloud),
    DivarPostID: r.DivarPostID || '',
    CustomerName: r.CustomerName || '',
    SoldToName: r.SoldToName || '',
  }
}

// The body of POST /edit. A rental carries no sale price and a sale no deposit or rent, whatever
// was typed into the hidden fields before the deal type changed.
export function editBody(form) {
  const rental = isRental(form.DealType)
  const metraj = form.Metraj === undefined || form.Metraj === null ? '' : String(form.Metraj)
  return {
    Type: num(form.Type) || 1,
    Metraj: metraj,
    Dimension: form.Dimension || '',
    Address: form.Address || '',
    Price: rental ? 0 : num(form.Price),
    PrepaidPrice: rental ? num(form.PrepaidPrice) : 0,
    MonthlyRent: rental ? num(form.MonthlyRent) : 0,
    DealType: form.DealType || 'sale',
    Lat: form.Lat,
    Lng: form.Lng,
    Phone: form.Phone || '',
    Desc: form.Desc || '',
    Water: flag(form.Water),
    Gas: flag(form.Gas),
    Electricity: flag(form.Electricity),
    AgentID: num(form.AgentID),
    Status: form.Status || 'available',
    CustomerID: num(form.CustomerID),
    SoldToCustomerID: num(form.SoldToCustomerID),
    PublishWeb: flag(form.PublishWeb),
    ShareCloud: shareCloudFlag(form.ShareCloud),
  }
}

// Which dialog follows a save: only a change into "sold" or "rented" hands over.
export function handoverAfterSave(openedStatus, savedStatus) {
  const before = String(openedStatus || 'available').toLowerCase()
  const after = String(savedStatus || 'available').toLowerCase()
  if (after === before) return null
  if (after === 'sold') return 'deal'
  if (after === 'rented') return 'rental'
  return null
}

// The page to show after a load: an empty page past the first steps back one.
export function stepBackPage(page, rows) {
  return page > 1 && (!rows || rows.length === 0) ? page - 1 : null
}
