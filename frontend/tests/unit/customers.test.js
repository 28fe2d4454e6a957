import { describe, it, expect } from 'vitest'
import {
  budgetText,
  sizeText,
  typeName,
  agentName,
  listingStatus,
  listingPriceText,
  listingCardModel,
  customerListQuery,
  emptyFilters,
  formFromCustomer,
  customerWriteBody,
  saveErrorMessage,
  emptyCustomerForm,
} from '@/features/customers/customerText'
import { matchReportVariables, printableResults, matchAllVariables, customerSectionsHtml } from '@/features/customers/matchReport'
import { normalizeHistory, dealsTimeline, summaryCards, historyPrintHtml, wishText } from '@/features/customers/history/history'
import { fillTemplate } from '@/services/print'

const fa = (n) => new Intl.NumberFormat('fa-IR').format(n)
const types = [
  { Id: 1, Name: 'آپارتمان' },
  { Id: 2, Name: '' },
]

describe('budget cell', () => {
  const rental = (o) => ({ desired_deal_type: 'rental', ...o })
  it.each([
    ['both rental parts', rental({ prepaid_budget_min: 100, prepaid_budget_max: 200, monthly_rent_min: 5, monthly_rent_max: 9 }), `پیش‌پرداخت: ${fa(100)} - ${fa(200)} | اجاره: ${fa(5)} - ${fa(9)}`],
    ['only a maximum deposit', rental({ prepaid_budget_max: 200 }), `پیش‌پرداخت تا ${fa(200)}`],
    ['only a minimum rent', rental({ monthly_rent_min: 7 }), `اجاره: ${fa(7)}`],
    ['a rental wish without parts', rental({ budget_min: 500 }), '-'],
    ['a sale range', { desired_deal_type: 'sale', budget_min: 1000, budget_max: 2000 }, `${fa(1000)} - ${fa(2000)}`],
    ['only a sale maximum', { budget_max: 2000 }, fa(2000)],
    ['nothing set', {}, '-'],
  ])('%s', (_, customer, expected) => {
    expect(budgetText(customer)).toBe(expected)
  })

  it('shows sizes and names with their fallbacks', () => {
    expect(sizeText({ size_min: 80, size_max: 0 })).toBe(fa(80))
    expect(sizeText({})).toBe('-')
    expect(typeName(1, types)).toBe('آپارتمان')
    expect(typeName(2, types)).toBe('نوع 2')
    expect(typeName(9, types)).toBe('نوع 9')
    expect(typeName(0, types)).toBe('-')
    const agents = [{ id: 3, first_name: 'سارا', last_name: 'رضایی' }]
    expect(agentName(3, agents)).toBe('سارا رضایی')
    expect(agentName(4, agents)).toBe('-')
    expect(agentName(0, agents)).toBe('-')
  })
})

describe('listing card', () => {
  it('reads the status in any letter case, and a missing status as available', () => {
    expect(listingStatus({ Status: 'SOLD' })).toEqual({ key: 'sold', label: 'فروخته شده' })
    expect(listingStatus({ status: 'Rented' })).toEqual({ key: 'rented', label: 'اجاره شده' })
    expect(listingStatus({})).toEqual({ key: 'available', label: 'فعال' })
    expect(listingStatus({ Status: 'odd' }).label).toBe('odd')
  })

  it.each([
    [{ DealType: 'rental', PrepaidPrice: 100, MonthlyRent: 0 }, `${fa(100)} تومان پیش‌پرداخت | اجاره توافقی`],
    [{ DealType: 'rental', PrepaidPrice: 0, MonthlyRent: 5 }, `پیش‌پرداخت توافقی | ${fa(5)} تومان/ماه`],
    [{ DealType: 'sale', Price: 0 }, 'توافقی'],
    [{ Price: 1500 }, `${fa(1500)} تومان`],
  ])('price text of %j', (listing, expected) => {
    expect(listingPriceText(listing)).toBe(expected)
  })

  it('lists only the details that are present and all three utilities', () => {
    const m = listingCardModel({ Type: 1, Metraj: '120', Dimension: '', Address: 'تهران', Water: 1, Electricity: 0, Gas: 1 }, types)
    expect(m.lines).toEqual(['📐 متراژ: 120 م²', '📍 تهران'])
    expect(m.utilities.map((u) => u.text)).toEqual(['✓ آب', '✕ برق', '✓ گاز'])
    expect(m.desc).toBe('')
  })
})

