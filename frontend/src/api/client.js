import { hasBridge, App } from '@/platform/bridge'
import { currentUser, clearSession, getActiveDatabase, isArchive } from '@/state/session'

export { getActiveDatabase, isArchive }

export const DEFAULT_SERVER_URL = 'http://127.0.0.1:6677'
export const PERMISSION_DENIED_MESSAGE = 'شما دسترسی به این عملیات را ندارید'

let baseUrl = null
let resolving = null
let webMode = false
let cachedSettings = null

// Tests start from a clean module state.
export function _resetClientState() {
  baseUrl = null
  resolving = null
  webMode = false
  cachedSettings = null
}

export function isWebMode() {
  return webMode
}

export function isDesktopApp() {
  return hasBridge()
}

export function getCachedSettings() {
  return cachedSettings
}

export async function loadSettings() {
  if (!isDesktopApp()) return null
  try {
    const settings = await App.GetSettings()
    cachedSettings = settings || {}
    if (baseUrl === null) baseUrl = cachedSettings.server_url || ''
    return cachedSettings
  } catch (err) {
    console.warn('GetSettings failed', err)
    return null
  }
}

function trimSlash(url) {
  return typeof url === 'string' ? url.replace(/\/+$/, '') : ''
}

async function resolveBaseUrl() {
  try {
    if (cachedSettings) return trimSlash(cachedSettings.server_url || '')

    try {
      const res = await fetch('/web-config', { cache: 'no-store' })
      if (res.ok) {
        const body = await res.json().catch(() => null)
        if (body && typeof body === 'object' && body.web === true) {
          webMode = true
          return ''
        }
      }
    } catch {
      // Not served by the LAN web server: fall through to the desktop settings.
    }

    if (isDesktopApp()) {
      try {
        const settings = await App.GetSettings()
        cachedSettings = settings || {}
        return trimSlash(cachedSettings.server_url || '')
      } catch (err) {
        console.warn('GetSettings failed', err)
      }
    }

    let stored = null
    try {
      stored = localStorage.getItem('dravo_settings')
    } catch {
      stored = null
    }
    if (stored) {
      try {
        const parsed = JSON.parse(stored)
        if (parsed && typeof parsed.server_url === 'string' && parsed.server_url) return trimSlash(parsed.server_url)
      } catch (err) {
        console.warn('ignoring malformed dravo_settings', err)
      }
    }
  } catch (err) {
    console.warn('base URL resolution failed', err)
  }
  return DEFAULT_SERVER_URL
}

export async function loadBaseUrl() {
  if (baseUrl !== null) return baseUrl
  if (!resolving) {
    resolving = resolveBaseUrl().then((url) => {
      baseUrl = url
      resolving = null
      return url
    })
  }
  return resolving
}

export function getBaseUrl() {
  return baseUrl !== null ? baseUrl : loadBaseUrl()
}

const PUBLIC_PATHS = ['/login', '/health', '/ping']

function apiError(message, status, code) {
  const err = new Error(message)
  err.status = status
  if (code !== undefined) err.code = code
  return err
}

export async function apiFetch(path, init = {}, options = {}) {
  const base = await loadBaseUrl()
  const headers = {}
  const token = currentUser.value && currentUser.value.token
  if (token) headers.Authorization = `Bearer ${token}`
  if (init.headers) {
    const given = init.headers instanceof Headers ? Object.fromEntries(init.headers.entries()) : init.headers
    Object.assign(headers, given)
  }
  try {
    const db = getActiveDatabase()
    if (db && db !== 'main') headers['X-Database'] = db
  } catch {
    // No database choice readable: the server uses the session's database.
  }
  if (!options.skipContentType) headers['Content-Type'] = 'application/json'

  const res = await fetch(base + path, { ...init, headers })

  if (res.status === 401 && !PUBLIC_PATHS.some((p) => path.startsWith(p))) {
    clearSession()
    throw apiError('unauthorized', 401)
  }
  if (res.status === 403) {
    let body = null
    try {
      body = await res.json()
    } catch {
      body = null
    }
    const message = body && typeof body.error === 'string' && body.error ? body.error : PERMISSION_DENIED_MESSAGE
    throw apiError(message, 403, body && body.code !== undefined ? body.code : undefined)
  }
  return res
}

// Opens a link outside the application: the system browser in the desktop window, a new tab otherwise.
export async function openExternal(url) {
  if (!webMode && isDesktopApp()) {
    try {
      await App.OpenExternalURL(url)
      return
    } catch (err) {
      console.warn('OpenExternalURL failed', err)
    }
  }
  window.open(url, '_blank', 'noopener')
}

const json = (method, path, body) =>
  apiFetch(path, { method, body: body === undefined ? undefined : JSON.stringify(body) })

