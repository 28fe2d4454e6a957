import { readJson } from '@/api/client'
import { formatMoney, formatDecimal } from '@/utils/format'
import { toJalaliDate } from '@/utils/dates'
import { acct } from '../shared/api'
import { INVOICE_STATUSES, statusLabel } from '../shared/labels'
import { escapeHtml, fillTemplate, openPrintWindow, printDocument } from '@/services/print'
import { lineTotal, remainingOf } from './invoiceMath'

export { escapeHtml }

const DEFAULT_AGENCY = 'آژانس املاک'

const CELL = 'border:1px solid #333;padding:8px;'

export function itemsTableHtml(items) {
  const head = ['ردیف', 'شرح', 'تعداد', 'قیمت واحد', 'مبلغ کل']
    .map((h) => `<th style="${CELL}background:#f0f0f0;">${h}</th>`)
    .join('')
  const list = Array.isArray(items) ? items : []
  const rows = list.length
    ? list
        .map((it, i) => {
          const total = it.total !== undefined && it.total !== null && it.total !== '' ? it.total : lineTotal(it)
          return (
            '<tr>' +
            `<td style="${CELL}">${escapeHtml(formatDecimal(i + 1))}</td>` +
            `<td style="${CELL}">${escapeHtml(it.description || '—')}</td>` +
            `<td style="${CELL}">${escapeHtml(formatDecimal(it.quantity))}</td>` +
            `<td style="${CELL}">${escapeHtml(formatMoney(it.unit_price))}</td>` +
            `<td style="${CELL}">${escapeHtml(formatMoney(total))}</td>` +
            '</tr>'
          )
        })
        .join('')
    : `<tr><td colspan="5" style="${CELL}text-align:center;">موردی ثبت نشده است</td></tr>`
  return (
    '<table dir="rtl" style="width:100%;border-collapse:collapse;margin-bottom:20px;">' +
    `<thead><tr>${head}</tr></thead><tbody>${rows}</tbody></table>`
  )
}

// The invoice with its items: the row's own items, else the full record from the server.
async function withItems(invoice) {
  if (Array.isArray(invoice.items) && invoice.items.length) return invoice
  try {
    const res = await acct.invoice(invoice.id)
    if (res.ok) {
      const full = await readJson(res)
      if (full && typeof full === 'object') return { ...invoice, ...full, items: Array.isArray(full.items) ? full.items : [] }
    }
  } catch (err) {
    console.warn('loading invoice items failed', err)
  }
  return { ...invoice, items: Array.isArray(invoice.items) ? invoice.items : [] }
}

// The billed customer, from the tab's cache or the customer lookup (whose first answer is kept).
async function customerOf(store, id) {
  const key = Number(id)
  if (!key) return null
  if (store.customerCache.has(key)) return store.customerCache.get(key)
  try {
    const res = await acct.customerById(key)
    if (!res.ok) return null
    const list = await readJson(res)
    const found = Array.isArray(list) && list.length ? list[0] : null
    if (found) store.customerCache.set(key, found)
    return found
  } catch (err) {
    console.warn('customer lookup failed', err)
    return null
  }
}

function pick(obj, ...keys) {
  if (!obj) return ''
  for (const k of keys) if (obj[k] !== undefined && obj[k] !== null && String(obj[k]).trim() !== '') return String(obj[k])
  return ''
}

