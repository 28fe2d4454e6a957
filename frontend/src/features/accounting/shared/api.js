import { api, readJson } from '@/api/client'

const enc = encodeURIComponent

// Query text from an object; empty, null and undefined values are left out.
export function query(params) {
  const q = new URLSearchParams()
  for (const [k, v] of Object.entries(params || {})) {
    if (v === undefined || v === null || v === '') continue
    q.append(k, String(v))
  }
  const s = q.toString()
  return s ? `?${s}` : ''
}

// The accounting calls the tab makes; each resolves to the raw response like the shared client.
export const acct = {
  dashboard: () => api.get('/api/reports/dashboard'),
  pendingDeals: () => api.get('/api/deals/pending'),
  confirmDeal: (id, body) => api.post(`/api/deals/confirm/${enc(id)}`, body),

  transactions: (params) => api.get(`/api/transactions${query(params)}`),
  createTransaction: (body) => api.post('/api/transactions', body),
  updateTransaction: (id, body) => api.put(`/api/transactions/${enc(id)}`, body),
  deleteTransaction: (id) => api.delete(`/api/transactions/${enc(id)}`),

  categories: () => api.get('/api/transaction-categories'),
  createCategory: (body) => api.post('/api/transaction-categories', body),
  updateCategory: (id, body) => api.put(`/api/transaction-categories/${enc(id)}`, body),
  deleteCategory: (id) => api.delete(`/api/transaction-categories/${enc(id)}`),

  agents: () => api.get('/get_all_agents'),
  invoiceTemplates: () => api.get('/get_templates?category=invoice'),
  settings: () => api.getSettings(),
  customerById: (id) => api.get(`/customers/search?id=${enc(id)}`),

  invoices: (params) => api.get(`/api/invoices${query(params)}`),
  invoice: (id) => api.get(`/api/invoices/${enc(id)}`),
  createInvoice: (body) => api.post('/api/invoices', body),
  updateInvoice: (id, body) => api.put(`/api/invoices/${enc(id)}`, body),
  deleteInvoice: (id) => api.delete(`/api/invoices/${enc(id)}`),
  setInvoiceStatus: (id, status) => api.patch(`/api/invoices/${enc(id)}/status`, { status }),
  addPayment: (id, body) => api.addInvoicePayment(id, body),

  commissions: (params) => api.get(`/api/commissions${query(params)}`),
  createCommission: (body) => api.post('/api/commissions', body),
  setCommissionStatus: (id, body) => api.patch(`/api/commissions/${enc(id)}/status`, body),
  deleteCommission: (id) => api.delete(`/api/commissions/${enc(id)}`),

  salaryConfigs: () => api.get('/api/salary-configs'),
  salaryConfigOfAgent: (agentId) => api.get(`/api/salary-configs/${enc(agentId)}`),
  createSalaryConfig: (body) => api.post('/api/salary-configs', body),
  updateSalaryConfig: (id, body) => api.put(`/api/salary-configs/${enc(id)}`, body),
  deleteSalaryConfig: (id) => api.delete(`/api/salary-configs/${enc(id)}`),

  salaries: (params) => api.get(`/api/salaries${query(params)}`),
  createSalary: (body) => api.post('/api/salaries', body),
  updateSalary: (id, body) => api.put(`/api/salaries/${enc(id)}`, body),
  // Browsers send no Content-Length on a PATCH without a body, and the server's HTTP layer refuses
  // such a request; an empty JSON object carries nothing and passes.
  paySalary: (id) => api.patch(`/api/salaries/${enc(id)}/pay`, {}),

  advances: (params) => api.get(`/api/salary-advances${query(params)}`),
  createAdvance: (body) => api.post('/api/salary-advances', body),
  setAdvanceStatus: (id, status) => api.patch(`/api/salary-advances/${enc(id)}/status`, { status }),
  deleteAdvance: (id) => api.delete(`/api/salary-advances/${enc(id)}`),

  bankAccounts: (showInactive) => api.getBankAccounts(showInactive ? { show_inactive: 'true' } : undefined),
  createBankAccount: (body) => api.createBankAccount(body),
  updateBankAccount: (id, body) => api.updateBankAccount(id, body),
  deleteBankAccount: (id) => api.deleteBankAccount(id),
  bankAccountTransactions: (id, params) => api.get(`/api/bank-accounts/${enc(id)}/transactions${query(params)}`),

  pnl: (params) => api.get(`/api/reports/pnl${query(params)}`),
  commissionReport: (params) => api.get(`/api/reports/commissions${query(params)}`),

  exportWorkbook: (request) => api.post('/api/accounting/export', request),
}

// The server sends an empty list as null.
export function listOf(body) {
  return Array.isArray(body) ? body : []
}

// One request's outcome: {ok, body} on success, {ok: false, error} with the server's text or the
// fallback when refused. Errors thrown by the client (no connection, 401/403) propagate.
export async function outcome(promise, fallback = 'خطا') {
  const res = await promise
  const body = await readJson(res)
  if (res.ok) return { ok: true, body }
  const error = body && typeof body.error === 'string' && body.error ? body.error : fallback
  return { ok: false, error, status: res.status }
}
