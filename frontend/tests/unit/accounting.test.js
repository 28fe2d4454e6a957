import { describe, it, expect, vi, beforeEach } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { lineTotal, itemsTotal, remainingOf, canTakePayment, paymentAcceptable, invoiceBody } from '@/features/accounting/invoices/invoiceMath'
import { itemsTableHtml, invoiceVariables, standardInvoiceBody, escapeHtml, printInvoice } from '@/features/accounting/invoices/invoicePrint'
import { buildExportRequest, filenameFromDisposition } from '@/features/accounting/export/exportRequest'
import { dealTypeText, yearChoices, percentOf } from '@/features/accounting/shared/labels'
import { netCommission, paidDateText } from '@/features/accounting/commissions/commissionMath'
import { monthToCreate } from '@/features/accounting/salaries/salaryMonth'
import { pagedList } from '@/features/accounting/shared/pagedList'
import { createAccountingStore, provideAccounting, SHEETS } from '@/features/accounting/shared/store'
import AdvanceForm from '@/features/accounting/salaries/AdvanceForm.vue'
import DashboardView from '@/features/accounting/dashboard/DashboardView.vue'
import ReportsView from '@/features/accounting/reports/ReportsView.vue'
import ExportDialog from '@/features/accounting/export/ExportDialog.vue'
import { _resetClientState } from '@/api/client'
import { currentUser, currentPermissions, clearSession } from '@/state/session'
import { jsonResponse, fakeFetch, flush } from './helpers'

describe('invoice sums', () => {
  it('totals two items as the server does', () => {
    const items = [
      { description: 'a', quantity: 2, unit_price: 1500 },
      { description: 'b', quantity: 1, unit_price: 700 },
    ]
    expect(itemsTotal(items)).toBe(3700)
    const body = invoiceBody({ id: 0, customer_id: '', issue_date: '', due_date: '', paid_amount: '', notes: '', items })
    expect(body).toEqual({
      customer_id: 0,
      issue_date: '',
      due_date: '',
      paid_amount: 0,
      notes: '',
      items: [
        { description: 'a', quantity: 2, unit_price: 1500 },
        { description: 'b', quantity: 1, unit_price: 700 },
      ],
      total_amount: 3700,
    })
    expect(invoiceBody({ id: 7, items: [] }).id).toBe(7)
  })

  it.each([
    [{ quantity: '', unit_price: 100 }, 0],
    [{ quantity: 3, unit_price: 'x' }, 0],
    [{ quantity: null, unit_price: 5 }, 0],
    [{ unit_price: 5 }, 0],
    [{ quantity: '2', unit_price: '2.5' }, 5],
  ])('a missing or non-numeric factor counts as 0: %o', (item, total) => {
    expect(lineTotal(item)).toBe(total)
  })

  it('takes payments only up to the remainder, and only on issued or overdue invoices', () => {
    const inv = { total_amount: 1000, paid_amount: 800, status: 'issued' }
    expect(remainingOf(inv)).toBe(200)
    expect(remainingOf({ total_amount: 100, paid_amount: 300 })).toBe(0)
    expect(paymentAcceptable(200, 200)).toBe(true)
    expect(paymentAcceptable(201, 200)).toBe(false)
    expect(paymentAcceptable(0, 200)).toBe(false)
    expect(paymentAcceptable(-5, 200)).toBe(false)
    expect(paymentAcceptable('', 200)).toBe(false)
    expect(['draft', 'issued', 'paid', 'overdue', 'cancelled'].filter((status) => canTakePayment({ status }))).toEqual(['issued', 'overdue'])
  })
})

