export function customerName(c) {
  if (!c) return ''
  return [c.First_name, c.Last_name].filter((x) => x !== undefined && x !== null && x !== '').join(' ')
}

export function customerLabel(c) {
  const name = customerName(c)
  return c && c.Phone1 ? `${name} — ${c.Phone1}` : name
}

// Local filtering for a picker that is handed its customers.
export function filterCustomers(customers, query) {
  const q = String(query || '').trim().toLowerCase()
  if (!q) return customers.slice(0, 20)
  return customers
    .filter((c) => [c.First_name, c.Last_name, c.Phone1].map((x) => x ?? '').join(' ').toLowerCase().includes(q))
    .slice(0, 30)
}

function num(v) {
  if (v === '' || v === null || v === undefined) return 0
  const n = Number(v)
  return Number.isFinite(n) ? n : 0
}

// Write body of POST /create_customer from the creation form.
export function customerRequestBody(form) {
  return {
    first: form.first.trim(),
    last: form.last.trim(),
    phone1: form.phone1.trim(),
    phone2: form.phone2.trim(),
    national: form.national.trim(),
    email: form.email.trim(),
    address: form.address.trim(),
    note: form.note,
    budget_min: num(form.budget_min),
    budget_max: num(form.budget_max),
    desired_location: form.desired_location.trim(),
    desired_type: num(form.desired_type),
    size_min: num(form.size_min),
    size_max: num(form.size_max),
    agent_id: num(form.agent_id),
  }
}

export function emptyCustomerForm() {
  return {
    first: '',
    last: '',
    phone1: '',
    phone2: '',
    national: '',
    email: '',
    address: '',
    note: '',
    budget_min: '',
    budget_max: '',
    desired_location: '',
    desired_type: 0,
    size_min: '',
    size_max: '',
    agent_id: 0,
  }
}
