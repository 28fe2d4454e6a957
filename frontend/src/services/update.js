import { reactive } from 'vue'
import { App, on as onBridgeEvent } from '@/platform/bridge'
import { api, isDesktopApp, isWebMode, loadBaseUrl, openExternal } from '@/api/client'
import { toast } from '@/services/toast'
import { normalizeVersion } from '@/utils/versions'

export const SKIP_UPDATE_KEY = 'dravo_skip_update'
const WEB_INSTALL_HINT = 'برای به‌روزرسانی از نسخه ویندوز (Velkaram_Dravo.exe) استفاده کنید.'

const state = reactive({
  currentVersion: '0.0.0',
  checked: false,
  available: false,
  info: null,
  installing: false,
  progress: null,
  skippedVersion: null,
})

let initPromise = null
let unsubscribe = null

function readSkipped() {
  try {
    return localStorage.getItem(SKIP_UPDATE_KEY) || null
  } catch {
    return null
  }
}

function applyRecord(record) {
  if (!record || typeof record !== 'object') return
  state.checked = true
  state.info = record
  if (record.current_version) state.currentVersion = record.current_version
  const offered = record.available_version
  state.available =
    record.available === true &&
    !(state.skippedVersion && normalizeVersion(offered) === normalizeVersion(state.skippedVersion))
}

// Desktop when the bridge is there and the page was not served by the LAN web server.
async function desktop() {
  await loadBaseUrl()
  return isDesktopApp() && !isWebMode()
}

async function check() {
  try {
    let record
    if (await desktop()) {
      record = await App.CheckForUpdates()
    } else {
      const res = await api.checkUpdate()
      if (!res.ok) throw new Error(`update check failed: HTTP ${res.status}`)
      record = await res.json()
    }
    applyRecord(record)
    return record
  } catch (err) {
    console.warn('update check failed', err)
    toast.error('بررسی به‌روزرسانی ناموفق بود')
    return null
  }
}

async function doInit() {
  state.skippedVersion = readSkipped()
  if (await desktop()) {
    try {
      const v = await App.GetVersion()
      if (v) state.currentVersion = String(v)
    } catch (err) {
      console.warn('GetVersion failed', err)
    }
    if (!unsubscribe) unsubscribe = onBridgeEvent('update-checked', (record) => applyRecord(record))
  }
  await check()
}

function init() {
  if (!initPromise) initPromise = doInit()
  return initPromise
}

function skip() {
  const v = state.info && state.info.available ? state.info.available_version : null
  if (!v) return
  state.skippedVersion = v
  try {
    localStorage.setItem(SKIP_UPDATE_KEY, v)
  } catch {
    // Kept in memory for this page at least.
  }
  state.available = false
}

async function install() {
  if (!(await desktop())) {
    toast.info(WEB_INSTALL_HINT)
    const url = state.info && state.info.download_url
    if (url) await openExternal(url)
    return
  }
  if (state.installing) return
  state.installing = true
  state.progress = { percent: 0, downloaded: 0, total: 0 }
  try {
    const answer = await App.DownloadAndInstall()
    if (answer) {
      toast.error(String(answer))
      state.installing = false
      state.progress = null
      return
    }
    toast.info('به‌روزرسان راه‌اندازی شد؛ برنامه پس از نصب نسخه جدید دوباره باز می‌شود…')
  } catch (err) {
    console.warn('DownloadAndInstall failed', err)
    toast.error('نصب به‌روزرسانی ناموفق بود')
    state.installing = false
    state.progress = null
  }
}

export const updateService = { state, init, check, skip, install, applyRecord, WEB_INSTALL_HINT }

export function _resetUpdateService() {
  if (unsubscribe) unsubscribe()
  unsubscribe = null
  initPromise = null
  Object.assign(state, {
    currentVersion: '0.0.0',
    checked: false,
    available: false,
    info: null,
    installing: false,
    progress: null,
    skippedVersion: null,
  })
}
