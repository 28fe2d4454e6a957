// Contracts and rentals: wording of the lists, the rental period arithmetic and the printed page.
import { normalizePersian } from '@/utils/persian'
import { printDocument } from '@/services/print'
import { templateTypeLabel } from '@/components/templates/templateVariables'

export const DEFAULT_RENTAL_DAYS = 365
export const DEFAULT_NOTICE_DAYS = 30

export function templateName(templateId, templates) {
  const t = (templates || []).find((x) => Number(x.id) === Number(templateId))
  return t && t.name ? t.name : `قالب ${Number(templateId) || 0}`
}

export function templateOptionLabel(t) {
  return `${t.name} (${templateTypeLabel(t.type)})`
}

// The search box matches the listing's address, the customer's name or the template's name.
export function filterContracts(contracts, query, templates) {
  const q = normalizePersian(String(query || '').toLowerCase())
  if (!q) return contracts
  return contracts.filter((c) =>
    [c.property_address, c.customer_name, templateName(c.template_id, templates)].some((v) => normalizePersian(String(v ?? '').toLowerCase()).includes(q)),
  )
}

// Start date plus the duration as calendar days, or '' when either is missing. Computed on the
// UTC calendar so that the machine's time zone and daylight saving never shift the day.
export function rentalEndDate(start, days) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(start || ''))
  const n = Number(days)
  if (!m || !Number.isFinite(n) || n <= 0) return ''
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])))
  if (Number.isNaN(d.getTime())) return ''
  d.setUTCDate(d.getUTCDate() + Math.trunc(n))
  return d.toISOString().slice(0, 10)
}

// Remaining days of a rental: overdue below 0, urgent from 0 to 3 days, plain after that.
export function remainingDays(days) {
  const n = Number(days)
  if (!Number.isFinite(n)) return { text: '', tone: 'plain' }
  if (n < 0) return { text: 'منقضی شده', tone: 'overdue' }
  if (n <= 3) return { text: `${n} روز مانده`, tone: 'danger' }
  return { text: `${n} روز مانده`, tone: 'plain' }
}

export function rentalStatus(rental) {
  return rental && rental.expiring_soon === true ? { text: 'به زودی پایان میابد', tone: 'warning' } : { text: 'فعال', tone: 'active' }
}

export function noticeDays(v) {
  const n = Number(v)
  return Number.isFinite(n) && n > 0 ? Math.trunc(n) : DEFAULT_NOTICE_DAYS
}

export const CONTRACT_PRINT_CSS = `
@page { size: A4; margin: 15mm; }
body { font-family: Vazirmatn, Tahoma, sans-serif; margin: 0; padding: 20mm; font-size: 14px; line-height: 2; color: #111; direction: rtl; }
table { width: 100%; border-collapse: collapse; }
th, td { border: 1px solid #333; padding: 8px; text-align: center; }
th, thead td { background: #f0f0f0; }
`

export function printContract(html, title = 'قرارداد') {
  return printDocument(title, html || '', CONTRACT_PRINT_CSS)
}

// A list answer as rows and pages, whether the server sent an envelope or a plain array.
export function pageOf(body) {
  if (Array.isArray(body)) return { data: body, total: body.length, totalPages: 1 }
  const b = body || {}
  return { data: Array.isArray(b.data) ? b.data : [], total: Number(b.total) || 0, totalPages: Math.max(1, Number(b.total_pages) || 1) }
}
