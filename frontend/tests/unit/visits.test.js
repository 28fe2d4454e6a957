import { describe, it, expect } from 'vitest'
import { JALALI_MONTHS } from '@/utils/dates'
import { weekStart, weekDays, weekTitle, dayPlacement, jalaliStart, statusLabel, outcomeLabel } from '@/features/customers/visits/visits'
import { todayVisitMessages } from '@/services/todayVisits'
import { propertyPopupHtml } from '@/features/map/lib/propertyText'

describe('visit week arithmetic', () => {
  it('starts the Persian week on Saturday, whatever day is given', () => {
    for (const d of ['2026-12-19', '2026-12-21', '2026-12-25']) expect(weekStart(d).format('YYYY-MM-DD')).toBe('2026-12-19')
    expect(weekStart('2026-12-26').format('YYYY-MM-DD')).toBe('2026-12-26')
  })

  it('lists seven days Saturday to Friday with their Jalali dates, across a month end', () => {
    const days = weekDays(weekStart('2026-12-21'))
    expect(days.map((d) => d.name)).toEqual(['شنبه', 'یکشنبه', 'دوشنبه', 'سه‌شنبه', 'چهارشنبه', 'پنج‌شنبه', 'جمعه'])
    expect(days[0].jalali).toBe('1405/09/28')
    expect(days[3]).toMatchObject({ date: '2026-12-22', jalali: '1405/10/01', day: 1 })
    expect(weekTitle(weekStart('2026-12-21'), JALALI_MONTHS)).toBe('آذر و دی 1405')
    expect(weekTitle(weekStart('2026-12-28'), JALALI_MONTHS)).toBe('دی 1405')
  })

  it('places a visit by its start and length inside the shown hours', () => {
    expect(dayPlacement({ start: '2026-12-21 10:30:00', duration: 60 }, 8, 22)).toEqual({ date: '2026-12-21', top: 2.5, height: 1 })
    // Before the first hour it is pinned to the top; past the last one it is cut at the bottom.
    expect(dayPlacement({ start: '2026-12-21 06:00:00', duration: 30 }, 8, 22).top).toBe(0)
    expect(dayPlacement({ start: '2026-12-21 21:30:00', duration: 120 }, 8, 22)).toMatchObject({ top: 13.5, height: 0.5 })
    expect(dayPlacement({ start: 'soon' }, 8, 22)).toBeNull()
  })

  it('words statuses, outcomes and times', () => {
    expect(jalaliStart({ start: '2026-12-21 10:30:00' })).toBe('1405/09/30 10:30')
    expect(statusLabel('no_show')).toBe('عدم حضور')
    expect(outcomeLabel('')).toBe('بدون نتیجه')
    expect(outcomeLabel('offer')).toBe('پیشنهاد قیمت')
  })
})

describe("today's visits on login", () => {
  it('counts the planned visits and lists each with time, listing and customer', () => {
    const m = todayVisitMessages([
      { start: '2026-12-15 09:30:00', status: 'planned', customer_name: 'سارا نیکو', address: 'خیابان ولیعصر' },
      { start: '2026-12-15 11:00:00', status: 'cancelled', customer_name: 'رضا', address: 'ونک' },
    ])
    expect(m.map((x) => x.text)).toEqual(['🗓️ امروز 1 بازدید دارید', 'ساعت 09:30: بازدید "خیابان ولیعصر" با سارا نیکو'])
    expect(todayVisitMessages([])).toEqual([])
  })
})

describe('planning a visit from the map popup', () => {
  it('offers the link only when the caller may plan visits', () => {
    const p = { Address: 'خیابان <ولیعصر>', Metraj: '100', Price: 0 }
    expect(propertyPopupHtml('آپارتمان', p)).not.toContain('plan-visit')
    const html = propertyPopupHtml('آپارتمان', p, { planVisit: true })
    expect(html).toContain('data-action="plan-visit">ثبت بازدید</a>')
    expect(html).toContain('خیابان &lt;ولیعصر&gt;')
  })
})
