// The rental-period dialog's rules, apart from the page.
import { addDays, localToday } from './calendar'

export const DEFAULT_RENT_DAYS = 365
export const DEFAULT_WARNING_DAYS = 30

const num = (v) => {
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}

export function rentalPrefill(property, { tenantName = '', templateId = 0, now = new Date() } = {}) {
  const p = property || {}
  const start = localToday(now)
  return {
    lat: num(p.Lat),
    lng: num(p.Lng),
    address: p.Address || '',
    tenantName: p.SoldToName || tenantName || '',
    templateId: num(templateId),
    startDate: start,
    duration: DEFAULT_RENT_DAYS,
    warningDays: DEFAULT_WARNING_DAYS,
  }
}

export function rentalEndDate(form) {
  return addDays(form.startDate, form.duration)
}

export function rentalRefusal(form) {
  if (num(form.lat) === 0 && num(form.lng) === 0) return 'مشخصات ملک نامعتبر است'
  if (!(num(form.duration) > 0)) return 'مدت اجاره باید بیشتر از صفر باشد'
  return ''
}

export function rentalBody(form) {
  return {
    property_lat: num(form.lat),
    property_lng: num(form.lng),
    template_id: num(form.templateId),
    rent_start_date: form.startDate || '',
    rent_duration_days: Math.trunc(num(form.duration)),
    notification_days_before: Math.trunc(num(form.warningDays)) || DEFAULT_WARNING_DAYS,
  }
}
