// State and server calls of the settings tab. The tab creates one store when it opens and its
// views reach it by inject; nothing typed outlives the tab.
import { reactive, inject, provide } from 'vue'
import { api, readJson, isDesktopApp, isWebMode, loadBaseUrl } from '@/api/client'
import { App } from '@/platform/bridge'
import { CLIENT_DEFAULTS, officeSettingsBody, mapTypeOf, normalizeUsb } from './settingsLogic'

const KEY = Symbol('settings-store')
export const USB_POLL_MS = 15000

async function jsonOf(call) {
  try {
    const res = await call()
    const body = await readJson(res)
    return res.ok ? body : null
  } catch (err) {
    console.warn('settings load failed', err)
    return null
  }
}

const listOf = (body) => (Array.isArray(body) ? body : body && Array.isArray(body.data) ? body.data : body && Array.isArray(body.templates) ? body.templates : [])

// Text of a refusal: the body's error, else the body's text.
export async function failureText(res, fallback) {
  let text = ''
  try {
    text = await res.text()
  } catch {
    text = ''
  }
  try {
    const body = JSON.parse(text)
    if (body && typeof body.error === 'string' && body.error) return body.error
    if (body && typeof body.message === 'string' && body.message) return body.message
  } catch {
    // plain text answer
  }
  return text || fallback
}

export function createSettingsStore() {
  const state = reactive({
    loading: true,
    desktop: false,
    client: { ...CLIENT_DEFAULTS },
    office: {},
    form: {
      show_archived_on_map: false,
      map_type: 'satellite',
      auto_backup_enabled: false,
      default_rental_template_id: 0,
      default_match_report_template_id: 0,
      default_match_all_report_template_id: 0,
      default_invoice_template_id: 0,
    },
    saveLine: '',
    saveOk: true,
    contractTemplates: [],
    templates: { match_report: [], match_all_report: [], invoice: [] },
    backups: [],
    usb: normalizeUsb(null),
    usbChoice: '',
    cloud: null,
    web: null,
    archive: null,
    mapCache: null,
  })
  let pollTimer = null
  let alive = true

  async function loadClient() {
    await loadBaseUrl()
    state.desktop = isDesktopApp() && !isWebMode()
    if (!state.desktop) return
    try {
      const s = await App.GetSettings()
      if (s && typeof s === 'object') state.client = { ...CLIENT_DEFAULTS, ...s }
    } catch (err) {
      console.warn('GetSettings failed', err)
    }
  }

  async function loadOffice() {
    const o = await jsonOf(() => api.getSettings())
    if (!o) return
    state.office = o
    // Without the desktop client the office's stored zoom is the best start value.
    if (!state.desktop && Number(o.default_zoom) > 0) state.client.default_zoom = Number(o.default_zoom)
    Object.assign(state.form, {
      show_archived_on_map: !!o.show_archived_on_map,
      map_type: mapTypeOf(o),
      auto_backup_enabled: !!o.auto_backup_enabled,
      default_rental_template_id: Number(o.default_rental_template_id) || 0,
      default_match_report_template_id: Number(o.default_match_report_template_id) || 0,
      default_match_all_report_template_id: Number(o.default_match_all_report_template_id) || 0,
      default_invoice_template_id: Number(o.default_invoice_template_id) || 0,
    })
  }

  async function loadBackups() {
    const b = await jsonOf(() => api.get('/api/backups'))
    state.backups = b && Array.isArray(b.backups) ? b.backups : []
  }

  // A status load that finds the stored drive plugged in puts it into the picker, which then
  // stores it and syncs (the picker's watcher does that).
  async function loadUsb() {
    const u = await jsonOf(() => api.get('/api/backups/usb'))
    if (!u || !alive) return
    state.usb = normalizeUsb(u)
    if (!state.usb.selected) state.usbChoice = ''
    else if (state.usb.present) state.usbChoice = state.usb.selected
  }

  const loadCloud = async () => (state.cloud = await jsonOf(() => api.getCloudStatus()))
  const loadWeb = async () => (state.web = await jsonOf(() => api.getWebpushStatus()))
  const loadArchive = async () => (state.archive = await jsonOf(() => api.getArchiveStatus()))
  const loadMapCache = async () => (state.mapCache = await jsonOf(() => api.getMapCacheStatus()))

  async function loadTemplates() {
    state.contractTemplates = listOf(await jsonOf(() => api.get('/get_all_contract_templates')))
    for (const cat of ['match_report', 'match_all_report', 'invoice']) {
      state.templates[cat] = listOf(await jsonOf(() => api.get(`/get_templates?category=${cat}`)))
    }
  }

  function startPolling() {
    stopPolling()
    pollTimer = setInterval(() => loadUsb(), USB_POLL_MS)
  }
  function stopPolling() {
    if (pollTimer) clearInterval(pollTimer)
    pollTimer = null
  }

  async function load() {
    state.loading = true
    await loadClient()
    await loadOffice()
    await loadBackups()
    await loadUsb()
    if (alive) startPolling()
    await loadTemplates()
    await loadCloud()
    await loadWeb()
    await loadArchive()
    await loadMapCache()
    state.loading = false
  }

  async function save() {
    state.client.show_archived_on_map = !!state.form.show_archived_on_map
    let clientSaved = false
    if (state.desktop) {
      try {
        await App.SaveSettings({ ...state.client, default_zoom: Number(state.client.default_zoom) || 0 })
        clientSaved = true
      } catch (err) {
        console.warn('SaveSettings failed', err)
      }
    }
    state.saveOk = clientSaved
    state.saveLine = clientSaved ? 'Settings saved successfully' : 'Failed to save settings'
    const body = officeSettingsBody({ ...state.form, default_bank_account_id: state.office.default_bank_account_id, default_zoom: state.client.default_zoom })
    try {
      const res = await api.updateSettings(body)
      if (!res.ok) console.warn('saving office settings failed', res.status)
    } catch (err) {
      console.warn('saving office settings failed', err)
    }
    window.dispatchEvent(new CustomEvent('map-layer-changed', { detail: { layer: state.form.map_type } }))
  }

  function dispose() {
    alive = false
    stopPolling()
  }

  return { state, load, save, dispose, loadTemplates, loadBackups, loadUsb, loadCloud, loadWeb, loadArchive, loadMapCache }
}

export function provideSettingsStore(store) {
  provide(KEY, store)
}

export function useSettingsStore() {
  return inject(KEY)
}
