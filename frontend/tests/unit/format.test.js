import { describe, it, expect } from 'vitest'
import { formatMoney, formatWhole, formatDecimal, formatFixed, parseDigits } from '@/utils/format'
import { toJalaliDate, toJalaliDateTime, jalaliMonthDays } from '@/utils/dates'
import { compareVersions, normalizeVersion } from '@/utils/versions'

describe('number formatting', () => {
  it.each([
    [formatMoney, null, '—'],
    [formatMoney, '', '—'],
    [formatMoney, 0, '۰'],
    [formatMoney, 1234567.4, '۱٬۲۳۴٬۵۶۷'],
    [formatMoney, '۲۵۰۰', '۲٬۵۰۰'],
    [formatWhole, null, ''],
    [formatWhole, 'abc', ''],
    [formatWhole, 1234567, '۱٬۲۳۴٬۵۶۷'],
    [formatDecimal, 1234.567, '۱٬۲۳۴٫۵۷'],
    [formatDecimal, undefined, ''],
    [formatFixed, 3, '۳٫۰۰'],
    [formatFixed, 'x', ''],
  ])('%o(%o) → %o', (fn, input, out) => {
    expect(fn(input)).toBe(out)
  })

  it('fixed takes the number of fraction digits', () => {
    expect(formatFixed(2.5, 1)).toBe('۲٫۵')
    expect(formatFixed(2, 0)).toBe('۲')
  })

  it('reads Persian and Arabic-Indic digits and drops grouping commas', () => {
    expect(parseDigits('۱۲۳')).toBe('123')
    expect(parseDigits('٤٥٦')).toBe('456')
    expect(parseDigits('1,234,۵')).toBe('12345')
  })
})

describe('Jalali dates', () => {
  it.each([
    ['2024-08-02', '1403/05/12'],
    ['2024-03-20', '1403/01/01'],
    ['2024-08-02 13:45:10', '1403/05/12'],
    ['', ''],
    ['2024-02-30', ''],
    ['02/08/2024', ''],
    [null, ''],
    [20240802, ''],
  ])('%o → %o', (input, out) => {
    expect(toJalaliDate(input)).toBe(out)
  })

  it('keeps the time of a time stamp', () => {
    expect(toJalaliDateTime('2024-08-02 13:45:10')).toBe('1403/05/12 13:45:10')
    expect(toJalaliDateTime('2024-08-02')).toBe('1403/05/12 00:00:00')
  })

  it('gives اسفند 30 days in a leap year and 29 otherwise', () => {
    expect(jalaliMonthDays(1403, 11)).toBe(30)
    expect(jalaliMonthDays(1402, 11)).toBe(29)
  })
})

describe('versions', () => {
  it.each([
    ['v3.8.6', '3.8.6', 0],
    ['3.8.6-beta', '3.8.6', 0],
    ['3.8.6+build.5', '3.8.6', 0],
    ['3.10', '3.9', 1],
    ['3.8', '3.8.1', -1],
    ['4.x.1', '4.0.1', 0],
    [' V2.0 ', '2.0.0', 0],
  ])('%s vs %s → %i', (a, b, r) => {
    expect(compareVersions(a, b)).toBe(r)
  })

  it('normalises by trimming and dropping one leading v', () => {
    expect(normalizeVersion(' v3.8.6 ')).toBe('3.8.6')
    expect(normalizeVersion('vv1')).toBe('v1')
    expect(normalizeVersion(null)).toBe('')
  })
})
