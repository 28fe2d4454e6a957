import {
  currentUser,
  isLoggedIn,
  currentPermissions,
  storeActiveDatabase,
  clearSession,
} from '@/state/session'
import { apiFetch, readJson } from '@/api/client'
import { confirmation } from '@/services/confirm'

export const ROLE_LABELS = { manager: 'مدیر', agent: 'مشاور', admin: 'ادمین', secretary: 'منشی' }

export function roleLabel(role) {
  return ROLE_LABELS[role] || role || ''
}

// Logs in; resolves to null on success or the error text to show on the form.
export async function login(username, password, database) {
  storeActiveDatabase(database)
  try {
    const res = await apiFetch('/login', {
      method: 'POST',
      body: JSON.stringify({ username, password, database }),
    })
    const body = await readJson(res)
    if (!res.ok) {
      return body && typeof body.error === 'string' && body.error ? body.error : 'خطا در ورود'
    }
    const db = body && body.database ? body.database : database
    currentUser.value = {
      token: body.token,
      agent_id: body.agent_id,
      agent_name: body.agent_name,
      role: body.role,
      database: db,
      permissions: [],
    }
    storeActiveDatabase(db)

    let permissions = []
    try {
      const pres = await apiFetch('/my-permissions', { method: 'GET' })
      if (pres.ok) {
        const pbody = await readJson(pres)
        if (pbody && Array.isArray(pbody.permissions)) permissions = pbody.permissions.filter((p) => typeof p === 'string')
      }
    } catch (err) {
      // A 401 here has already cleared the session; let the outer handler word it.
      if (err && err.status === 401) throw err
      permissions = []
    }
    currentUser.value = { ...currentUser.value, permissions }
    currentPermissions.value = permissions
    isLoggedIn.value = true
    return null
  } catch (err) {
    if (err && err.status === 401) return 'نشست منقضی شده، لطفاً مجدداً وارد شوید'
    if (err && err.status === 403) return err.message
    return 'خطا در ارتباط با سرور'
  }
}

export async function logout() {
  const ok = await confirmation.ask({
    title: 'خروج از سیستم',
    message: 'آیا از سیستم خارج می‌شوید؟',
    confirmText: 'خروج',
    variant: 'warning',
  })
  if (!ok) return false
  try {
    await apiFetch('/logout', { method: 'POST' })
  } catch (err) {
    console.warn('logout request failed', err)
  }
  clearSession()
  return true
}
