import { describe, it, expect, afterEach } from 'vitest'
import { addDays, localToday, parseIsoDate } from '@/features/files/dialogs/calendar'
import { dealPrefill, applyAmountOrPercent, dealBody, dealRefusal, invoiceTotal, dealTypeText, agentShare } from '@/features/files/dialogs/deal'
import { rentalPrefill, rentalEndDate, rentalRefusal, rentalBody } from '@/features/files/dialogs/rental'

const ORIGINAL_TZ = process.env.TZ
afterEach(() => {
  if (ORIGINAL_TZ === undefined) delete process.env.TZ
  else process.env.TZ = ORIGINAL_TZ
})

// Zones with daylight-saving changes, half-hour offsets and both ends of the offset range.
const ZONES = ['UTC', 'Asia/Tehran', 'America/New_York', 'Europe/London', 'Australia/Lord_Howe', 'Pacific/Kiritimati', 'Pacific/Pago_Pago']

describe('rental end date', () => {
  it.each(ZONES)('is Gregorian calendar arithmetic in %s', (zone) => {
    process.env.TZ = zone
    expect(new Date(Date.UTC(2026, 0, 1, 12)).getTimezoneOffset()).toBe(new Date('2026-01-01T12:00:00Z').getTimezoneOffset())
    expect(addDays('2026-01-01', 365)).toBe('2027-01-01')
    expect(addDays('2024-02-28', 1)).toBe('2024-02-29')
    expect(addDays('2023-02-28', 1)).toBe('2023-03-01')
    // across the spring and autumn clock changes of the northern and southern hemispheres
    expect(addDays('2026-03-07', 2)).toBe('2026-03-09')
    expect(addDays('2026-10-31', 2)).toBe('2026-11-02')
    expect(addDays('2026-04-04', 1)).toBe('2026-04-05')
    expect(addDays('2025-12-31', 1)).toBe('2026-01-01')
  })

  it('is empty without a start date or with a duration of 0 or less', () => {
    expect(addDays('', 30)).toBe('')
    expect(addDays('2026-02-30', 1)).toBe('')
    expect(addDays('2026-01-01', 0)).toBe('')
    expect(addDays('2026-01-01', -5)).toBe('')
    expect(addDays('2026-01-01', '')).toBe('')
    expect(parseIsoDate('2026-1-1')).toBe(null)
  })

  it.each([
    ['UTC', '2026-01-01'],
    ['Asia/Tehran', '2026-01-02'],
    ['America/New_York', '2026-01-01'],
    ['Pacific/Kiritimati', '2026-01-02'],
    ['Pacific/Pago_Pago', '2026-01-01'],
  ])("takes today's date from the user's own calendar in %s", (zone, day) => {
    process.env.TZ = zone
    expect(localToday(new Date('2026-01-01T22:30:00Z'))).toBe(day)
  })
})

describe('rental-period dialog', () => {
  it('starts today for 365 days with a 30-day warning, the tenant carried by the listing and the default template', () => {
    const form = rentalPrefill({ Lat: 30.4, Lng: 56, Address: 'خیابان بهار', SoldToName: 'مینا' }, { tenantName: 'other', templateId: 4, now: new Date(2026, 0, 1, 10) })
    expect(form).toEqual({ lat: 30.4, lng: 56, address: 'خیابان بهار', tenantName: 'مینا', templateId: 4, startDate: '2026-01-01', duration: 365, warningDays: 30 })
    expect(rentalEndDate(form)).toBe('2027-01-01')
    expect(rentalPrefill({ Lat: 1, Lng: 1 }, { tenantName: 'looked up' }).tenantName).toBe('looked up')
  })

  it('refuses a listing without coordinates and a duration of 0 or less', () => {
    const form = rentalPrefill({ Lat: 0, Lng: 0 })
    expect(rentalRefusal(form)).toBe('مشخصات ملک نامعتبر است')
    expect(rentalRefusal({ ...form, lat: 1, duration: 0 })).toBe('مدت اجاره باید بیشتر از صفر باشد')
    expect(rentalRefusal({ ...form, lat: 1, duration: '' })).toBe('مدت اجاره باید بیشتر از صفر باشد')
    expect(rentalRefusal({ ...form, lat: 1 })).toBe('')
    expect(rentalBody({ ...form, lat: 1, templateId: 0, startDate: '2026-05-01', duration: 180, warningDays: '' })).toEqual({
      property_lat: 1,
      property_lng: 0,
      template_id: 0,
      rent_start_date: '2026-05-01',
      rent_duration_days: 180,
      notification_days_before: 30,
    })
  })
})