describe('list query', () => {
  it('always sends the page and size, and each filter only when set', () => {
    expect(customerListQuery(2, emptyFilters())).toBe('page=2&page_size=50')
    const q = customerListQuery(1, { ...emptyFilters(), q: '  علی ', deal_type: 'rental', min_budget: 0, max_size: 200, agent_id: 4, desired_type: 0 })
    expect(Object.fromEntries(new URLSearchParams(q))).toEqual({ page: '1', page_size: '50', q: 'علی', deal_type: 'rental', min_budget: '0', max_size: '200', agent_id: '4' })
  })
})

describe('customer form', () => {
  it('shows zeros as empty fields and sends empty fields as zeros, hidden ranges included', () => {
    const form = formFromCustomer({ id: 5, First_name: 'علی', Last_name: 'نوری', Phone1: '0912', budget_min: 0, budget_max: 900, desired_deal_type: 'sale', desired_type: '3', agent_id: 2 })
    expect(form.budget_min).toBe('')
    expect(form.budget_max).toBe(900)
    form.desired_deal_type = 'rental'
    form.prepaid_budget_max = 50
    const body = customerWriteBody(form)
    expect(body).toMatchObject({ first: 'علی', last: 'نوری', phone1: '0912', budget_min: 0, budget_max: 900, prepaid_budget_max: 50, desired_type: 3, agent_id: 2, desired_deal_type: 'rental' })
    expect(Object.keys(body).sort()).toEqual(
      ['first', 'last', 'phone1', 'phone2', 'national', 'email', 'address', 'note', 'budget_min', 'budget_max', 'desired_location', 'desired_type', 'size_min', 'size_max', 'agent_id', 'desired_deal_type', 'prepaid_budget_min', 'prepaid_budget_max', 'monthly_rent_min', 'monthly_rent_max'].sort(),
    )
    expect(customerWriteBody({ ...emptyCustomerForm(), desired_deal_type: 'either' }).desired_deal_type).toBe('')
  })

  it.each([
    ['{"error":"شماره تکراری است"}', 'خطا در ذخیره مشتری\nشماره تکراری است'],
    ['plain failure', 'خطا در ذخیره مشتری\nplain failure'],
    ['', 'خطا در ذخیره مشتری'],
    ['{"error":"unauthorized"}', 'خطا در ذخیره مشتری'],
    ['forbidden', 'خطا در ذخیره مشتری'],
  ])('save failure %j', (text, expected) => {
    expect(saveErrorMessage(text)).toBe(expected)
  })
})

describe('match reports', () => {
  const customer = { id: 1, First_name: 'علی', Last_name: 'نوری', Phone1: '', Email: 'a@b.c', desired_type: 1, desired_deal_type: 'rental', monthly_rent_max: 9 }
  const listing = { Type: 1, Address: 'تهران', Price: 100, Status: 'available' }

  it('fills every match_report variable, with dashes for missing contact data', () => {
    const vars = matchReportVariables(customer, [listing, listing], types, new Date('2025-01-01T10:00:00'))
    expect(vars['customer.phone']).toBe('-')
    expect(vars['customer.national_id']).toBe('-')
    expect(vars['customer.desired_type']).toBe('آپارتمان')
    expect(vars['customer.deal_type']).toBe('اجاره')
    expect(vars['customer.rental_budget']).toBe(`اجاره تا ${fa(9)}`)
    expect(vars.match_count).toBe('2')
    expect(vars.matched_properties_html.match(/class="mr-card"/g)).toHaveLength(2)
    const filled = fillTemplate('{{ customer.first_name }} {{customer.last_name}}: {{match_count}}', vars)
    expect(filled).toBe('علی نوری: 2')
  })

  it('prints only customers with criteria and at least one match', () => {
    const results = [
      { customer: { id: 1, First_name: 'الف' }, matches: [listing], match_count: 1, has_criteria: true },
      { customer: { id: 2, First_name: 'ب' }, matches: [], match_count: 0, has_criteria: true },
      { customer: { id: 3, First_name: 'پ' }, matches: [listing], match_count: 1, has_criteria: false },
    ]
    expect(printableResults(results).map((r) => r.customer.id)).toEqual([1])
    const html = customerSectionsHtml(results, types)
    expect(html).toContain('الف')
    expect(html).not.toContain('>ب<')
    const vars = matchAllVariables({ results, total_matches: 1 }, types)
    expect(vars.total_customers).toBe('0')
    expect(vars.total_matches).toBe('1')
  })
})

