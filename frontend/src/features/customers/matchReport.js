// Printed match reports: for one customer and for all customers, standard or from a template.
import { escapeHtml, fillTemplate, openPrintWindow, printDocument } from '@/services/print'
import { formatWhole } from '@/utils/format'
import {
  customerFullName,
  listingCardModel,
  rangeText,
  rentalBudgetText,
  dealTypeText,
  sizeText,
  typeName,
} from './customerText'

export const SYSTEM_NAME = 'ولکارم — مدیریت املاک'

export function reportDateTime(now = new Date()) {
  return {
    date: now.toLocaleDateString('fa-IR', { year: 'numeric', month: 'long', day: 'numeric' }),
    time: now.toLocaleTimeString('fa-IR'),
  }
}

export const CARD_CSS = `
.mr-card { border: 1px solid #ccc; border-radius: 8px; padding: 10px 14px; margin: 0 0 10px; page-break-inside: avoid; text-align: right; }
.mr-card__head { display: flex; gap: 8px; align-items: center; font-weight: 700; margin-bottom: 4px; }
.mr-badge { display: inline-block; font-size: 11px; padding: 1px 8px; border-radius: 10px; background: #e5e7eb; color: #111; font-weight: 400; }
.mr-badge--available { background: #dcfce7; color: #15803d; }
.mr-badge--sold { background: #fee2e2; color: #b91c1c; }
.mr-badge--rented { background: #fef3c7; color: #b45309; }
.mr-price { color: #1d4ed8; font-weight: 700; }
.mr-line { font-size: 13px; }
.mr-utils span { margin-left: 12px; font-size: 12px; }
.mr-section { margin: 16px 0; page-break-inside: auto; }
.mr-section__head { display: flex; gap: 8px; align-items: center; border-bottom: 2px solid #333; padding-bottom: 4px; margin-bottom: 8px; }
`

const STANDARD_CSS = `
@page { size: A4; margin: 15mm; }
body { font-family: Vazirmatn, Tahoma, sans-serif; margin: 0; padding: 10mm 12mm; font-size: 14px; line-height: 1.8; color: #333; direction: rtl; }
h1 { font-size: 20px; text-align: center; margin: 0 0 4px; }
.mr-date { text-align: center; color: #666; font-size: 12px; margin-bottom: 12px; }
.mr-box { border: 1px solid #999; border-radius: 8px; padding: 10px 14px; margin-bottom: 12px; }
.mr-box h2 { font-size: 15px; margin: 0 0 6px; }
.mr-box div { font-size: 13px; }
.mr-count { font-weight: 700; margin: 8px 0; }
.mr-summary { display: flex; gap: 8px; margin-bottom: 12px; }
.mr-summary div { flex: 1; border: 1px solid #999; border-radius: 6px; text-align: center; padding: 6px; font-size: 12px; }
.mr-summary b { display: block; font-size: 16px; }
.print-footer { text-align: center; font-size: 11px; color: #888; border-top: 1px solid #ddd; margin-top: 24px; padding-top: 8px; }
${CARD_CSS}`

export function cardHtml(listing, types) {
  const m = listingCardModel(listing, types)
  return `<div class="mr-card">
<div class="mr-card__head"><span>${escapeHtml(m.typeName)}</span><span class="mr-badge mr-badge--${escapeHtml(m.status.key)}">${escapeHtml(m.status.label)}</span></div>
<div class="mr-price">${escapeHtml(m.price)}</div>
${m.lines.map((l) => `<div class="mr-line">${escapeHtml(l)}</div>`).join('\n')}
<div class="mr-utils">${m.utilities.map((u) => `<span>${escapeHtml(u.text)}</span>`).join('')}</div>
${m.desc ? `<div class="mr-line">${escapeHtml(m.desc)}</div>` : ''}
</div>`
}

export function cardsHtml(listings, types) {
  return (listings || []).map((l) => cardHtml(l, types)).join('\n')
}

const orDash = (v) => (v === undefined || v === null || String(v).trim() === '' ? '-' : String(v))

export function matchReportVariables(customer, matches, types, now = new Date()) {
  const { date, time } = reportDateTime(now)
  return {
    'customer.first_name': customer.First_name || '',
    'customer.last_name': customer.Last_name || '',
    'customer.phone': orDash(customer.Phone1),
    'customer.email': orDash(customer.Email),
    'customer.national_id': orDash(customer.National_id),
    'customer.budget': rangeText(customer.budget_min, customer.budget_max),
    'customer.size': sizeText(customer),
    'customer.desired_location': orDash(customer.desired_location),
    'customer.desired_type': typeName(customer.desired_type, types),
    'customer.deal_type': dealTypeText(customer.desired_deal_type),
    'customer.rental_budget': rentalBudgetText(customer),
    report_date: date,
    report_time: time,
    match_count: String((matches || []).length),
    matched_properties_html: cardsHtml(matches, types),
  }
}