describe('invoice printing', () => {
  it('builds the items table with row numbers, two-decimal quantities and a row when empty', () => {
    const html = itemsTableHtml([{ description: '', quantity: 1.256, unit_price: 1500 }])
    expect(html).toContain('ردیف')
    expect(html).toContain('—')
    expect(html).toContain('۱٫۲۶')
    expect(html).toContain('۱٬۸۸۴') // quantity × unit price when the item has no total
    expect(itemsTableHtml([])).toContain('موردی ثبت نشده است')
  })

  it('escapes what users typed, so a name cannot inject markup into the print window', () => {
    const inv = { invoice_number: 'INV-1', status: 'issued', total_amount: 10, paid_amount: 0, notes: '<img src=x onerror=alert(1)>', items: [{ description: '<b>x</b>', quantity: 1, unit_price: 10 }] }
    const vars = invoiceVariables(inv, { First_name: '<script>', Last_name: 'x' }, '')
    const page = standardInvoiceBody(inv, vars, '')
    expect(page).not.toContain('<img src=x')
    expect(page).not.toContain('<b>x</b>')
    expect(page).toContain(escapeHtml('<script> x'))
    expect(page).not.toContain('class="letterhead"')
  })

  // A print window stand-in that keeps what was written into it.
  function capturePrintWindow() {
    const win = { written: '', opener: {}, document: { open() {}, write: (h) => (win.written += h), close() {} } }
    vi.spyOn(window, 'open').mockReturnValue(win)
    return win
  }
  const printable = { id: 3, invoice_number: 'INV-1403-007', status: 'issued', customer_id: 0, customer_name: '<i>x</i>', total_amount: 3700, paid_amount: 0, notes: '', items: [{ description: 'الف', quantity: 2, unit_price: 1500, total: 3000 }] }

  it('prints with the chosen template, its values escaped and the items table only where the template asks for it', async () => {
    const store = {
      printTemplateId: 4,
      officeName: '',
      customerCache: new Map(),
      invoiceTemplates: [
        { id: 4, body: '<h2>{{agency.name}}</h2><p>{{invoice.number}} {{customer.name}}</p>{{items_table_html}}' },
        { id: 5, body: '<p>{{ invoice.total }}</p>' },
      ],
    }
    let win = capturePrintWindow()
    await printInvoice(store, printable)
    expect(win.written).toContain('<title>فاکتور INV-1403-007</title>')
    expect(win.written).toContain('<h2>آژانس املاک</h2>')
    expect(win.written).toContain('&lt;i&gt;x&lt;/i&gt;')
    expect(win.written).toContain('<table')
    expect(win.written).toContain('الف')

    store.printTemplateId = 5
    win = capturePrintWindow()
    await printInvoice(store, printable)
    expect(win.written).toContain('<p>۳٬۷۰۰</p>')
    expect(win.written).not.toContain('<table')

    // A template that is no longer loaded falls back to the standard page.
    store.printTemplateId = 9
    win = capturePrintWindow()
    await printInvoice(store, printable)
    expect(win.written).toContain('<h1>فاکتور</h1>')
    expect(win.written).toContain('مانده حساب: ۳٬۷۰۰')
  })

  it('fills the variables with the looked-up customer, dashes for missing values and the default agency name', () => {
    const vars = invoiceVariables(
      { invoice_number: 'INV-9', status: 'overdue', issue_date: '2024-03-20', due_date: '', total_amount: 3700, paid_amount: 700, customer_name: 'از فاکتور' },
      { First_name: 'سارا', Last_name: 'رضایی', Phone1: '0912', Address: '', National_id: null },
      '',
    )
    expect(vars['invoice.status']).toBe('سررسید گذشته')
    expect(vars['invoice.issue_date']).toBe('1403/01/01')
    expect(vars['invoice.due_date']).toBe('—')
    expect(vars['invoice.remaining']).toBe('۳٬۰۰۰')
    expect(vars['customer.name']).toBe('سارا رضایی')
    expect(vars['customer.address']).toBe('—')
    expect(vars['customer.national_id']).toBe('—')
    expect(vars['agency.name']).toBe('آژانس املاک')
    expect(invoiceVariables({ customer_name: 'از فاکتور' }, null, 'دفتر')['customer.name']).toBe('از فاکتور')
  })
})

describe('export request', () => {
  const filters = {
    transactions: { type: 'expense', category_id: '5', start: '2024-01-01', end: '', show_drafts: false },
    invoices: { status: 'paid' },
    commissions: { agent_id: 3, status: '' },
    salaries: { year: 1403, month: '', agent_id: '' },
    reports: { start: '', end: '2024-02-01' },
  }

  it('carries the chosen sheets in workbook order and every filter as text', () => {
    const req = buildExportRequest({ sections: ['pnl', 'summary', 'transactions'], applyFilters: true, start: '', end: '' }, filters)
    expect(req.sections).toEqual(['summary', 'transactions', 'pnl'])
    expect(req.apply_filters).toBe(true)
    expect(req.filters.transactions).toEqual({ type: 'expense', category_id: '5', start: '2024-01-01', end: '', show_drafts: false })
    expect(req.filters.commissions).toEqual({ agent_id: '3', status: '' })
    expect(req.filters.salaries).toEqual({ year: '1403', month: '', agent_id: '' })
    expect(req.filters.reports).toEqual({ start: '', end: '2024-02-01' })
    expect(SHEETS).toHaveLength(14)
  })

  it.each([
    ["attachment; filename*=UTF-8''%D8%AD.xlsx", 'ح.xlsx'],
    ['attachment; filename="accounting-1403.xlsx"; filename*=UTF-8\'\'%D8%AD%D8%B3.xlsx', 'حس.xlsx'],
    ['attachment; filename="report 1.xlsx"', 'report 1.xlsx'],
    ['attachment; filename=plain.xlsx', 'plain.xlsx'],
    ["attachment; filename*=UTF-8''%E0%A4%A.xlsx", '%E0%A4%A.xlsx'],
    ['attachment; filename="../../etc/x.xlsx"', 'x.xlsx'],
    ['attachment', 'accounting.xlsx'],
    [null, 'accounting.xlsx'],
  ])('Content-Disposition %o names the file %o', (header, name) => {
    expect(filenameFromDisposition(header)).toBe(name)
  })
})

