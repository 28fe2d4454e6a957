// The backend calls of the map tab.
import { api, apiFetch, readJson } from '@/api/client'
import { SETTINGS_RETRIES, SETTINGS_RETRY_DELAY_MS, WEB_CONFIG_TIMEOUT_MS } from './constants'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const qs = (q) => new URLSearchParams(q).toString()

async function listOrEmpty(path) {
  try {
    const res = await api.get(path)
    const body = res.ok ? await readJson(res) : null
    return Array.isArray(body) ? body : []
  } catch (err) {
    console.warn(`GET ${path} failed`, err)
    return []
  }
}

export const loadTypes = () => listOrEmpty('/get_types')
export const loadAgents = () => listOrEmpty('/get_all_agents')

// The office settings, tried three times 1.5 s apart; null when all fail.
export async function loadServerSettings({ retries = SETTINGS_RETRIES, delay = SETTINGS_RETRY_DELAY_MS } = {}) {
  for (let attempt = 0; attempt <= retries; attempt++) {
    try {
      const res = await api.getSettings()
      if (res.ok) {
        const body = await readJson(res)
        if (body && typeof body === 'object') return body
      }
    } catch (err) {
      console.warn('loading settings failed', err)
      // A refusal is not a hiccup: asking again would only delay the map.
      if (err && (err.status === 403 || err.status === 401)) return null
    }
    if (attempt < retries) await sleep(delay)
  }
  return null
}

export async function checkHealth() {
  try {
    const res = await apiFetch('/health', { method: 'GET' })
    return res.ok
  } catch {
    return false
  }
}

// The start centre that the server's own web front end announces, or null.
export async function webConfigCenter(timeoutMs = WEB_CONFIG_TIMEOUT_MS) {
  const ctrl = typeof AbortController !== 'undefined' ? new AbortController() : null
  const timer = setTimeout(() => ctrl && ctrl.abort(), timeoutMs)
  try {
    const res = await fetch('/web-config', { cache: 'no-store', signal: ctrl ? ctrl.signal : undefined })
    if (!res.ok) return null
    const body = await readJson(res)
    return centerFrom(body && body.default_city_lat, body && body.default_city_lng)
  } catch {
    return null
  } finally {
    clearTimeout(timer)
  }
}

// Both coordinates as finite numbers (numeric text counts, as the server sends its settings as
// text), or null.
export function centerFrom(lat, lng, { nonZero = false } = {}) {
  const num = (v) => (typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN)
  const a = num(lat)
  const b = num(lng)
  if (!Number.isFinite(a) || !Number.isFinite(b)) return null
  if (nonZero && (a === 0 || b === 0)) return null
  return { lat: a, lng: b }
}

export async function fetchMarkers(query) {
  const res = await api.get(`/api/markers?${qs(query)}`)
  if (!res.ok) throw new Error(`markers: HTTP ${res.status}`)
  const body = await readJson(res)
  // An empty area answers null.
  return Array.isArray(body) ? body : []
}

export async function fetchProperty(lat, lng) {
  const res = await api.get(`/properties/get?${qs({ lat, lng })}`)
  if (!res.ok) throw new Error(`property: HTTP ${res.status}`)
  const body = await readJson(res)
  if (!body || typeof body !== 'object') throw new Error('property: empty answer')
  return body
}

export async function errorText(res, fallback) {
  const body = await readJson(res)
  return body && typeof body.error === 'string' && body.error ? body.error : fallback
}
