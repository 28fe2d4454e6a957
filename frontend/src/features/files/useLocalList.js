import { ref, watch, onBeforeUnmount } from 'vue'
import { api, readJson } from '@/api/client'
import { listQuery, queryString, SEARCH_DEBOUNCE_MS } from './filters'
import { stepBackPage } from './property'

export const LIST_ERROR = 'خطا در دریافت اطلاعات.'

/**
 * The office's listings, one server page at a time. Typing in the free-text field reloads after a
 * pause; any other filter reloads at once; only the answer to the latest request is shown.
 */
export function useLocalList(filters) {
  const rows = ref([])
  const page = ref(1)
  const total = ref(0)
  const totalPages = ref(1)
  const loading = ref(false)
  const error = ref('')
  let seq = 0
  let lastKey = null
  let timer = null

  async function load({ force = false } = {}) {
    const query = listQuery(filters, page.value)
    const key = queryString(query)
    if (!force && key === lastKey) return
    lastKey = key
    const mine = ++seq
    loading.value = true
    error.value = ''
    let body = null
    let failed = false
    try {
      const res = await api.get(`/get_all?${key}`)
      if (res.ok) body = await readJson(res)
      else failed = true
    } catch {
      failed = true
    }
    if (mine !== seq) return
    loading.value = false
    if (failed) {
      error.value = LIST_ERROR
      rows.value = []
      lastKey = null
      return
    }
    const data = body && Array.isArray(body.data) ? body.data : []
    rows.value = data
    total.value = body && Number.isFinite(Number(body.total)) ? Number(body.total) : 0
    totalPages.value = body && Number(body.total_pages) > 0 ? Number(body.total_pages) : 1
    const back = stepBackPage(page.value, data)
    if (back !== null) {
      page.value = back
      await load({ force: true })
    }
  }

  function cancelPendingSearch() {
    clearTimeout(timer)
    timer = null
  }

  function reloadFromFirstPage() {
    cancelPendingSearch()
    page.value = 1
    return load()
  }

  const refresh = () => load({ force: true })

  function goTo(p) {
    if (p < 1 || p > totalPages.value || loading.value) return
    page.value = p
    load({ force: true })
  }

  watch(
    () => filters.text,
    () => {
      cancelPendingSearch()
      timer = setTimeout(() => {
        timer = null
        page.value = 1
        load()
      }, SEARCH_DEBOUNCE_MS)
    },
  )

  watch(
    () => [filters.type, filters.dealType, filters.minPrice, filters.maxPrice, filters.minMetraj, filters.maxMetraj, filters.phone, filters.archived],
    () => {
      page.value = 1
      load()
    },
  )

  onBeforeUnmount(cancelPendingSearch)

  return { rows, page, total, totalPages, loading, error, load, refresh, goTo, reloadFromFirstPage }
}
