// Invoice sums as the server computes them: a missing or non-numeric factor counts as 0.
function factor(v) {
  if (v === null || v === undefined || v === '') return 0
  const n = typeof v === 'number' ? v : Number(v)
  return Number.isFinite(n) ? n : 0
}

export function lineTotal(item) {
  return factor(item && item.quantity) * factor(item && item.unit_price)
}

export function itemsTotal(items) {
  return (Array.isArray(items) ? items : []).reduce((sum, item) => sum + lineTotal(item), 0)
}

export function remainingOf(invoice) {
  return Math.max(0, factor(invoice && invoice.total_amount) - factor(invoice && invoice.paid_amount))
}

// Payments are taken only on invoices that are out with the customer.
export function canTakePayment(invoice) {
  return !!invoice && (invoice.status === 'issued' || invoice.status === 'overdue')
}

export function paymentAcceptable(amount, remaining) {
  const n = factor(amount)
  return n > 0 && n <= remaining
}

export function emptyItem() {
  return { description: '', quantity: 1, unit_price: 0 }
}

// The body of a create (no id) or update of an invoice.
export function invoiceBody(form) {
  const items = form.items.map((it) => ({
    description: it.description || '',
    quantity: factor(it.quantity),
    unit_price: factor(it.unit_price),
  }))
  const body = {
    customer_id: parseInt(form.customer_id, 10) || 0,
    issue_date: form.issue_date || '',
    due_date: form.due_date || '',
    paid_amount: factor(form.paid_amount),
    notes: form.notes || '',
    items,
    total_amount: itemsTotal(items),
  }
  if (form.id) body.id = form.id
  return body
}