describe('commissions, salaries and labels', () => {
  it('net commission subtracts the office share, a missing share counts as 0', () => {
    expect(netCommission({ commission_amount: 1000000, agency_commission_amount: 200000 })).toBe(800000)
    expect(netCommission({ commission_amount: 1000000 })).toBe(1000000)
  })

  it('shows a payout date only when it is set', () => {
    expect(paidDateText({ String: '2024-03-20 10:00:00', Valid: true })).toBe('2024-03-20 10:00:00')
    expect(paidDateText({ String: '2024-03-20', Valid: false })).toBe('')
    expect(paidDateText(null)).toBe('')
  })

  it.each([
    ['rental', 'اجاره'],
    ['  RENTAL ', 'اجاره'],
    ['اجاره', 'اجاره'],
    ['sale', 'فروش'],
    ['', 'فروش'],
    [null, 'فروش'],
  ])('deal type %o reads %o', (v, text) => {
    expect(dealTypeText(v)).toBe(text)
  })

  it('offers five years around the current one and whole-unit shares', () => {
    expect(yearChoices(1403)).toEqual([1401, 1402, 1403, 1404, 1405])
    expect(percentOf(20000000, 2)).toBe(400000)
    expect(percentOf(1000, 2.5)).toBe(25)
  })

  it('asks only for what the salary filters leave open, and nothing is created when a prompt is cancelled', () => {
    const asked = []
    const answer = { 'سال را وارد کنید:': '۱۴۰۳', 'ماه را وارد کنید:': '9' }
    const month = monthToCreate({ agent_id: '4', year: '', month: '' }, (q) => (asked.push(q), answer[q]))
    expect(asked).toEqual(['سال را وارد کنید:', 'ماه را وارد کنید:'])
    expect(month).toEqual({ agent_id: 4, year: 1403, month: 9 })
    expect(monthToCreate({ agent_id: '', year: '1403', month: '9' }, () => null)).toBeNull()
    expect(monthToCreate({ agent_id: '2', year: '1403', month: '' }, () => '  ')).toBeNull()
  })
})

describe('server-paged lists', () => {
  it('steps back a page when the current page came back empty, and keeps rows when a load fails', async () => {
    const pages = { 1: { data: [{ id: 1 }], total: 51, total_pages: 1 }, 2: { data: null, total: 50, total_pages: 1 } }
    const asked = []
    let fail = false
    const list = pagedList(async (page) => {
      asked.push(page)
      if (fail) throw new Error('offline')
      return jsonResponse(200, pages[page])
    }, { onFailure: () => {} })
    list.page = 2
    await list.load()
    expect(asked).toEqual([2, 1])
    expect(list.page).toBe(1)
    expect(list.rows).toEqual([{ id: 1 }])
    fail = true
    await list.load()
    expect(list.rows).toEqual([{ id: 1 }])
    expect(list.loading).toBe(false)
  })

  it('applies only the newest answer when loads overlap', async () => {
    let release
    const slow = new Promise((r) => (release = r))
    let n = 0
    const list = pagedList(async () => {
      n += 1
      if (n === 1) {
        await slow
        return jsonResponse(200, { data: [{ id: 'old' }], total: 1, total_pages: 1 })
      }
      return jsonResponse(200, { data: [{ id: 'new' }], total: 1, total_pages: 1 })
    })
    const first = list.load()
    await list.load()
    release()
    await first
    expect(list.rows).toEqual([{ id: 'new' }])
  })
})

describe('advance form', () => {
  it('preselects the current Jalali month and year', async () => {
    vi.useFakeTimers({ now: new Date('2024-12-01T10:00:00'), toFake: ['Date'] })
    const Host = defineComponent({
      setup() {
        const store = provideAccounting(createAccountingStore())
        store.openForm('advance', {})
        return () => h(AdvanceForm)
      },
    })
    const wrapper = mount(Host, { attachTo: document.getElementById('app') })
    await nextTick()
    await nextTick()
    const month = document.querySelector('[data-form="advance"] select[name="repay_month"]')
    const year = document.querySelector('[data-form="advance"] select[name="repay_year"]')
    expect(month.value).toBe('9')
    expect(year.value).toBe('1403')
    expect([...year.options].map((o) => o.value)).toEqual(['1401', '1402', '1403', '1404', '1405'])
    wrapper.unmount()
  })
})

