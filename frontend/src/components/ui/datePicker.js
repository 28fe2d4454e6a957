import {
  jalaliMonthDays,
  jalaliWeekday,
  jalaliToGregorian,
  todayGregorian,
} from '@/utils/dates'

// Calendar cells of a Jalali month: leading blanks (Saturday = 0), the days, trailing blanks to a whole week.
export function monthGrid(jYear, jMonth) {
  const days = jalaliMonthDays(jYear, jMonth)
  const lead = jalaliWeekday(jYear, jMonth, 1)
  const cells = []
  for (let i = 0; i < lead; i++) cells.push(null)
  for (let d = 1; d <= days; d++) cells.push({ day: d, date: jalaliToGregorian(jYear, jMonth, d) })
  while (cells.length % 7 !== 0) cells.push(null)
  return cells
}

export function isDayDisabled(date, { disableFuture = false, disablePast = false, min = '', max = '' } = {}, today = todayGregorian()) {
  if (disableFuture && date > today) return true
  if (disablePast && date < today) return true
  if (min && date < min) return true
  if (max && date > max) return true
  return false
}

// Month step with year roll-over: returns {year, month}.
export function stepMonth(year, month, delta) {
  let m = month + delta
  let y = year
  while (m < 0) {
    m += 12
    y -= 1
  }
  while (m > 11) {
    m -= 12
    y += 1
  }
  return { year: y, month: m }
}
