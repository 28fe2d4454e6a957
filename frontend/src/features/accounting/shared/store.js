import { reactive, computed, inject, provide } from 'vue'
import { readJson } from '@/api/client'
import { can, isArchive } from '@/state/session'
import { acct, listOf, outcome, query } from './api'
import { pagedList, PAGE_SIZE } from './pagedList'
import { isActiveAccount, agentName } from './labels'

const KEY = Symbol('accounting')
const NOTICE_MS = 3000

export const SHEETS = Object.freeze([
  { key: 'summary', label: 'خلاصه' },
  { key: 'transactions', label: 'تراکنش‌ها' },
  { key: 'invoices', label: 'فاکتور‌ها' },
  { key: 'invoice_items', label: 'اقلام فاکتور' },
  { key: 'invoice_payments', label: 'پرداخت فاکتور' },
  { key: 'commissions', label: 'کمیسیون‌ها' },
  { key: 'salary_configs', label: 'تنظیمات حقوق' },
  { key: 'salaries', label: 'لیست حقوق' },
  { key: 'salary_advances', label: 'مساعده‌ها' },
  { key: 'pnl', label: 'سود و زیان' },
  { key: 'commission_report', label: 'گزارش کمیسیون' },
  { key: 'categories', label: 'دسته‌بندی' },
  { key: 'bank_accounts', label: 'حساب‌های بانکی' },
  { key: 'pending_deals', label: 'معاملات در انتظار' },
])

// Every modal of the tab; the new-record shortcuts close them all before opening theirs.
const FORM_KEYS = [
  'transaction',
  'category',
  'invoice',
  'payment',
  'dealReview',
  'commission',
  'payout',
  'salaryConfig',
  'salaryEdit',
  'advance',
  'bankAccount',
  'accountTransactions',
  'export',
]

async function fetchList(promise) {
  const res = await promise
  if (!res.ok) throw new Error(`HTTP ${res.status}`)
  return listOf(await readJson(res))
}

