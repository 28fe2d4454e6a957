// The customers screen's calls to the backend server.
import { api, readJson } from '@/api/client'

// A list answer as an array; anything else (failure, envelope without data) is empty.
export async function loadList(path) {
  try {
    const res = await api.get(path)
    if (!res.ok) return []
    const body = await readJson(res)
    if (Array.isArray(body)) return body
    return body && Array.isArray(body.data) ? body.data : []
  } catch (err) {
    console.warn(`loading ${path} failed`, err)
    return []
  }
}

export const loadTypes = () => loadList('/get_types')
export const loadAgents = () => loadList('/get_all_agents')

export async function loadCustomerPage(query) {
  const res = await api.get(`/get_all_customers?${query}`)
  if (!res.ok) throw new Error(`customer list ${res.status}`)
  const body = (await readJson(res)) || {}
  return {
    data: Array.isArray(body.data) ? body.data : [],
    total: Number(body.total) || 0,
    totalPages: Number(body.total_pages) || 1,
  }
}

// Templates of a report category and the office's default for it; a failure leaves the
// standard report as the only choice.
export async function loadReportTemplates(category, settingKey) {
  const [templates, defaultId] = await Promise.all([
    loadList(`/get_templates?category=${encodeURIComponent(category)}`),
    (async () => {
      try {
        const res = await api.getSettings()
        if (!res.ok) return 0
        const body = await readJson(res)
        return Number(body && body[settingKey]) || 0
      } catch {
        return 0
      }
    })(),
  ])
  return { templates, defaultId: templates.some((t) => Number(t.id) === defaultId) ? defaultId : 0 }
}