describe('customer history', () => {
  const invoices = [
    { issue_date: '2024-03-01', property_lat: 1, property_lng: 1 },
    { issue_date: '2024-05-01', property_lat: 1, property_lng: 1 },
    { issue_date: '2024-04-01', property_lat: 2, property_lng: 2 },
  ]
  const history = normalizeHistory({
    customer: { First_name: 'رضا', Last_name: '', desired_location: 'نیاوران' },
    owned: [
      { Lat: 1, Lng: 1, Status: 'sold', SoldToCustomerID: 9, DealType: 'sale', Price: 500, Type: 1, counterparty_name: 'سارا' },
      { Lat: 5, Lng: 5, Status: 'sold', SoldToCustomerID: 0, DealType: 'sale', Type: 1 },
      { Lat: 3, Lng: 3, Status: 'rented', DealType: 'rental', PrepaidPrice: 10, MonthlyRent: 0, Type: 1, counterparty_name: 'مینا' },
    ],
    acquired: [{ Lat: 2, Lng: 2, Status: 'rented', DealType: 'rental', Type: 1, Address: '', counterparty_name: 'حسن' }],
    invoices,
  })

  it('reads a partial answer as empty lists', () => {
    const h = normalizeHistory({ customer: null, sms: 'x' })
    expect(h.sms).toEqual([])
    expect(h.customer).toEqual({})
    expect(h.has_accounting).toBe(false)
  })

  it('builds the deals, newest invoice date first, undated last, and skips a sale without a buyer', () => {
    const deals = dealsTimeline(history, types)
    expect(deals.map((d) => d.label)).toEqual(['فروش', 'اجاره کرده (فعال)', 'اجاره داده (فعال)'])
    expect(deals[0].counterparty).toBe('خریدار: سارا')
    expect(deals[0].date).toBe('1403/02/12')
    expect(deals[1].title).toBe('آپارتمان · بدون آدرس')
    expect(deals[1].counterparty).toBe('مالک: حسن')
    expect(deals[2].date).toBe('')
    expect(deals[2].money).toBe(`${fa(10)} پیش‌پرداخت`)
  })

  it('shows the money cards only with accounting and marks an outstanding balance', () => {
    expect(summaryCards({ buys: 1 }, false).map((c) => c.label)).toEqual(['خریدها', 'فروش‌ها', 'اجاره‌های فعال', 'املاک فعلی'])
    const cards = summaryCards({ outstanding: 5 }, true)
    expect(cards.at(-1)).toMatchObject({ label: 'مانده حساب', tone: 'outstanding' })
    expect(summaryCards({ outstanding: 0 }, true).at(-1).tone).toBe('settled')
    expect(wishText({ desired_location: 'نیاوران' })).toBe('خرید و اجاره در نیاوران')
    expect(wishText({ desired_deal_type: 'sale' })).toBe('خرید/فروش')
    expect(wishText({})).toBe('')
  })

  it('prints escaped values and leaves out the accounting rows without the right', () => {
    const h = normalizeHistory({ ...history, customer: { First_name: '<b>x</b>' }, invoices: [{ invoice_number: 'INV-1', issue_date: '2024-01-01', total_amount: 10, status: 'paid' }] })
    const without = historyPrintHtml(h, types, false)
    expect(without).toContain('&lt;b&gt;x&lt;/b&gt;')
    expect(without).not.toContain('کل فاکتور‌ها')
    expect(without).not.toContain('INV-1')
    const withAcc = historyPrintHtml(h, types, true)
    expect(withAcc).toContain('کل فاکتور‌ها')
    expect(withAcc).toContain('فاکتور INV-1')
    expect(withAcc).toContain('(پرداخت شده)')
  })
})