export function matchReportTitle(customer) {
  return `گزارش تطابق مشتری - ${customerFullName(customer)}`
}

function standardOneBody(customer, matches, types, now) {
  const { date, time } = reportDateTime(now)
  const withUnit = (text, unit) => (text === '-' ? '-' : `${text}${unit}`)
  const row = (label, value) => `<div>${escapeHtml(label)}${escapeHtml(value)}</div>`
  return `<h1>گزارش ملک‌های مطابق با مشتری</h1>
<div class="mr-date">تاریخ گزارش: ${escapeHtml(date)} ساعت ${escapeHtml(time)}</div>
<div class="mr-box">
<h2>اطلاعات مشتری</h2>
${row('نام: ', customerFullName(customer))}
${row('شماره تماس: ', orDash(customer.Phone1))}
${row('ایمیل: ', orDash(customer.Email))}
${row('کد ملی: ', orDash(customer.National_id))}
${row('بودجه: ', withUnit(rangeText(customer.budget_min, customer.budget_max), ' تومان'))}
${row('متراژ مورد نظر: ', withUnit(sizeText(customer), ' م²'))}
${row('موقعیت مورد نظر: ', orDash(customer.desired_location))}
${row('نوع ملک: ', typeName(customer.desired_type, types))}
${row('نوع معامله: ', dealTypeText(customer.desired_deal_type))}
${row('بودجه اجاره: ', rentalBudgetText(customer))}
</div>
<div class="mr-count">${escapeHtml(formatWhole(matches.length))} ملک مطابق یافت شد</div>
${cardsHtml(matches, types)}
<div class="print-footer">${SYSTEM_NAME} — تهیه شده در ${escapeHtml(date)} ساعت ${escapeHtml(time)}</div>`
}

// Prints one customer's matches: from the chosen template when it is still there, else the standard page.
export function printMatchReport({ customer, matches, types, template, now = new Date() }) {
  const title = matchReportTitle(customer)
  if (template && template.body) {
    return openPrintWindow(title, fillTemplate(template.body, matchReportVariables(customer, matches, types, now)), CARD_CSS)
  }
  return printDocument(title, standardOneBody(customer, matches || [], types, now), STANDARD_CSS)
}

// Only customers with criteria and at least one match are printed.
export function printableResults(results) {
  return (results || []).filter((r) => r && r.has_criteria !== false && Number(r.match_count) > 0)
}

export function customerSectionsHtml(results, types) {
  return printableResults(results)
    .map(
      (r) => `<div class="mr-section">
<div class="mr-section__head"><b>${escapeHtml(customerFullName(r.customer))}</b><span class="mr-badge">${escapeHtml(formatWhole(r.match_count))} ملک مطابق</span></div>
${cardsHtml(r.matches, types)}
</div>`,
    )
    .join('\n')
}

const countText = (v) => String(Number.isFinite(Number(v)) ? Number(v) : 0)

export function matchAllVariables(answer, types, now = new Date()) {
  const { date, time } = reportDateTime(now)
  return {
    report_date: date,
    report_time: time,
    total_customers: countText(answer.total_customers),
    customers_with_criteria: countText(answer.customers_with_criteria),
    customers_with_matches: countText(answer.customers_with_matches),
    total_matches: countText(answer.total_matches),
    customers_html: customerSectionsHtml(answer.results, types),
  }
}

export const MATCH_ALL_TITLE = 'گزارش تطابق همگانی مشتریان'

function standardAllBody(answer, types, now) {
  const { date, time } = reportDateTime(now)
  const cell = (label, v) => `<div>${escapeHtml(label)}<b>${escapeHtml(formatWhole(countText(v)))}</b></div>`
  return `<h1>گزارش تطابق همگانی تمام مشتریان</h1>
<div class="mr-date">تاریخ گزارش: ${escapeHtml(date)} ساعت ${escapeHtml(time)}</div>
<div class="mr-summary">
${cell('کل مشتریان', answer.total_customers)}
${cell('با معیار ثبت شده', answer.customers_with_criteria)}
${cell('مشتری با تطابق', answer.customers_with_matches)}
${cell('کل ملک‌های مطابق', answer.total_matches)}
</div>
${customerSectionsHtml(answer.results, types)}
<div class="print-footer">${SYSTEM_NAME} — تهیه شده در ${escapeHtml(date)} ساعت ${escapeHtml(time)}</div>`
}

export function printMatchAllReport({ answer, types, template, now = new Date() }) {
  if (!answer || !(Number(answer.total_matches) > 0)) return null
  if (template && template.body) return openPrintWindow(MATCH_ALL_TITLE, fillTemplate(template.body, matchAllVariables(answer, types, now)), CARD_CSS)
  return printDocument(MATCH_ALL_TITLE, standardAllBody(answer, types, now), STANDARD_CSS)
}
