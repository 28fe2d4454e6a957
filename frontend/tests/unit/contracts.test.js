import { describe, it, expect, vi } from 'vitest'
import { rentalEndDate, remainingDays, rentalStatus, noticeDays, filterContracts, templateName, templateOptionLabel, pageOf, printContract } from '@/features/contracts/contracts'

describe('rental end date', () => {
  it.each([
    ['2026-01-01', 365, '2027-01-01'],
    ['2024-01-01', 366, '2025-01-01'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2025-03-20', 10, '2025-03-30'],
    ['2026-01-01', 0, ''],
    ['2026-01-01', -5, ''],
    ['', 365, ''],
    ['2026/01/01', 365, ''],
  ])('%s plus %s days is %j', (start, days, end) => {
    expect(rentalEndDate(start, days)).toBe(end)
  })

  it('does not move with the time zone or a daylight-saving change', () => {
    const original = process.env.TZ
    for (const tz of ['Asia/Tehran', 'America/New_York', 'Pacific/Kiritimati']) {
      process.env.TZ = tz
      expect(rentalEndDate('2026-03-01', 30)).toBe('2026-03-31')
    }
    process.env.TZ = original
  })
})

describe('rental list cells', () => {
  it.each([
    [-1, 'منقضی شده', 'overdue'],
    [0, '0 روز مانده', 'danger'],
    [3, '3 روز مانده', 'danger'],
    [4, '4 روز مانده', 'plain'],
  ])('%i days left', (days, text, tone) => {
    expect(remainingDays(days)).toEqual({ text, tone })
  })

  it('reads the status and the notice days with their defaults', () => {
    expect(rentalStatus({ expiring_soon: true }).text).toBe('به زودی پایان میابد')
    expect(rentalStatus({ expiring_soon: false }).text).toBe('فعال')
    expect(noticeDays(0)).toBe(30)
    expect(noticeDays(undefined)).toBe(30)
    expect(noticeDays(14)).toBe(14)
  })
})

describe('contract list', () => {
  const templates = [{ id: 2, name: 'قرارداد اجاره', type: 'rental' }]
  const contracts = [
    { id: 1, template_id: 2, property_address: 'تهران، ونک', customer_name: 'علی' },
    { id: 2, template_id: 9, property_address: '', customer_name: 'مريم كريمي' },
  ]

  it('names a missing template by its id', () => {
    expect(templateName(2, templates)).toBe('قرارداد اجاره')
    expect(templateName(9, templates)).toBe('قالب 9')
    expect(templateOptionLabel(templates[0])).toBe('قرارداد اجاره (اجاره)')
  })

  it.each([
    ['ونک', [1]],
    ['مریم کریمی', [2]],
    ['اجاره', [1]],
    ['قالب 9', [2]],
    ['', [1, 2]],
  ])('search %j finds %j', (q, ids) => {
    expect(filterContracts(contracts, q, templates).map((c) => c.id)).toEqual(ids)
  })

  it('reads both a plain list and a page envelope', () => {
    expect(pageOf([{ id: 1 }])).toEqual({ data: [{ id: 1 }], total: 1, totalPages: 1 })
    expect(pageOf({ data: [{ id: 1 }], total: 120, total_pages: 3 })).toEqual({ data: [{ id: 1 }], total: 120, totalPages: 3 })
    expect(pageOf(null)).toEqual({ data: [], total: 0, totalPages: 1 })
  })

  it('prints the contract on an A4 page with its own spacing and table rules', () => {
    const written = []
    vi.spyOn(window, 'open').mockReturnValue({ document: { open() {}, write: (h) => written.push(h), close() {} } })
    printContract('<p>متن</p><table><tr><td>۱</td></tr></table>', 'قرارداد #5')
    const html = written.join('')
    expect(html).toContain('<title>قرارداد #5</title>')
    expect(html).toContain('padding: 20mm')
    expect(html).toContain('line-height: 2;')
    expect(html).toContain('border: 1px solid #333')
    expect(html).toContain('<p>متن</p>')
  })
})
