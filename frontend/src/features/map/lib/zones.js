// Zones kept by the server, and the page-wide zone state shared by the panel and the map.
import { reactive } from 'vue'
import { api, readJson } from '@/api/client'

export const ZONE_COLORS = Object.freeze(['#3b82f6', '#ef4444', '#22c55e', '#f59e0b', '#a855f7', '#14b8a6', '#ec4899', '#64748b'])
export const DRAW_STYLE = Object.freeze({ color: '#2563eb', fillColor: '#2563eb', fillOpacity: 0.2 })
export const OVERLAP_STYLE = Object.freeze({ color: '#ef4444', fillColor: '#ef4444', fillOpacity: 0.3 })
export const ZONE_STYLE = Object.freeze({ weight: 2, fillOpacity: 0.3 })
export const FLY_PADDING = 40
export const HINT_MS = 6000
export const HOVER_GAP = 14
export const HOVER_MARGIN = 8

export const zoneState = reactive({ zones: [], shown: false, loaded: false, panelOpen: false })

const UNKNOWN = 'خطای نامشخص'

async function failure(res) {
  const body = await readJson(res)
  return new Error(body && typeof body.error === 'string' && body.error ? body.error : UNKNOWN)
}

export async function loadZones() {
  try {
    const res = await api.get('/api/zones')
    const body = res.ok ? await readJson(res) : null
    zoneState.zones = Array.isArray(body) ? body : []
  } catch (err) {
    console.warn('loading zones failed', err)
    zoneState.zones = []
  }
  zoneState.loaded = true
  return zoneState.zones
}

async function send(method, path, body) {
  const res = method === 'DELETE' ? await api.delete(path) : method === 'PUT' ? await api.put(path, body) : await api.post(path, body)
  if (!res.ok) throw await failure(res)
  return readJson(res)
}

export function zoneBody(zone, changes = {}) {
  return {
    name: changes.name ?? zone.name,
    color: changes.color ?? zone.color,
    geojson: changes.geojson ?? zone.geojson,
    agent_ids: changes.agent_ids ?? (zone.agents || []).map((a) => a.id),
  }
}

export const createZone = (body) => send('POST', '/api/zones', body)
export const updateZone = (id, body) => send('PUT', `/api/zones/${encodeURIComponent(id)}`, body)
export const deleteZone = (id) => send('DELETE', `/api/zones/${encodeURIComponent(id)}`)

// The hover card's agent line.
export function agentsLine(zone) {
  const names = (zone.agents || []).map((a) => a.name).filter(Boolean)
  return names.length ? `مشاوران: ${names.join('، ')}` : 'بدون مشاور'
}

// Where the hover card goes: centred on the pointer, 14 px above it (below when there is no
// room), kept 8 px inside the map.
export function hoverCardPosition(pointer, card, map) {
  let left = pointer.x - card.width / 2
  left = Math.max(HOVER_MARGIN, Math.min(left, map.width - card.width - HOVER_MARGIN))
  let top = pointer.y - HOVER_GAP - card.height
  let below = false
  if (top < HOVER_MARGIN) {
    top = pointer.y + HOVER_GAP
    below = true
  }
  top = Math.max(HOVER_MARGIN, Math.min(top, map.height - card.height - HOVER_MARGIN))
  return { left, top, below }
}
