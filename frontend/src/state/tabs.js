import { ref } from 'vue'
import { activeTab, logSubTab, can, isArchive } from '@/state/session'
import { toast } from '@/services/toast'

// Tab numbers are stored (dravo_active_tab) and typed (Alt+n, ?tab=n), so they never change.
export const TAB = Object.freeze({
  MAP: 1,
  FILES: 2,
  CUSTOMERS: 3,
  CONTRACTS: 4,
  ACCOUNTING: 5,
  AGENTS: 6,
  SETTINGS: 7,
  SMS: 8,
  LOG: 9,
  SUPPORT: 10,
})

export const TABS = [
  { id: TAB.MAP, label: 'نقشه', icon: '🗺', permission: 'tab:map' },
  { id: TAB.FILES, label: 'فایل‌ها', icon: '📋', permission: 'tab:properties' },
  { id: TAB.CUSTOMERS, label: 'مشتریان', icon: '👥', permission: 'tab:customers' },
  { id: TAB.CONTRACTS, label: 'قرارداد‌ها', icon: '📄', permission: 'tab:contracts' },
  { id: TAB.ACCOUNTING, label: 'حسابداری', icon: '💰', permission: 'tab:accounting' },
  { id: TAB.AGENTS, label: 'مشاوران', icon: '🧑', permission: 'tab:agents' },
  { id: TAB.SETTINGS, label: 'تنظیمات', icon: '⚙️', permission: 'tab:settings' },
  { id: TAB.SMS, label: 'پیامک', icon: '📨', permission: 'tab:sms' },
  { id: TAB.LOG, label: 'رویداد‌ها', icon: '📝', permission: 'tab:log' },
  { id: TAB.SUPPORT, label: 'پشتیبانی', icon: '🎧', permission: 'tab:support' },
]

export function tabById(id) {
  return TABS.find((t) => t.id === id) || null
}

export function isTabAvailable(id) {
  const tab = tabById(id)
  if (!tab) return false
  if (id === TAB.SMS && isArchive()) return false
  return can(tab.permission)
}

export function availableTabs() {
  return TABS.filter((t) => isTabAvailable(t.id))
}

// Every way of changing the tab goes through here; unavailable tabs are ignored.
export function switchTab(id) {
  const n = Number(id)
  if (!Number.isInteger(n) || !isTabAvailable(n)) return false
  if (n === TAB.LOG) logSubTab.value = 'activity'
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
  'new-property': { tab: TAB.FILES, archiveBlocked: true, permission: 'property:create' },
  'new-customer': { tab: TAB.CUSTOMERS, archiveBlocked: true, permission: 'customer:create' },
  'new-contract': { tab: TAB.CONTRACTS, archiveBlocked: false, permission: 'contract:create' },
  'new-agent': { tab: TAB.AGENTS, archiveBlocked: true, permission: 'agent:create' },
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
  switchTab(TAB.FILES)
}
