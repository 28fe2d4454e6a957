import { reactive } from 'vue'
import { readJson } from '@/api/client'

export const PAGE_SIZE = 50

/**
 * One server-paged list of the accounting tab. `fetchPage(page)` sends the request for a page
 * (with the list's current filters); only the newest answer is applied. An empty page above the
 * first steps back one page. A failed load keeps the rows shown and calls `onFailure`.
 */
export function pagedList(fetchPage, { onFailure } = {}) {
  const list = reactive({ rows: [], page: 1, total: 0, pages: 1, loading: false, loaded: false })
  let seq = 0

  async function load() {
    const my = ++seq
    list.loading = true
    try {
      for (;;) {
        const res = await fetchPage(list.page)
        const body = await readJson(res)
        if (my !== seq) return
        if (!res.ok) {
          if (onFailure) onFailure({ refused: true, body, status: res.status })
          else console.warn('accounting list refused', res.status, body)
          return
        }
        const rows = body && Array.isArray(body.data) ? body.data : []
        if (rows.length === 0 && list.page > 1) {
          list.page -= 1
          continue
        }
        list.rows = rows
        list.total = Number(body && body.total) || 0
        list.pages = Math.max(1, Number(body && body.total_pages) || 1)
        list.loaded = true
        return
      }
    } catch (err) {
      if (my !== seq) return
      if (onFailure) onFailure({ refused: false, error: err })
      else console.warn('accounting list failed', err)
    } finally {
      if (my === seq) list.loading = false
    }
  }

  function first() {
    list.page = 1
    return load()
  }

  function go(delta) {
    const next = Math.min(list.pages, Math.max(1, list.page + delta))
    if (next === list.page || list.loading) return Promise.resolve()
    list.page = next
    return load()
  }

  return Object.assign(list, { load, first, next: () => go(1), prev: () => go(-1) })
}