const enc = encodeURIComponent
const qs = (query) => {
  if (query === undefined || query === null || query === '') return ''
  if (typeof URLSearchParams !== 'undefined' && query instanceof URLSearchParams) query = query.toString()
  if (typeof query === 'string') return query.startsWith('?') ? query : `?${query}`
  const params = new URLSearchParams()
  for (const [k, v] of Object.entries(query)) {
    if (v === undefined || v === null) continue
    params.append(k, String(v))
  }
  const s = params.toString()
  return s ? `?${s}` : ''
}

export const api = {
  get: (path) => apiFetch(path, { method: 'GET' }),
  post: (path, body) => json('POST', path, body),
  put: (path, body) => json('PUT', path, body),
  patch: (path, body) => json('PATCH', path, body),
  delete: (path) => apiFetch(path, { method: 'DELETE' }),
  upload: (path, formData) => apiFetch(path, { method: 'POST', body: formData }, { skipContentType: true }),

  getBankAccounts: (query) => api.get(`/api/bank-accounts${qs(query)}`),
  getBankAccount: (id) => api.get(`/api/bank-accounts/${enc(id)}`),
  createBankAccount: (data) => api.post('/api/bank-accounts', data),
  updateBankAccount: (id, data) => api.put(`/api/bank-accounts/${enc(id)}`, data),
  deleteBankAccount: (id) => api.delete(`/api/bank-accounts/${enc(id)}`),
  getBankAccountTransactions: (id) => api.get(`/api/bank-accounts/${enc(id)}/transactions`),
  getInvoicePayments: (id) => api.get(`/api/invoices/${enc(id)}/payments`),
  addInvoicePayment: (id, data) => api.post(`/api/invoices/${enc(id)}/payments`, data),
  deleteInvoicePayment: (id) => api.delete(`/api/invoice-payments/${enc(id)}`),
  getSettings: () => api.get('/api/settings'),
  updateSettings: (data) => api.put('/api/settings', data),
  getRentalContracts: (query) => api.get(`/api/rental-contracts${qs(query)}`),
  getExpiringRentals: (days = 30) => api.get(`/api/rental-contracts/expiring?days=${enc(days)}`),
  checkExpiringRentals: () => api.get('/api/rental-contracts/check-expiring'),
  checkUpdate: () => api.get('/api/update-check'),
  getCloudStatus: () => api.get('/api/cloud/status'),
  cloudSearch: (query) => api.get(`/api/cloud/search${qs(query)}`),
  cloudSync: () => apiFetch('/api/cloud/sync', { method: 'POST' }),
  divarSearch: (query) => api.get(`/api/divar/search${qs(query)}`),
  divarFacets: () => api.get('/api/divar/facets'),
  divarImported: () => api.get('/properties/divar-imported'),
  getWebpushStatus: () => api.get('/api/webpush/status'),
  updateWebpushSettings: (data) => api.put('/api/webpush/settings', data),
  webpushTest: () => apiFetch('/api/webpush/test', { method: 'POST' }),
  webpushSync: () => apiFetch('/api/webpush/sync', { method: 'POST' }),
  getMapCacheStatus: () => api.get('/api/map-cache/status'),
  clearMapCache: () => apiFetch('/api/map-cache/clear', { method: 'POST' }),
  geocodeSearch: (query) => api.get(`/api/geocode/search${qs(query)}`),
  geocodeCities: (query) => api.get(`/api/geocode/cities${qs(query)}`),
  geocodeReverse: (query) => api.get(`/api/geocode/reverse${qs(query)}`),
  geocodeStatus: () => api.get('/api/geocode/status'),
  getSmsStatus: () => api.get('/api/sms/status'),
  updateSmsSettings: (data) => api.put('/api/sms/settings', data),
  testSms: (data) => api.post('/api/sms/test', data),
  sendSms: (data) => api.post('/api/sms/send', data),
  matchSendSms: (data) => api.post('/api/sms/match-send', data),
  getSmsLog: (query) => api.get(`/api/sms/log${qs(query)}`),
  getSmsTemplates: () => api.get('/api/sms/templates'),
  updateSmsTemplate: (key, text) => api.put(`/api/sms/templates/${enc(key)}`, { body: text }),
  resetSmsTemplate: (key) => apiFetch(`/api/sms/templates/${enc(key)}/reset`, { method: 'POST' }),
  getArchiveDatabases: () => api.get('/api/archive/databases'),
  getArchiveStatus: () => api.get('/api/archive/status'),
  runArchive: (options) => api.post('/api/archive/run', options || {}),
}

// Reads a JSON body without throwing; null when there is none or it is not JSON.
export async function readJson(res) {
  try {
    return await res.json()
  } catch {
    return null
  }
}
