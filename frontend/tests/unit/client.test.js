import { describe, it, expect, beforeEach, vi } from 'vitest'
import { loadBaseUrl, isWebMode, apiFetch, api, _resetClientState, DEFAULT_SERVER_URL, openExternal, loadSettings } from '@/api/client'
import { currentUser, isLoggedIn, currentPermissions, activeDatabase, clearSession } from '@/state/session'
import { APP_METHOD_IDS } from '@/platform/bridge'
import { fakeFetch, fakeBridge, jsonResponse } from './helpers'

function loggedIn(token = 'abc') {
  currentUser.value = { token, agent_id: 1, agent_name: 'x', role: 'manager', database: 'main', permissions: [] }
  isLoggedIn.value = true
  currentPermissions.value = ['tab:map']
}

beforeEach(() => {
  _resetClientState()
  clearSession()
  activeDatabase.value = 'main'
})

describe('base URL resolution', () => {
  it('uses the page origin when /web-config says web, whatever dravo_settings holds', async () => {
    localStorage.setItem('dravo_settings', JSON.stringify({ server_url: 'http://10.0.0.9:6677' }))
    const f = fakeFetch({ 'GET /web-config': { body: { web: true } }, 'GET /get_all': { body: [] } })
    vi.stubGlobal('fetch', f)
    expect(await loadBaseUrl()).toBe('')
    expect(isWebMode()).toBe(true)
    await api.get('/get_all')
    expect(f.calls[1].url).toBe('/get_all')
  })

  it('in the desktop window falls back to the client settings when /web-config fails or is not web', async () => {
    for (const answer of [new Error('offline'), { body: { web: 'true' } }, { status: 404, body: {} }]) {
      _resetClientState()
      const bridge = fakeBridge({ GetSettings: () => ({ server_url: 'http://192.0.2.5:6677' }) }, APP_METHOD_IDS)
      vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': answer }))
      expect(await loadBaseUrl()).toBe('http://192.0.2.5:6677')
      expect(isWebMode()).toBe(false)
      expect(bridge.calls.map((c) => c.name)).toEqual(['GetSettings'])
    }
  })

  it('takes dravo_settings next, ignores a broken entry and ends at the loopback default', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.stubGlobal('fetch', fakeFetch({}))
    localStorage.setItem('dravo_settings', JSON.stringify({ server_url: 'http://198.51.100.2:6677' }))
    expect(await loadBaseUrl()).toBe('http://198.51.100.2:6677')
    _resetClientState()
    localStorage.setItem('dravo_settings', '{broken')
    expect(await loadBaseUrl()).toBe(DEFAULT_SERVER_URL)
  })

  it('resolves once: concurrent and later requests share the first answer', async () => {
    const f = fakeFetch({ 'GET /web-config': { body: { web: true } } })
    vi.stubGlobal('fetch', f)
    await Promise.all([loadBaseUrl(), loadBaseUrl(), loadBaseUrl()])
    await loadBaseUrl()
    expect(f.calls.filter((c) => c.path === '/web-config')).toHaveLength(1)
  })

  it('loadSettings caches the desktop settings, which then fix the base URL', async () => {
    fakeBridge({ GetSettings: () => ({ server_url: 'http://192.0.2.7:6677', default_zoom: 13 }) }, APP_METHOD_IDS)
    const f = fakeFetch({})
    vi.stubGlobal('fetch', f)
    expect((await loadSettings()).default_zoom).toBe(13)
    expect(await loadBaseUrl()).toBe('http://192.0.2.7:6677')
    expect(f.calls).toHaveLength(0)
  })
})