/** State of one open accounting tab: reference data, lists with their filters, forms, notices. */
export function createAccountingStore() {
  let noticeId = 0
  const s = reactive({
    notices: [],
    agents: [],
    categories: [],
    bankAccounts: [],
    showInactiveAccounts: false,
    bankAccountsLoading: false,
    invoiceTemplates: [],
    printTemplateId: 0,
    officeName: '',
    customerCache: new Map(),
    dashboard: null,
    dashboardLoading: false,
    pendingDeals: [],
    salaryConfigs: [],
    salaryConfigsLoading: false,
    salaryView: 'configs',
    filters: {
      transactions: { type: '', category_id: '', start: '', end: '', show_drafts: false },
      invoices: { status: '' },
      commissions: { agent_id: '', status: '' },
      salaries: { year: '', month: '', agent_id: '' },
      reports: { start: '', end: '' },
    },
    forms: Object.fromEntries(FORM_KEYS.map((k) => [k, null])),
    exportChoice: { sections: SHEETS.map((x) => x.key), applyFilters: true, start: '', end: '' },
  })

  const perm = reactive({
    read: computed(() => can('accounting:read')),
    create: computed(() => can('accounting:create') && !isArchive()),
    edit: computed(() => can('accounting:edit')),
    remove: computed(() => can('accounting:delete') && !isArchive()),
    pay: computed(() => can('invoice_payment:create')),
  })

  function notify(text, kind = 'info') {
    const id = ++noticeId
    s.notices.push({ id, text, kind })
    setTimeout(() => {
      const i = s.notices.findIndex((n) => n.id === id)
      if (i >= 0) s.notices.splice(i, 1)
    }, NOTICE_MS)
  }

  const f = s.filters
  const transactions = pagedList((page) => {
    const t = f.transactions
    return acct.transactions({
      page,
      page_size: PAGE_SIZE,
      type: t.type,
      category_id: t.category_id,
      start: t.start,
      end: t.end,
      show_drafts: t.show_drafts ? 'true' : '',
    })
  })
  const invoices = pagedList((page) => acct.invoices({ page, page_size: PAGE_SIZE, status: f.invoices.status }))
  const commissions = pagedList(
    (page) => acct.commissions({ page, page_size: PAGE_SIZE, agent_id: f.commissions.agent_id, status: f.commissions.status }),
    {
      onFailure: ({ refused, body }) =>
        notify(refused ? (body && body.error) || 'خطا در بارگذاری کمیسیون‌ها' : 'خطا در اتصال به سرور', 'error'),
    },
  )
  const salaries = pagedList((page) => {
    const x = f.salaries
    return acct.salaries({ page, page_size: PAGE_SIZE, year: x.year, month: x.month, agent_id: x.agent_id })
  })
  const advances = pagedList((page) => acct.advances({ page, page_size: PAGE_SIZE }))

  // Reference lists: a failed load keeps what was there and is only logged.
  async function keep(label, loader, apply) {
    try {
      apply(await loader())
    } catch (err) {
      console.warn(`accounting: loading ${label} failed`, err)
    }
  }

  const loadAgents = () => keep('agents', () => fetchList(acct.agents()), (v) => (s.agents = v))
  const loadCategories = () => keep('categories', () => fetchList(acct.categories()), (v) => (s.categories = v))
  async function loadBankAccounts() {
    s.bankAccountsLoading = true
    await keep('bank accounts', () => fetchList(acct.bankAccounts(s.showInactiveAccounts)), (v) => (s.bankAccounts = v))
    s.bankAccountsLoading = false
  }
  const loadSalaryConfigs = async () => {
    s.salaryConfigsLoading = true
    await keep('salary settings', () => fetchList(acct.salaryConfigs()), (v) => (s.salaryConfigs = v))
    s.salaryConfigsLoading = false
  }
  async function loadTemplates() {
    await Promise.allSettled([
      keep('invoice templates', () => fetchList(acct.invoiceTemplates()), (v) => (s.invoiceTemplates = v)),
      keep(
        'settings',
        async () => {
          const res = await acct.settings()
          if (!res.ok) throw new Error(`HTTP ${res.status}`)
          return (await readJson(res)) || {}
        },
        (v) => {
          s.printTemplateId = Number(v.default_invoice_template_id) || 0
          s.officeName = typeof v.office_name === 'string' ? v.office_name.trim() : ''
        },
      ),
    ])
  }
  async function loadDashboard() {
    s.dashboardLoading = true
    await keep(
      'dashboard',
      async () => {
        const res = await acct.dashboard()
        if (!res.ok) throw new Error(`HTTP ${res.status}`)
        return readJson(res)
      },
      (v) => v && (s.dashboard = v),
    )
    s.dashboardLoading = false
  }
  const loadPendingDeals = () => keep('pending deals', () => fetchList(acct.pendingDeals()), (v) => (s.pendingDeals = v))

  // Opening the tab: reference data, then the lists, then the figures.
  async function loadAll() {
    await Promise.allSettled([loadAgents(), loadCategories(), loadBankAccounts(), loadTemplates()])
    await Promise.allSettled([transactions.load(), invoices.load(), commissions.load(), loadSalaryConfigs()])
    await Promise.allSettled([loadDashboard(), loadPendingDeals()])
  }

  const reloadFor = {
    dashboard: () => Promise.allSettled([loadDashboard(), loadPendingDeals()]),
    transactions: () => transactions.load(),
    invoices: () => invoices.load(),
    commissions: () => commissions.load(),
    bankAccounts: () => loadBankAccounts(),
  }

  /**
   * Runs one write: shows the server's refusal (or the fallback) and "خطا" when the request throws
   * (a permission refusal shows its own text), the success notice only on success.
   */
  async function act(send, { success, fallback = 'خطا', thrown = 'خطا', after } = {}) {
    let result
    try {
      result = await outcome(send(), fallback)
    } catch (err) {
      notify(err && err.status === 403 && err.message ? err.message : thrown, 'error')
      return null
    }
    if (!result.ok) {
      notify(result.error, 'error')
      return null
    }
    if (after) await after(result.body)
    if (success) notify(success, 'success')
    return result.body || {}
  }

  function openForm(key, value = {}) {
    s.forms[key] = value
  }
  function closeForm(key) {
    s.forms[key] = null
  }
  function closeAllForms() {
    for (const k of FORM_KEYS) s.forms[k] = null
  }

  const activeAccounts = computed(() => s.bankAccounts.filter(isActiveAccount))
  const shownAccounts = computed(() => (s.showInactiveAccounts ? s.bankAccounts : activeAccounts.value))
  const agentOptions = computed(() => s.agents.map((a) => ({ id: a.id, name: agentName(a) })))

  return Object.assign(s, {
    perm,
    notify,
    act,
    transactions,
    invoices,
    commissions,
    salaries,
    advances,
    loadAgents,
    loadCategories,
    loadBankAccounts,
    loadSalaryConfigs,
    loadTemplates,
    loadDashboard,
    loadPendingDeals,
    loadAll,
    reloadFor,
    openForm,
    closeForm,
    closeAllForms,
    activeAccounts,
    shownAccounts,
    agentOptions,
    query,
  })
}

export function provideAccounting(store) {
  provide(KEY, store)
  return store
}

export function useAccounting() {
  const store = inject(KEY, null)
  if (!store) throw new Error('accounting store missing')
  return store
}
