import moment from 'moment-jalaali'

export const JALALI_MONTHS = [
  'فروردین',
  'اردیبهشت',
  'خرداد',
  'تیر',
  'مرداد',
  'شهریور',
  'مهر',
  'آبان',
  'آذر',
  'دی',
  'بهمن',
  'اسفند',
]

const WIRE_FORMATS = ['YYYY-MM-DD', 'YYYY-MM-DD HH:mm:ss']

// Strict parse of a wire date; moment-jalaali's parser does not take a list of formats, so try each.
function parseWire(text) {
  if (typeof text !== 'string' || text === '') return null
  for (const f of WIRE_FORMATS) {
    const m = moment(text, f, true)
    if (m && m.isValid()) return m
  }
  return null
}

export function toJalaliDate(text) {
  const m = parseWire(text)
  return m ? m.format('jYYYY/jMM/jDD') : ''
}

export function toJalaliDateTime(text) {
  const m = parseWire(text)
  return m ? m.format('jYYYY/jMM/jDD HH:mm:ss') : ''
}

export function currentJalaliYear() {
  return moment().jYear()
}

export function currentJalaliMonth() {
  return moment().jMonth()
}

// jMonth is 0-based, like moment's.
export function jalaliMonthDays(jYear, jMonth) {
  return moment.jDaysInMonth(jYear, jMonth)
}

export function jalaliToGregorian(jYear, jMonth, jDay) {
  return moment(`${jYear}/${jMonth + 1}/${jDay}`, 'jYYYY/jM/jD').format('YYYY-MM-DD')
}

export function gregorianToJalaliParts(text) {
  const m = parseWire(text)
  if (!m) return null
  return { year: m.jYear(), month: m.jMonth(), day: m.jDate() }
}

// Weekday of a Jalali date with Saturday = 0.
export function jalaliWeekday(jYear, jMonth, jDay) {
  const m = moment(`${jYear}/${jMonth + 1}/${jDay}`, 'jYYYY/jM/jD')
  return (m.day() + 1) % 7
}

export function todayGregorian() {
  return moment().format('YYYY-MM-DD')
}
