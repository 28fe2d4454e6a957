// Look-ups of the files tab. Every one swallows refusals (403 throws in the client) and failures:
// a missing list only leaves a select empty.
import { api, readJson } from '@/api/client'

async function getJson(path) {
  try {
    const res = await api.get(path)
    if (!res.ok) return null
    return await readJson(res)
  } catch (err) {
    console.warn(`GET ${path} failed`, err)
    return null
  }
}

export async function loadTypes() {
  const body = await getJson('/get_types')
  return Array.isArray(body) ? body : []
}

export async function loadAgents() {
  const body = await getJson('/get_all_agents')
  return Array.isArray(body) ? body : []
}

export async function loadContractTemplates() {
  const body = await getJson('/get_all_contract_templates')
  return Array.isArray(body) ? body : []
}

export async function loadTransactionCategories() {
  const body = await getJson('/api/transaction-categories')
  return Array.isArray(body) ? body : []
}

export async function loadDefaultRentalTemplateId() {
  const body = await getJson('/api/settings')
  const id = body ? Number(body.default_rental_template_id) : 0
  return Number.isFinite(id) ? id : 0
}

export async function loadCloudStatus() {
  const body = await getJson('/api/cloud/status')
  return body && typeof body === 'object' && !Array.isArray(body) ? body : null
}

export async function loadCustomerById(id) {
  const body = await getJson(`/customers/search?id=${encodeURIComponent(id)}`)
  return Array.isArray(body) && body.length ? body[0] : null
}

// The agent's own commission rate, or 0 when none is configured or it cannot be read.
export async function loadCommissionRate(agentId) {
  if (!agentId) return 0
  const body = await getJson(`/api/salary-configs/${encodeURIComponent(agentId)}`)
  const rate = body ? Number(body.commission_rate) : 0
  return Number.isFinite(rate) ? rate : 0
}

export function agentName(agents, id) {
  const a = (agents || []).find((x) => Number(x.id) === Number(id))
  return a ? `${a.first_name || ''} ${a.last_name || ''}`.trim() : ''
}

// Answers a refused request's message: the server's error text, else the given fallback.
export async function refusalText(res, fallback) {
  const body = await readJson(res)
  return body && typeof body.error === 'string' && body.error ? body.error : fallback
}
