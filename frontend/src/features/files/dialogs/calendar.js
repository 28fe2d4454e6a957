// Calendar-date arithmetic on "YYYY-MM-DD" texts. Dates are read as plain calendar days and
// computed in UTC, so no time zone or daylight-saving change can shift a day.

const ISO = /^(\d{4})-(\d{2})-(\d{2})$/

const pad = (n, w = 2) => String(n).padStart(w, '0')

export function parseIsoDate(text) {
  const m = typeof text === 'string' ? ISO.exec(text.trim()) : null
  if (!m) return null
  const y = Number(m[1])
  const mo = Number(m[2])
  const d = Number(m[3])
  const t = Date.UTC(y, mo - 1, d)
  const back = new Date(t)
  // 2026-02-30 and the like are not dates.
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d) return null
  return t
}

function formatUtc(t) {
  const d = new Date(t)
  return `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`
}

// start + days, or '' without a valid start or with a duration of 0 or less.
export function addDays(start, days) {
  const t = parseIsoDate(start)
  const n = Number(days)
  if (t === null || !Number.isFinite(n) || n <= 0) return ''
  return formatUtc(t + Math.trunc(n) * 86400000)
}

// Today's date on the user's own calendar (the local day, not the UTC one).
export function localToday(now = new Date()) {
  return `${pad(now.getFullYear(), 4)}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`
}

export function localDaysFromToday(days, now = new Date()) {
  return addDays(localToday(now), days) || localToday(now)
}
