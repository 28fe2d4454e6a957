// Visits (showings): the calls to the server, the words for statuses and outcomes, and the Jalali week
// arithmetic of the calendar. Times travel as local "YYYY-MM-DD HH:mm:ss".
import moment from 'moment-jalaali'
import { api, readJson } from '@/api/client'

export const VISIT_STATUSES = [
  { key: 'planned', label: 'برنامه‌ریزی‌شده' },
  { key: 'done', label: 'انجام‌شده' },
  { key: 'cancelled', label: 'لغوشده' },
  { key: 'no_show', label: 'عدم حضور' },
]
export const VISIT_OUTCOMES = [
  { key: '', label: 'بدون نتیجه' },
  { key: 'interested', label: 'علاقه‌مند' },
  { key: 'not_interested', label: 'بی‌علاقه' },
  { key: 'offer', label: 'پیشنهاد قیمت' },
]
const labelOf = (list, key) => (list.find((x) => x.key === (key || '')) || { label: key || '' }).label
export const statusLabel = (key) => labelOf(VISIT_STATUSES, key)
export const outcomeLabel = (key) => labelOf(VISIT_OUTCOMES, key)

export const WIRE = 'YYYY-MM-DD HH:mm:ss'
export const DAY_NAMES = ['شنبه', 'یکشنبه', 'دوشنبه', 'سه‌شنبه', 'چهارشنبه', 'پنج‌شنبه', 'جمعه']

// The Saturday (first day of the Persian week) of the week holding `date` ("YYYY-MM-DD" or a moment).
export function weekStart(date) {
  const m = moment(date, 'YYYY-MM-DD').startOf('day')
  return m.subtract((m.day() + 1) % 7, 'days')
}

// The seven days from `start` (a Saturday): { date: 'YYYY-MM-DD', name, jalali: '1405/09/29', day: 29 }.
export function weekDays(start) {
  const out = []
  for (let i = 0; i < 7; i++) {
    const m = moment(start).add(i, 'days')
    out.push({ date: m.format('YYYY-MM-DD'), name: DAY_NAMES[i], jalali: m.format('jYYYY/jMM/jDD'), day: m.jDate() })
  }
  return out
}

// "آذر ۱۴۰۵"-style caption of a week: the Jalali month (or both months when the week spans two) and year.
export function weekTitle(start, monthNames) {
  const a = moment(start)
  const b = moment(start).add(6, 'days')
  const name = (m) => monthNames[m.jMonth()]
  if (a.jMonth() === b.jMonth()) return `${name(a)} ${a.jYear()}`
  return a.jYear() === b.jYear() ? `${name(a)} و ${name(b)} ${b.jYear()}` : `${name(a)} ${a.jYear()} و ${name(b)} ${b.jYear()}`
}

// Where a visit sits in a day column of hours [firstHour, lastHour): top and height in hours.
export function dayPlacement(visit, firstHour, lastHour) {
  const m = moment(visit.start, WIRE, true)
  if (!m.isValid()) return null
  const from = m.hours() + m.minutes() / 60
  const length = Math.max(Number(visit.duration) || 30, 15) / 60
  const top = Math.min(Math.max(from, firstHour), lastHour - 0.25) - firstHour
  const end = Math.min(from + length, lastHour) - firstHour
  return { date: m.format('YYYY-MM-DD'), top, height: Math.max(end - top, 0.25) }
}

export const visitTime = (v) => (v && typeof v.start === 'string' ? v.start.slice(11, 16) : '')
export const jalaliStart = (v) => {
  const m = moment(v && v.start, WIRE, true)
  return m.isValid() ? m.format('jYYYY/jMM/jDD HH:mm') : ''
}

const query = (params) =>
  Object.entries(params)
    .filter(([, v]) => v !== undefined && v !== null && v !== '')
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`)
    .join('&')

// One page of visits: { data, total, totalPages }.
export async function loadVisits(params) {
  const res = await api.get(`/api/visits?${query({ page: 1, page_size: 50, ...params })}`)
  if (!res.ok) throw new Error(`visits ${res.status}`)
  const body = (await readJson(res)) || {}
  return {
    data: Array.isArray(body.data) ? body.data : [],
    total: Number(body.total) || 0,
    totalPages: Number(body.total_pages) || 1,
  }
}

// A write; { ok, visit, error } with the server's own words when it refuses (a clash names the other visit).
export async function saveVisit(id, body) {
  try {
    const res = id ? await api.put(`/api/visits/${encodeURIComponent(id)}`, body) : await api.post('/api/visits', body)
    const answer = await readJson(res)
    if (res.ok) return { ok: true, visit: answer }
    return { ok: false, error: (answer && answer.error) || 'خطا در ذخیره بازدید' }
  } catch (err) {
    return { ok: false, error: (err && err.message) || 'خطا در ذخیره بازدید' }
  }
}

export async function deleteVisit(id) {
  try {
    const res = await api.delete(`/api/visits/${encodeURIComponent(id)}`)
    return res.ok
  } catch {
    return false
  }
}
