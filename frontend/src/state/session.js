import { ref, reactive } from 'vue'

export const ACTIVE_DB_KEY = 'dravo_active_db'

function storedActiveDb() {
  try {
    const v = localStorage.getItem(ACTIVE_DB_KEY)
    return v || 'main'
  } catch {
    return 'main'
  }
}

// Session and cross-screen selection state. Screens watch these values directly.
export const currentUser = ref(null)
export const isLoggedIn = ref(false)
export const currentPermissions = ref(null)
export const activeDatabase = ref(storedActiveDb())
export const activeTab = ref(1)
export const global_selected_property = ref(null)
export const logSubTab = ref('activity')
export const accountingSubTab = ref('dashboard')
export const viewMode = ref('local')
export const mapSearchAreas = ref([])

export const cloudSearch = reactive({
  results: [],
  total: 0,
  page: 1,
  pageSize: 20,
  status: null,
  balance: null,
  searching: false,
  error: '',
})

export const divarSearch = reactive({
  categories: [],
  cities: [],
  facetsLoaded: false,
  type: '',
  city: '',
  district: '',
  results: [],
  total: 0,
  page: 1,
  pageSize: 20,
  searching: false,
  error: '',
})

export function clearSession() {
  currentUser.value = null
  isLoggedIn.value = false
  currentPermissions.value = null
}

export function storeActiveDatabase(name) {
  activeDatabase.value = name
  try {
    localStorage.setItem(ACTIVE_DB_KEY, name)
  } catch {
    // Storage may be unavailable (private mode); the in-memory choice still applies.
  }
}

export function getActiveDatabase() {
  if (activeDatabase.value) return activeDatabase.value
  try {
    return localStorage.getItem(ACTIVE_DB_KEY) || 'main'
  } catch {
    return 'main'
  }
}

export function isArchive() {
  return getActiveDatabase() === 'archive'
}

// The one permission check every screen uses.
export function can(permission) {
  const list = currentPermissions.value
  return Array.isArray(list) && list.includes(permission)
}
