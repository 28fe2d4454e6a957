import { reactive } from 'vue'
import { App } from '@/platform/bridge'
import { isDesktopApp, isWebMode, loadBaseUrl } from '@/api/client'
import { toast } from '@/services/toast'
import { updateService } from '@/services/update'
import { RELEASE_NOTES } from '@/data/releaseNotes'
import { compareVersions, normalizeVersion } from '@/utils/versions'

export const SEEN_VERSION_KEY = 'dravo_seen_version'
export const MAX_VERSIONS = 6
export const SHOW_DELAY_MS = 600

let notes = RELEASE_NOTES

const state = reactive({
  visible: false,
  versions: [],
  moreCount: 0,
  currentVersion: '',
  seenVersion: null,
  wasShown: false,
  manual: false,
})

let initPromise = null
let pendingShow = null
let pending = { versions: [], moreCount: 0 }

function storeSeen(v) {
  state.seenVersion = v
  try {
    localStorage.setItem(SEEN_VERSION_KEY, v)
  } catch {
    // Without storage the window may show again on the next page load; nothing else breaks.
  }
}

function readSeen() {
  try {
    const v = normalizeVersion(localStorage.getItem(SEEN_VERSION_KEY))
    return v || null
  } catch {
    return null
  }
}

async function desktop() {
  await loadBaseUrl()
  return isDesktopApp() && !isWebMode()
}

// Which entries to show for (current, seen); pure so it can be checked on its own.
export function selectVersions(entries, current, seen) {
  if (!seen) return { versions: entries.length ? [entries[0]] : [], moreCount: 0, storeSeen: false }
  const cmp = compareVersions(current, seen)
  if (cmp === 0) return { versions: [], moreCount: 0, storeSeen: false }
  if (cmp < 0) return { versions: [], moreCount: 0, storeSeen: true }
  const newer = entries
    .filter((e) => compareVersions(e.version, seen) > 0 && compareVersions(e.version, current) <= 0)
    .sort((a, b) => compareVersions(b.version, a.version))
  if (newer.length === 0) return { versions: [], moreCount: 0, storeSeen: true }
  return { versions: newer.slice(0, MAX_VERSIONS), moreCount: Math.max(0, newer.length - MAX_VERSIONS), storeSeen: false }
}

async function doInit() {
  pending = { versions: [], moreCount: 0 }
  if (!(await desktop())) return
  let current = ''
  try {
    current = normalizeVersion(await App.GetVersion())
  } catch (err) {
    console.warn('GetVersion failed', err)
  }
  if (!current) current = notes.length ? normalizeVersion(notes[0].version) : ''
  if (!current) return
  state.currentVersion = current
  state.seenVersion = readSeen()
  const sel = selectVersions(notes, current, state.seenVersion)
  if (sel.storeSeen) storeSeen(current)
  pending = { versions: sel.versions, moreCount: sel.moreCount }
}

function init() {
  if (!initPromise) initPromise = doInit()
  return initPromise
}

function cancelPending() {
  if (pendingShow) {
    clearTimeout(pendingShow)
    pendingShow = null
  }
}

async function showAfterLogin() {
  await init()
  cancelPending()
  pendingShow = setTimeout(() => {
    pendingShow = null
    if (pending.versions.length === 0) return
    state.versions = pending.versions
    state.moreCount = pending.moreCount
    state.manual = false
    state.wasShown = true
    state.visible = true
  }, SHOW_DELAY_MS)
}

function dismiss() {
  cancelPending()
  if (state.visible && !state.manual && state.wasShown && state.currentVersion) {
    storeSeen(state.currentVersion)
    // Shown once: a later login in the same page finds nothing new.
    pending = { versions: [], moreCount: 0 }
  }
  state.visible = false
  state.versions = []
  state.moreCount = 0
}

async function openCurrent() {
  if (!(await desktop())) return
  await init()
  const version = state.currentVersion || normalizeVersion(updateService.state.currentVersion)
  let entry
  if (version && version !== '0.0.0') entry = notes.find((e) => normalizeVersion(e.version) === version)
  else entry = notes[0]
  if (!entry) {
    toast.info('تغییراتی برای این نسخه ثبت نشده است')
    return
  }
  cancelPending()
  state.versions = [entry]
  state.moreCount = 0
  state.manual = true
  state.visible = true
}

export const changelogService = { state, init, showAfterLogin, dismiss, openCurrent }

export function _resetChangelog(entries = RELEASE_NOTES) {
  cancelPending()
  notes = entries
  initPromise = null
  pending = { versions: [], moreCount: 0 }
  Object.assign(state, {
    visible: false,
    versions: [],
    moreCount: 0,
    currentVersion: '',
    seenVersion: null,
    wasShown: false,
    manual: false,
  })
}
