// The deal-closing (commission invoice) dialog's rules, apart from the page.
import { addDays, localToday } from './calendar'

export const DEFAULT_COMMISSION_RATE = 2

const num = (v) => {
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}

export function dealTypeOf(value) {
  const v = String(value ?? '').trim().toLowerCase()
  return v === 'rental' || v === 'اجاره' ? 'rental' : 'sale'
}

export function dealTypeText(value) {
  return dealTypeOf(value) === 'rental' ? 'اجاره' : 'فروش'
}

export function dealAmountOf(property) {
  if (dealTypeOf(property.DealType) === 'sale') return num(property.Price)
  const deposit = num(property.PrepaidPrice)
  return deposit !== 0 ? deposit : num(property.MonthlyRent)
}

export function commissionOf(amount, percent) {
  return (num(amount) * num(percent)) / 100
}

export function effectiveRate(rate) {
  const r = Number(rate)
  return Number.isFinite(r) && r > 0 ? r : DEFAULT_COMMISSION_RATE
}

/** The dialog's starting values for a property that was just sold or rented. */
export function dealPrefill(property, { rate, now = new Date() } = {}) {
  const p = property || {}
  const dealType = dealTypeOf(p.DealType)
  const percent = effectiveRate(rate)
  const amount = dealAmountOf(p)
  const commission = commissionOf(amount, percent)
  const description = dealType === 'sale' ? 'حق‌العمله فروش ملک' : 'حق‌العمله اجاره ملک'
  const agentId = num(p.AgentID)
  return {
    lat: p.Lat,
    lng: p.Lng,
    dealType,
    agentId,
    dealAmount: amount,
    percent,
    commission,
    customerId: num(p.SoldToCustomerID) || num(p.CustomerID),
    description,
    notes: '',
    dueDate: addDays(localToday(now), 30),
    items: [{ description: p.Address ? `${description} - ${p.Address}` : description, quantity: 1, unit_price: commission }],
    agents: agentId ? [{ agent_id: agentId, percentage: 100 }] : [],
  }
}

// Typing the amount or the percentage: with both non-zero the commission and the first item follow.
export function applyAmountOrPercent(form) {
  if (num(form.dealAmount) !== 0 && num(form.percent) !== 0) {
    form.commission = commissionOf(form.dealAmount, form.percent)
    if (form.items.length > 0) form.items[0].unit_price = form.commission
  }
}

export function lineTotal(item) {
  return num(item.quantity) * num(item.unit_price)
}

export function invoiceTotal(items) {
  return (items || []).reduce((s, it) => s + lineTotal(it), 0)
}

export function agentShare(total, percentage) {
  return (num(total) * num(percentage)) / 100
}

// The refusal a submit meets, or ''.
export function dealRefusal(form) {
  if (invoiceTotal(form.items) <= 0) return 'مبلغ فاکتور باید بیشتر از صفر باشد'
  if (!form.items.length || num(form.items[0].unit_price) <= 0) return 'مبلغ کمیسیون باید بیشتر از صفر باشد'
  return ''
}

export function dealBody(form, confirm) {
  const agents = (form.agents || [])
    .filter((a) => num(a.agent_id) > 0 && num(a.percentage) > 0)
    .map((a) => ({ agent_id: num(a.agent_id), percentage: num(a.percentage) }))
  return {
    property_lat: form.lat,
    property_lng: form.lng,
    deal_type: form.dealType,
    agent_id: agents.length ? agents[0].agent_id : 0,
    customer_id: num(form.customerId),
    deal_amount: num(form.dealAmount),
    commission_percentage: num(form.percent),
    commission_amount: form.items.length ? num(form.items[0].unit_price) : 0,
    description: form.description,
    notes: form.notes || '',
    due_date: form.dueDate || '',
    items: form.items.map((it) => ({ description: it.description || '', quantity: num(it.quantity), unit_price: num(it.unit_price) })),
    agents,
    confirm: !!confirm,
  }
}
