import { ref } from 'vue'
import { api, readJson } from '@/api/client'
import { cloudSearch, divarSearch } from '@/state/session'
import { cloudQuery, divarQuery, readSearchAnswer } from './external'
import { queryString } from '../filters'

function applyAnswer(state, answer) {
  state.error = answer.error
  state.results = answer.results
  state.total = answer.total
  state.page = answer.page
  // One credit balance for both sources: the account is the same.
  if (answer.balance !== undefined) cloudSearch.balance = answer.balance
}

// Searches never throw to the user: every failure ends in the source's error line and no rows.
async function runSearch(state, path, query, seqBox) {
  const mine = ++seqBox.n
  state.searching = true
  state.error = ''
  try {
    const res = await api.get(`${path}?${queryString(query)}`)
    const body = await readJson(res)
    if (mine !== seqBox.n) return null
    if (!res.ok && !(body && body.error)) throw new Error(res.statusText || String(res.status))
    const answer = readSearchAnswer(body, query.page)
    applyAnswer(state, answer)
    return body
  } catch (err) {
    if (mine !== seqBox.n) return null
    applyAnswer(state, { error: `خطا در ارتباط با سرور ابری: ${(err && err.message) || ''}`, results: [], total: 0, page: query.page })
    return null
  } finally {
    if (mine === seqBox.n) state.searching = false
  }
}

const cloudSeq = { n: 0 }
const divarSeq = { n: 0 }

export function useCloudSearch(filters, types) {
  const searched = ref(false)
  async function search(page = 1) {
    searched.value = true
    await runSearch(cloudSearch, '/api/cloud/search', cloudQuery(filters, types.value, page), cloudSeq)
  }
  function clear() {
    filters.type = ''
    filters.dealType = ''
    filters.cloudCity = ''
    filters.minPrice = ''
    filters.maxPrice = ''
    filters.minMetraj = ''
    filters.maxMetraj = ''
    cloudSearch.results = []
    cloudSearch.total = 0
    cloudSearch.error = ''
    searched.value = false
  }
  return { state: cloudSearch, search, clear, searched }
}

function optionsOf(list) {
  return (Array.isArray(list) ? list : []).map((c) => {
    if (c && typeof c === 'object') {
      const value = c.value ?? c.slug ?? c.id ?? c.name ?? ''
      return { value: String(value), label: String(c.label ?? c.name ?? c.title ?? value) }
    }
    return { value: String(c), label: String(c) }
  })
}

export function useDivarSearch(filters) {
  const searched = ref(false)
  const imported = ref(new Set())

  async function loadFacets() {
    if (divarSearch.facetsLoaded) return
    try {
      const res = await api.divarFacets()
      const body = res.ok ? await readJson(res) : null
      if (body) {
        divarSearch.categories = optionsOf(body.categories)
        divarSearch.cities = optionsOf(body.cities)
        divarSearch.facetsLoaded = true
      }
    } catch (err) {
      console.warn('divar facets failed', err)
    }
  }

  async function loadImported() {
    try {
      const res = await api.divarImported()
      const body = res.ok ? await readJson(res) : null
      const ids = body && Array.isArray(body.post_ids) ? body.post_ids.map(String) : []
      imported.value = new Set(ids)
    } catch (err) {
      console.warn('divar imported list failed', err)
    }
  }

  function markImported(postId) {
    const next = new Set(imported.value)
    next.add(String(postId))
    imported.value = next
  }

  async function search(page = 1) {
    searched.value = true
    const body = await runSearch(divarSearch, '/api/divar/search', divarQuery(filters, divarSearch, page), divarSeq)
    if (body && !body.error && body.facets) {
      if (Array.isArray(body.facets.categories)) divarSearch.categories = optionsOf(body.facets.categories)
      if (Array.isArray(body.facets.cities)) divarSearch.cities = optionsOf(body.facets.cities)
      divarSearch.facetsLoaded = true
    }
  }

  function clear() {
    divarSearch.type = ''
    divarSearch.city = ''
    divarSearch.district = ''
    filters.dealType = ''
    filters.minPrice = ''
    filters.maxPrice = ''
    filters.minMetraj = ''
    filters.maxMetraj = ''
    divarSearch.results = []
    divarSearch.total = 0
    divarSearch.error = ''
    divarSearch.page = 1
    searched.value = false
  }

  return { state: divarSearch, search, clear, searched, imported, loadFacets, loadImported, markImported }
}
