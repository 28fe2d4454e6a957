import { ref } from 'vue'
import { activeTab, logSubTab, can, isArchive } from '@/state/session'
import { toast } from '@/services/toast'

export const TABS = [
  { id: 1, label: 'نقشه', icon: '🗺', permission: 'tab:map' },
  { id: 2, label: 'فایلها', icon: '📋', permission: 'tab:properties' },
  { id: 3, label: 'مشتریان', icon: '👥', permission: 'tab:customers' },
  { id: 4, label: 'قراردادها', icon: '📄', permission: 'tab:contracts' },
  { id: 5, label: 'حسابداری', icon: '💰', permission: 'tab:accounting' },
  { id: 6, label: 'مشاوران', icon: '🧑', permission: 'tab:agents' },
  { id: 7, label: 'تنظیمات', icon: '⚙️', permission: 'tab:settings' },
  { id: 8, label: 'پیامک', icon: '📨', permission: 'tab:sms' },
  { id: 9, label: 'رویدادها', icon: '📝', permission: 'tab:log' },
  { id: 10, label: 'پشتیبانی', icon: '🎧', permission: 'tab:support' },
]

export function tabById(id) {
  return TABS.find((t) => t.id === id) || null
}

export function isTabAvailable(id) {
  const tab = tabById(id)
  if (!tab) return false
  if (id === 8 && isArchive()) return false
  return can(tab.permission)
}

export function availableTabs() {
  return TABS.filter((t) => isTabAvailable(t.id))
}

// Every way of changing the tab goes through here; unavailable tabs are ignored.
export function switchTab(id) {
  const n = Number(id)
  if (!Number.isInteger(n) || !isTabAvailable(n)) return false
  if (n === 9) logSubTab.value = 'activity'
  activeTab.value = n
  return true
}

// Next (+1) or previous (-1) available tab in the cycle 1 → 10 → 1.
export function cycleTab(direction) {
  let id = activeTab.value
  for (let i = 0; i < TABS.length; i++) {
    id = ((id - 1 + direction + TABS.length) % TABS.length) + 1
    if (isTabAvailable(id)) {
      activeTab.value = id
      return id
    }
  }
  return null
}

export const ARCHIVE_REFUSAL = 'این عملیات در حالت بایگانی غیرفعال است'

export const CREATE_ACTIONS = {
  'new-property': { tab: 2, archiveBlocked: true, permission: 'property:create' },
  'new-customer': { tab: 3, archiveBlocked: true, permission: 'customer:create' },
  'new-contract': { tab: 4, archiveBlocked: false, permission: 'contract:create' },
  'new-agent': { tab: 6, archiveBlocked: true, permission: 'agent:create' },
}

export function runCreateAction(action) {
  const def = CREATE_ACTIONS[action]
  if (!def) return false
  if (def.archiveBlocked && isArchive()) {
    toast.error(ARCHIVE_REFUSAL)
    return false
  }
  switchTab(def.tab)
  setTimeout(() => {
    window.dispatchEvent(new CustomEvent('global:new-entity', { detail: { tab: def.tab } }))
  }, 50)
  return true
}

// The property the map hands to the files tab.
export const filesProperty = ref(null)

export function openPropertyInFiles(property) {
  filesProperty.value = property
  switchTab(2)
}
