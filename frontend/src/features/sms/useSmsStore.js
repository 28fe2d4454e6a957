// State and loads of the SMS tab, shared by its views through provide/inject.
import { reactive, provide, inject } from 'vue'
import { api, readJson } from '@/api/client'
import { useLatestLoad } from '@/composables/useLatestLoad'
import { EVENTS, listingsOf, availableListings, logQuery, listingQuery } from './smsLogic'

const KEY = Symbol('sms-store')
export const LOG_PAGE_SIZE = 100

async function listFrom(call) {
  try {
    const res = await call()
    if (!res.ok) return []
    const body = await readJson(res)
    return body
  } catch (err) {
    console.warn('sms load failed', err)
    return []
  }
}

export function createSmsStore() {
  const state = reactive({
    loading: true,
    statusFailed: false,
    status: null,
    form: { enabled: false, username: '', password: '', from: '' },
    triggers: Object.fromEntries(EVENTS.map((e) => [e.key, false])),
    templates: Object.fromEntries(EVENTS.map((e) => [e.key, ''])),
    templatesLoaded: false,
    customers: null,
    listings: [],
    listingsTotal: 0,
    listingSearch: '',
    log: [],
    logLoaded: false,
    logTotal: 0,
    logPage: 1,
    filters: { trigger: '', status: '' },
  })

  async function fetchStatus() {
    const res = await api.getSmsStatus()
    const body = await readJson(res)
    if (!res.ok || !body) throw new Error((body && body.error) || `HTTP ${res.status}`)
    return body
  }

  async function loadStatus() {
    try {
      const s = await fetchStatus()
      state.status = s
      state.statusFailed = false
      Object.assign(state.form, { enabled: !!s.enabled, username: s.username || '', from: s.from || '', password: '' })
      if (s.triggers && typeof s.triggers === 'object') {
        for (const e of EVENTS) state.triggers[e.key] = !!s.triggers[e.key]
      }
      return s
    } catch (err) {
      console.warn('sms status failed', err)
      state.statusFailed = true
      return null
    } finally {
      state.loading = false
    }
  }

  async function loadTemplates() {
    const list = await listFrom(() => api.getSmsTemplates())
    for (const t of Array.isArray(list) ? list : []) {
      if (t && t.name in state.templates) state.templates[t.name] = t.body ?? ''
    }
    state.templatesLoaded = true
  }

  async function loadCustomers() {
    const body = await listFrom(() => api.get('/get_all_customers'))
    state.customers = Array.isArray(body) ? body : body && Array.isArray(body.data) ? body.data : []
  }

  // The match picker offers one page of available listings, narrowed by what the user types: an office
  // with a hundred thousand listings must not download them all to open the tab.
  const listingLoad = useLatestLoad('sms listings')
  async function loadListings(text = state.listingSearch) {
    state.listingSearch = text
    await listingLoad.run(
      () => listFrom(() => api.get(`/get_all${listingQuery(text)}`)),
      (body) => {
        state.listings = availableListings(listingsOf(body))
        const total = body && !Array.isArray(body) ? Number(body.total) : NaN
        state.listingsTotal = Number.isFinite(total) ? total : state.listings.length
      },
    )
  }

  // The log pages on the server, newest first; "more" appends the next page.
  async function loadLog({ more = false } = {}) {
    const page = more ? state.logPage + 1 : 1
    const body = await listFrom(() => api.getSmsLog({ ...logQuery(state.filters), page, page_size: LOG_PAGE_SIZE }))
    const rows = Array.isArray(body) ? body : body && Array.isArray(body.data) ? body.data : []
    state.log = more ? state.log.concat(rows) : rows
    state.logTotal = body && Number.isFinite(Number(body.total)) && !Array.isArray(body) ? Number(body.total) : state.log.length
    state.logPage = page
    state.logLoaded = true
  }

  async function open() {
    const s = await loadStatus()
    if (s && s.connected === false) return
    await Promise.all([loadTemplates(), loadCustomers(), loadListings(), loadLog()])
  }

  return { state, open, fetchStatus, loadStatus, loadTemplates, loadLog, loadListings }
}

export const provideSmsStore = (store) => provide(KEY, store)
export const useSmsStore = () => inject(KEY)
