import { api, readJson } from '@/api/client'
import { isLoggedIn, currentUser, can } from '@/state/session'
import { toast } from '@/services/toast'
import { todayGregorian } from '@/utils/dates'

const TOAST_MS = 8000

// The day's agenda shown after login, beside the rental-expiry warning: a count, then one line per visit.
export function todayVisitMessages(visits) {
  const planned = visits.filter((v) => v && v.status === 'planned')
  if (planned.length === 0) return []
  const messages = [{ type: 'info', text: `🗓️ امروز ${planned.length} بازدید دارید` }]
  for (const v of planned) {
    const time = typeof v.start === 'string' ? v.start.slice(11, 16) : ''
    const who = v.customer_name || 'مشتری'
    const where = v.address || 'ملک'
    messages.push({ type: 'info', text: `ساعت ${time}: بازدید "${where}" با ${who}` })
  }
  return messages
}

// The caller's own visits of today (agents only ever get their own from the server).
export async function showTodayVisits() {
  if (!isLoggedIn.value || !can('visit:read')) return
  try {
    const today = todayGregorian()
    const me = currentUser.value && currentUser.value.agent_id
    const q = `from=${today}&to=${today}&status=planned&page=1&page_size=20${me ? `&agent_id=${encodeURIComponent(me)}` : ''}`
    const res = await api.get(`/api/visits?${q}`)
    if (!res.ok) return
    const body = await readJson(res)
    const visits = body && Array.isArray(body.data) ? body.data : []
    for (const m of todayVisitMessages(visits)) toast.show({ type: m.type, message: m.text, duration: TOAST_MS })
  } catch (err) {
    console.warn("today's visits check failed", err)
  }
}