describe('apiFetch', () => {
  beforeEach(() => {
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } } }))
  })

  it('adds the token, the caller headers, X-Database only off main, and the JSON type unless skipped', async () => {
    const f = fakeFetch({ 'GET /web-config': { body: { web: true } }, 'POST /x': { body: {} }, 'POST /api/property-images/upload': { body: {} } })
    vi.stubGlobal('fetch', f)
    loggedIn('tok')
    await apiFetch('/x', { method: 'POST', headers: { 'X-Extra': '1' }, body: '{}' })
    expect(f.calls[1].headers).toEqual({ Authorization: 'Bearer tok', 'X-Extra': '1', 'Content-Type': 'application/json' })
    activeDatabase.value = 'archive'
    const form = new FormData()
    form.append('lat', '1')
    await api.upload('/api/property-images/upload', form)
    expect(f.calls[2].headers).toEqual({ Authorization: 'Bearer tok', 'X-Database': 'archive' })
    expect(f.calls[2].init.body).toBe(form)
  })

  it('a 401 outside the public paths logs out and throws "unauthorized"', async () => {
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'GET /get_all': { status: 401, body: { error: 'invalid token' } } }))
    loggedIn()
    const err = await api.get('/get_all').catch((e) => e)
    expect(err.message).toBe('unauthorized')
    expect(err.status).toBe(401)
    expect(currentUser.value).toBeNull()
    expect(isLoggedIn.value).toBe(false)
    expect(currentPermissions.value).toBeNull()
  })

  it('a 401 from /login reaches the caller as an ordinary answer and clears nothing', async () => {
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'POST /login': { status: 401, body: { error: 'bad' } } }))
    loggedIn()
    const res = await api.post('/login', {})
    expect(res.status).toBe(401)
    expect(isLoggedIn.value).toBe(true)
  })

  it('a 403 throws the server message and code, or the Persian default', async () => {
    vi.stubGlobal(
      'fetch',
      fakeFetch({
        'GET /web-config': { body: { web: true } },
        'POST /create': { status: 403, body: { error: 'این عملیات در حالت بایگانی غیرفعال است', code: 'archive_read_only' } },
        'POST /edit': new Response('', { status: 403 }),
      }),
    )
    const a = await api.post('/create', {}).catch((e) => e)
    expect([a.status, a.code, a.message]).toEqual([403, 'archive_read_only', 'این عملیات در حالت بایگانی غیرفعال است'])
    const b = await api.post('/edit', {}).catch((e) => e)
    expect([b.status, b.code, b.message]).toEqual([403, undefined, 'شما دسترسی به این عملیات را ندارید'])
  })

  it('returns other failures as they are and rejects on network errors', async () => {
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'GET /a': { status: 500, body: { error: 'x' } }, 'GET /b': new TypeError('Failed to fetch') }))
    expect((await api.get('/a')).status).toBe(500)
    await expect(api.get('/b')).rejects.toThrow('Failed to fetch')
  })

  it('named operations build their paths with encoded parts', async () => {
    const f = fakeFetch({ 'GET /web-config': { body: { web: true } } })
    vi.stubGlobal('fetch', f)
    await api.updateSmsTemplate('a b/c', 'متن')
    await api.getExpiringRentals()
    await api.cloudSearch({ type: 1, city: 'تهران' })
    await api.runArchive()
    expect(f.calls.slice(1).map((c) => `${c.method} ${c.url}`)).toEqual([
      'PUT /api/sms/templates/a%20b%2Fc',
      'GET /api/rental-contracts/expiring?days=30',
      'GET /api/cloud/search?type=1&city=%D8%AA%D9%87%D8%B1%D8%A7%D9%86',
      'POST /api/archive/run',
    ])
    expect(JSON.parse(f.calls[1].init.body)).toEqual({ body: 'متن' })
    expect(f.calls[4].init.body).toBe('{}')
  })
})

describe('external links', () => {
  it('uses the App service in the desktop window and window.open otherwise or on failure', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.stubGlobal('fetch', fakeFetch({}))
    const bridge = fakeBridge({ OpenExternalURL: () => null }, APP_METHOD_IDS)
    await loadBaseUrl()
    await openExternal('https://example.org/x')
    expect(bridge.calls.at(-1)).toEqual({ name: 'OpenExternalURL', args: ['https://example.org/x'] })
    expect(open).not.toHaveBeenCalled()
    window.dravoBridge.call = async () => Promise.reject('scheme not allowed')
    await openExternal('https://example.org/y')
    expect(open).toHaveBeenCalledWith('https://example.org/y', '_blank', 'noopener')
  })
})

export { jsonResponse }
