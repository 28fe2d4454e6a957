import { describe, it, expect, beforeEach, vi } from 'vitest'
import { login, logout, roleLabel } from '@/state/auth'
import { _resetClientState } from '@/api/client'
import { currentUser, isLoggedIn, currentPermissions, activeDatabase, clearSession, can, activeTab } from '@/state/session'
import { isTabAvailable, cycleTab, switchTab, runCreateAction, availableTabs } from '@/state/tabs'
import { confirmation } from '@/services/confirm'
import { toast, _resetToasts } from '@/services/toast'
import { fakeFetch } from './helpers'

const ok = (database = 'main') => ({ body: { token: 't'.repeat(64), agent_id: 7, agent_name: 'سارا رضایی', role: 'agent', database } })

beforeEach(() => {
  _resetClientState()
  clearSession()
  activeDatabase.value = 'main'
  activeTab.value = 1
  _resetToasts()
})

describe('login', () => {
  it('shows the server error or the default for a refused login, and stays logged out', async () => {
    for (const [answer, text] of [
      [{ status: 401, body: { error: 'نام کاربری یا رمز عبور اشتباه است' } }, 'نام کاربری یا رمز عبور اشتباه است'],
      [{ status: 500, body: {} }, 'خطا در ورود'],
      [new TypeError('Failed to fetch'), 'خطا در ارتباط با سرور'],
    ]) {
      vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'POST /login': answer }))
      expect(await login('a', 'b', 'main')).toBe(text)
      expect(isLoggedIn.value).toBe(false)
      expect(currentUser.value).toBeNull()
    }
  })

  it('builds the session, loads the permissions and remembers the database', async () => {
    const f = fakeFetch({
      'GET /web-config': { body: { web: true } },
      'POST /login': ok(),
      'GET /my-permissions': { body: { permissions: ['tab:map', 'tab:sms'] } },
    })
    vi.stubGlobal('fetch', f)
    expect(await login('sara', 'pw', 'main')).toBeNull()
    expect(currentUser.value).toEqual({ token: 't'.repeat(64), agent_id: 7, agent_name: 'سارا رضایی', role: 'agent', database: 'main', permissions: ['tab:map', 'tab:sms'] })
    expect(currentPermissions.value).toEqual(['tab:map', 'tab:sms'])
    expect(isLoggedIn.value).toBe(true)
    expect(JSON.parse(f.calls[1].init.body)).toEqual({ username: 'sara', password: 'pw', database: 'main' })
    expect(f.calls[2].headers.Authorization).toBe(`Bearer ${'t'.repeat(64)}`)
    expect(localStorage.getItem('dravo_active_db')).toBe('main')
  })

  it('sends the archive login with X-Database and switches to the database the answer names', async () => {
    const f = fakeFetch({ 'GET /web-config': { body: { web: true } }, 'POST /login': ok('main'), 'GET /my-permissions': { body: {} } })
    vi.stubGlobal('fetch', f)
    await login('sara', 'pw', 'archive')
    expect(f.calls[1].headers['X-Database']).toBe('archive')
    expect(activeDatabase.value).toBe('main')
    expect(localStorage.getItem('dravo_active_db')).toBe('main')
    expect(currentPermissions.value).toEqual([])
  })

  it('stays logged in without permissions when /my-permissions fails', async () => {
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'POST /login': ok(), 'GET /my-permissions': { status: 500, body: {} } }))
    expect(await login('a', 'b', 'main')).toBeNull()
    expect(isLoggedIn.value).toBe(true)
    expect(availableTabs()).toEqual([])
    expect(can('tab:map')).toBe(false)
  })

  it('reports an expired session when the permission request is refused with 401', async () => {
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'POST /login': ok(), 'GET /my-permissions': { status: 401, body: {} } }))
    expect(await login('a', 'b', 'main')).toBe('نشست منقضی شده، لطفاً مجدداً وارد شوید')
    expect(isLoggedIn.value).toBe(false)
  })

  it('logout asks first, posts /logout and clears the session but keeps the database choice', async () => {
    const f = fakeFetch({ 'GET /web-config': { body: { web: true } }, 'POST /login': ok('archive'), 'GET /my-permissions': { body: { permissions: [] } }, 'POST /logout': { body: { status: 'ok' } } })
    vi.stubGlobal('fetch', f)
    await login('a', 'b', 'archive')
    const pending = logout()
    expect(confirmation.state.visible).toBe(true)
    expect(confirmation.state.options).toMatchObject({ title: 'خروج از سیستم', message: 'آیا از سیستم خارج می‌شوید؟', confirmText: 'خروج', variant: 'warning' })
    confirmation.cancel()
    expect(await pending).toBe(false)
    expect(isLoggedIn.value).toBe(true)
    const second = logout()
    await confirmation.confirm()
    expect(await second).toBe(true)
    expect(f.calls.at(-1).path).toBe('/logout')
    expect([currentUser.value, isLoggedIn.value, currentPermissions.value]).toEqual([null, false, null])
    expect(activeDatabase.value).toBe('archive')
  })

  it('labels the roles, showing unknown codes as they are', () => {
    expect(['manager', 'agent', 'admin', 'secretary', 'boss'].map(roleLabel)).toEqual(['مدیر', 'مشاور', 'ادمین', 'منشی', 'boss'])
  })
})

describe('tabs and create actions', () => {
  it('offers exactly the tabs the permissions name, without SMS in archive mode', () => {
    currentPermissions.value = ['tab:map', 'tab:customers', 'tab:sms', 'tab:support', 'property:create']
    expect(availableTabs().map((t) => t.id)).toEqual([1, 3, 8, 10])
    activeDatabase.value = 'archive'
    expect(availableTabs().map((t) => t.id)).toEqual([1, 3, 10])
    expect(isTabAvailable(8)).toBe(false)
    expect(switchTab(8)).toBe(false)
  })

  it('cycles through available tabs in both directions, wrapping 10 ↔ 1', () => {
    currentPermissions.value = ['tab:map', 'tab:customers', 'tab:support']
    activeTab.value = 10
    expect(cycleTab(1)).toBe(1)
    expect(cycleTab(-1)).toBe(10)
    expect(cycleTab(-1)).toBe(3)
    expect(cycleTab(1)).toBe(10)
  })

  it('refuses property, customer and agent creation in archive mode but allows contracts', () => {
    vi.useFakeTimers()
    const events = []
    window.addEventListener('global:new-entity', (e) => events.push(e.detail))
    currentPermissions.value = ['tab:properties', 'tab:contracts']
    activeDatabase.value = 'archive'
    expect(runCreateAction('new-property')).toBe(false)
    expect(toast.state.toasts.map((t) => [t.type, t.message])).toEqual([['error', 'این عملیات در حالت بایگانی غیرفعال است']])
    expect(runCreateAction('new-contract')).toBe(true)
    expect(activeTab.value).toBe(4)
    expect(events).toEqual([])
    vi.advanceTimersByTime(50)
    expect(events).toEqual([{ tab: 4 }])
  })
})