// One accounting screen mounted with its tab's store, as the frame provides it.
function mountWith(component, prepare = () => {}) {
  let store
  const Host = defineComponent({
    setup() {
      store = provideAccounting(createAccountingStore())
      prepare(store)
      return () => h(component)
    },
  })
  const wrapper = mount(Host, { attachTo: document.getElementById('app') })
  return { wrapper, store }
}

describe('accounting screens', () => {
  beforeEach(() => {
    _resetClientState()
    clearSession()
    currentUser.value = { token: 't', agent_id: 1, agent_name: 'x', role: 'manager', database: 'main', permissions: [] }
    currentPermissions.value = ['accounting:read', 'accounting:create', 'accounting:edit', 'accounting:delete']
  })

  it('addresses a pending deal without an invoice by its transaction when confirming and dropping it', async () => {
    const f = fakeFetch({
      'POST /api/deals/confirm/77': { body: { status: 'ok' } },
      'DELETE /api/invoices/77': { body: { status: 'ok' } },
      'GET /api/deals/pending': { body: null },
      'GET /api/reports/dashboard': { body: {} },
      'GET /api/invoices': { body: { data: null, total: 0, total_pages: 1 } },
      'GET /api/commissions': { body: { data: null, total: 0, total_pages: 1 } },
    })
    vi.stubGlobal('fetch', f)
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    const deal = { invoice_id: 0, transaction_id: 77, invoice_number: '', deal_amount: 1000, percentage: 2, commission_amount: 20, deal_type: 'rental' }
    const { wrapper, store } = mountWith(DashboardView, (s) => {
      s.pendingDeals = [deal]
      s.dashboard = { total_bank_balance: 5, bank_accounts_count: 0, recent_transactions: null }
    })
    await nextTick()
    expect(wrapper.find('[data-card="bank"]').text()).not.toContain('حساب)')
    const buttons = () => wrapper.findAll('[data-box="pending-deals"] button')
    await buttons().find((b) => b.text() === 'حذف').trigger('click')
    await flush()
    await flush()
    expect(f.calls.some((c) => c.method === 'DELETE' && c.path.endsWith('/api/invoices/77'))).toBe(true)
    store.openForm('dealReview', { deal })
    await nextTick()
    await nextTick()
    document.querySelector('#app-overlay .acc-form__actions .acc-btn--primary').click()
    await flush()
    await flush()
    const post = f.calls.find((c) => c.method === 'POST' && c.path.endsWith('/api/deals/confirm/77'))
    expect(JSON.parse(post.init.body)).toEqual({ description: '', notes: '', commission_amount: 20, deal_amount: 1000, percentage: 2 })
    wrapper.unmount()
  })

  it('styles the net card of a profit-and-loss report with a loss as an expense', async () => {
    vi.stubGlobal(
      'fetch',
      fakeFetch({ 'GET /api/reports/pnl': { body: { total_income: 100, total_expense: 250, net_profit: -150, by_category: null } } }),
    )
    const { wrapper } = mountWith(ReportsView)
    await wrapper.find('[data-action="generate"]').trigger('click')
    await flush()
    await flush()
    await nextTick()
    expect(wrapper.find('[data-card="net"]').classes()).toContain('acc-report-card--expense')
    expect(wrapper.findAll('.acc-report-empty')).toHaveLength(2)
    wrapper.unmount()
  })

  it('shows a refused export in the dialog and keeps it open; no sheet chosen sends nothing', async () => {
    const f = fakeFetch({ 'POST /api/accounting/export': { status: 400, body: { error: 'درخواست نامعتبر است' } } })
    vi.stubGlobal('fetch', f)
    const { wrapper, store } = mountWith(ExportDialog, (s) => s.openForm('export', {}))
    await nextTick()
    const submit = () => document.querySelector('#app-overlay .acc-form__actions .acc-btn--primary')
    submit().click()
    await flush()
    await flush()
    await nextTick()
    expect(document.querySelector('[data-error]').textContent).toBe('درخواست نامعتبر است')
    expect(store.forms.export).not.toBeNull()
    document.querySelector('[data-action="none"]').click()
    await nextTick()
    expect(document.querySelector('[data-count]').textContent).toBe('0 از 14 برگه')
    expect(submit().disabled).toBe(true)
    expect(f.calls.filter((c) => c.path.includes('/api/accounting/export'))).toHaveLength(1)
    wrapper.unmount()
  })
})
