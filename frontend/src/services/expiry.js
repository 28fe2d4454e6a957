import { api, readJson } from '@/api/client'
import { isLoggedIn } from '@/state/session'
import { toast } from '@/services/toast'
import { toJalaliDate } from '@/utils/dates'

export const EXPIRY_INTERVAL_MS = 21600000
const TOAST_MS = 8000

export function expiryMessages(expiring) {
  const messages = [{ type: 'warning', text: `⏰ ${expiring.length} قرارداد اجاره به زودی به پایان می‌رسد` }]
  for (const c of expiring) {
    const address = (c && c.property_address) || 'ملک'
    const end = toJalaliDate(c && c.rent_end_date) || '—'
    const raw = Number(c && c.days_remaining)
    const days = Number.isFinite(raw) && raw > 0 ? raw : 0
    messages.push({ type: 'info', text: `اجاره "${address}" در تاریخ ${end} به پایان می‌رسد (${days} روز مانده)` })
  }
  return messages
}

export async function checkExpiringRentals() {
  if (!isLoggedIn.value) return
  try {
    const res = await api.checkExpiringRentals()
    if (!res.ok) return
    const body = await readJson(res)
    const expiring = body && Array.isArray(body.expiring) ? body.expiring : []
    if (expiring.length === 0) return
    for (const m of expiryMessages(expiring)) toast.show({ type: m.type, message: m.text, duration: TOAST_MS })
  } catch (err) {
    console.warn('rental expiry check failed', err)
  }
}

export function startExpiryTimer() {
  const id = setInterval(checkExpiringRentals, EXPIRY_INTERVAL_MS)
  return () => clearInterval(id)
}