// Plain-text values of the invoice's print variables (escaped by the caller, not here).
export function invoiceVariables(invoice, customer, officeName) {
  const name = customer ? `${pick(customer, 'First_name', 'first_name')} ${pick(customer, 'Last_name', 'last_name')}`.trim() : ''
  const or = (v) => (v && String(v).trim() ? String(v) : '—')
  return {
    'invoice.number': invoice.invoice_number || '',
    'invoice.status': statusLabel(INVOICE_STATUSES, invoice.status),
    'invoice.issue_date': toJalaliDate(invoice.issue_date) || '—',
    'invoice.due_date': toJalaliDate(invoice.due_date) || '—',
    'invoice.total': formatMoney(invoice.total_amount),
    'invoice.paid_amount': formatMoney(invoice.paid_amount),
    'invoice.remaining': formatMoney(remainingOf(invoice)),
    'invoice.notes': invoice.notes || '',
    'customer.name': name || invoice.customer_name || '—',
    'customer.phone': or(pick(customer, 'Phone1', 'phone1', 'phone')),
    'customer.address': or(pick(customer, 'Address', 'address')),
    'customer.national_id': or(pick(customer, 'National_id', 'national_id')),
    'agency.name': officeName || DEFAULT_AGENCY,
  }
}

export const STANDARD_INVOICE_CSS = `
@page { size: A4; margin: 15mm; }
body { font-family: Vazirmatn, Tahoma, sans-serif; font-size: 13px; color: #222; direction: rtl; margin: 0; }
header { text-align: center; margin-bottom: 16px; }
.letterhead { font-size: 20px; font-weight: bold; margin-bottom: 6px; }
h1 { font-size: 22px; margin: 4px 0; }
.meta { display: flex; justify-content: space-between; gap: 12px; margin: 12px 0; }
.customer { border: 1px solid #999; border-radius: 6px; padding: 10px 14px; margin-bottom: 16px; display: grid; grid-template-columns: 1fr 1fr; gap: 6px 16px; }
.totals { margin: 8px 0 16px; display: flex; flex-direction: column; gap: 4px; }
.remaining { color: #15803d; font-weight: bold; }
`

export function invoiceTitle(invoice) {
  return invoice.invoice_number ? `فاکتور ${invoice.invoice_number}` : 'فاکتور'
}

// The standard page's body; every value in it is escaped here.
export function standardInvoiceBody(invoice, vars, officeName) {
  const e = (k) => escapeHtml(vars[k])
  const notes = invoice.notes ? `<div class="notes"><b>یادداشت:</b> ${escapeHtml(invoice.notes)}</div>` : ''
  return `<header>${officeName ? `<div class="letterhead">${escapeHtml(officeName)}</div>` : ''}<h1>فاکتور</h1><div>${escapeHtml(invoice.invoice_number || '—')}</div></header>
<div class="meta"><span><b>وضعیت:</b> ${e('invoice.status')}</span><span><b>تاریخ صدور:</b> ${e('invoice.issue_date')}</span><span><b>تاریخ سررسید:</b> ${e('invoice.due_date')}</span></div>
<div class="customer"><span><b>نام مشتری:</b> ${e('customer.name')}</span><span><b>شماره تماس:</b> ${e('customer.phone')}</span><span><b>آدرس:</b> ${e('customer.address')}</span><span><b>کد ملی:</b> ${e('customer.national_id')}</span></div>
${itemsTableHtml(invoice.items)}
<div class="totals"><span>مبلغ کل: ${e('invoice.total')}</span><span>مبلغ پرداخت‌شده: ${e('invoice.paid_amount')}</span><span class="remaining">مانده حساب: ${e('invoice.remaining')}</span></div>
${notes}`
}

/**
 * Prints one invoice: with the template picker on a template that is still loaded, that template
 * filled with the invoice's values in the shared print window; otherwise the standard page.
 */
export async function printInvoice(store, row) {
  const invoice = await withItems(row)
  const customer = await customerOf(store, invoice.customer_id)
  const vars = invoiceVariables(invoice, customer, store.officeName)
  const id = Number(store.printTemplateId) || 0
  const template = id ? store.invoiceTemplates.find((t) => Number(t.id) === id) : null
  if (template) {
    // The filler escapes every plain value; only the items table goes in as HTML.
    return openPrintWindow(invoiceTitle(invoice), fillTemplate(template.body, { ...vars, items_table_html: itemsTableHtml(invoice.items) }))
  }
  return printDocument(invoiceTitle(invoice), standardInvoiceBody(invoice, vars, store.officeName), STANDARD_INVOICE_CSS)
}