describe('deal-closing dialog', () => {
  const now = new Date(2026, 0, 10, 9)

  it('prefills a rental with no deposit from the monthly rent at the default 2 percent', () => {
    const form = dealPrefill({ Lat: 1, Lng: 2, DealType: 'rental', PrepaidPrice: 0, MonthlyRent: 20000000, Address: 'کوچه ۵', CustomerID: 8 }, { rate: 0, now })
    expect(form).toMatchObject({ dealType: 'rental', dealAmount: 20000000, percent: 2, commission: 400000, customerId: 8, dueDate: '2026-02-09', agentId: 0, agents: [] })
    expect(form.items).toEqual([{ description: 'حق‌العمله اجاره ملک - کوچه ۵', quantity: 1, unit_price: 400000 }])
  })

  it("prefills a sale with the agent's own rate, the buyer and the agent holding the whole share", () => {
    const form = dealPrefill({ Lat: 1, Lng: 2, DealType: 'sale', Price: 5000000, AgentID: 7, CustomerID: 8, SoldToCustomerID: 9 }, { rate: 3, now })
    expect(form).toMatchObject({ dealType: 'sale', dealAmount: 5000000, percent: 3, commission: 150000, customerId: 9, agents: [{ agent_id: 7, percentage: 100 }] })
    expect(form.items[0].description).toBe('حق‌العمله فروش ملک')
    expect(dealPrefill({ DealType: 'rental', PrepaidPrice: 100, MonthlyRent: 5 }, { now }).dealAmount).toBe(100)
    expect(dealTypeText('اجاره')).toBe('اجاره')
    expect(dealTypeText(' RENTAL ')).toBe('اجاره')
    expect(dealTypeText('whatever')).toBe('فروش')
  })

  it('recomputes the commission and the first item only when amount and percentage are both non-zero', () => {
    const form = dealPrefill({ DealType: 'sale', Price: 1000 }, { now })
    form.dealAmount = 2000
    form.percent = 5
    applyAmountOrPercent(form)
    expect(form.items[0].unit_price).toBe(100)
    form.percent = 0
    applyAmountOrPercent(form)
    expect(form.items[0].unit_price).toBe(100)
  })

  it('sends the split without empty rows, the first kept agent, and the first item as the commission', () => {
    const form = dealPrefill({ Lat: 1, Lng: 2, DealType: 'sale', Price: 1000, AgentID: 7 }, { rate: 10, now })
    form.agents = [{ agent_id: 0, percentage: 50 }, { agent_id: 4, percentage: 0 }, { agent_id: 5, percentage: 60 }, { agent_id: 7, percentage: 40 }]
    form.items.push({ description: 'x', quantity: 2, unit_price: 1500 })
    const body = dealBody(form, false)
    expect(body).toMatchObject({ property_lat: 1, property_lng: 2, deal_type: 'sale', agent_id: 5, deal_amount: 1000, commission_percentage: 10, commission_amount: 100, confirm: false })
    expect(body.agents).toEqual([{ agent_id: 5, percentage: 60 }, { agent_id: 7, percentage: 40 }])
    expect(invoiceTotal(form.items)).toBe(3100)
    expect(agentShare(3100, 50)).toBe(1550)
    form.agents = []
    expect(dealBody(form, true)).toMatchObject({ agents: [], agent_id: 0, confirm: true })
  })

  it('refuses a zero invoice, then a first item of zero', () => {
    const form = dealPrefill({ DealType: 'sale', Price: 0 }, { now })
    expect(dealRefusal(form)).toBe('مبلغ فاکتور باید بیشتر از صفر باشد')
    form.items.push({ description: 'x', quantity: 1, unit_price: 10 })
    expect(dealRefusal(form)).toBe('مبلغ کمیسیون باید بیشتر از صفر باشد')
    form.items[0].unit_price = 5
    expect(dealRefusal(form)).toBe('')
  })
})
