import { describe, it, expect, beforeEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { filterAgents, permissionsToSave, PERMISSION_GROUPS, CATALOGUE_KEYS, formFromAgent, agentWriteBody, agentFormProblem, emptyAgentForm } from '@/features/agents/agents'
import ServerLogView from '@/features/log/ServerLogView.vue'
import { _resetClientState } from '@/api/client'
import { fakeFetch } from './helpers'

const agents = [
  { id: 1, first_name: 'علی', last_name: 'رضایی', phone: '0912', role: 'manager', branch: 'مرکز', username: 'ali' },
  { id: 2, first_name: 'مریم', last_name: 'كريمي', phone: '0935', role: 'secretary', branch: '', username: 'maryam' },
  { id: 3, first_name: 'سارا', last_name: 'نوری', phone: '0936', role: 'secretary', branch: 'رفسنجان', username: 'sara' },
]

describe('agent search', () => {
  it.each([
    ['secretary', [2, 3]],
    ['منشی', []],
    ['کریمی', [2]],
    ['SARA', [3]],
    ['رفسنجان', [3]],
    ['۰۹۱۲', [1]],
    ['', [1, 2, 3]],
  ])('%j finds %j', (query, ids) => {
    expect(filterAgents(agents, query).map((a) => a.id)).toEqual(ids)
  })
})

describe('permission editor', () => {
  it('offers the catalogue of 50 keys in 13 groups', () => {
    expect(PERMISSION_GROUPS).toHaveLength(13)
    expect(CATALOGUE_KEYS.size).toBe(50)
    expect(PERMISSION_GROUPS[0].items.map((i) => i.key)).toContain('tab:log')
  })

  it('keeps keys outside the catalogue and drops catalogue keys that were unticked', () => {
    const held = ['tab:map', 'customer:read', 'invoice_payment:create', 'archive:run']
    const ticked = new Set(['tab:map', 'contract:read'])
    expect(permissionsToSave(ticked, held)).toEqual(['tab:map', 'contract:read', 'invoice_payment:create', 'archive:run'])
  })
})

describe('agent form', () => {
  it('reads a missing active flag as active and a missing share as 0, and starts with an empty password', () => {
    const form = formFromAgent({ id: 4, first_name: 'a', last_name: 'b', phone: '1', username: 'u', role: 'agent' })
    expect(form.is_active).toBe(1)
    expect(form.agency_share_percent).toBe(0)
    expect(form.password).toBe('')
    expect(agentFormProblem(form, false)).toBe('')
    expect(agentFormProblem(form, true)).toMatch(/رمز عبور/)
    expect(agentWriteBody(form).password).toBe('')
  })

  it.each([
    [{ first_name: '' }, /الزامی/],
    [{ username: ' ' }, /الزامی/],
    [{ agency_share_percent: 101 }, /سهم شرکت/],
    [{ agency_share_percent: -1 }, /سهم شرکت/],
    [{ agency_share_percent: 100 }, ''],
  ])('refuses %j', (change, expected) => {
    const form = { ...emptyAgentForm(), first_name: 'a', last_name: 'b', phone: '1', username: 'u', password: 'p', ...change }
    const problem = agentFormProblem(form, true)
    if (expected === '') expect(problem).toBe('')
    else expect(problem).toMatch(expected)
  })

  it('sends the share with one decimal and the active flag as 1 or 0', () => {
    const body = agentWriteBody({ ...emptyAgentForm(), first_name: ' a ', agency_share_percent: 12.345, is_active: 0 })
    expect(body.agency_share_percent).toBe(12.3)
    expect(body.is_active).toBe(0)
    expect(body.first_name).toBe('a')
    expect(Object.keys(body).sort()).toEqual(['agency_share_percent', 'branch', 'first_name', 'is_active', 'last_name', 'national_id', 'notes', 'password', 'phone', 'role', 'username'])
  })
})

describe('server log view', () => {
  beforeEach(() => _resetClientState())

  it('polls every 2 seconds, pauses (refresh then does nothing), resumes and stops when left', async () => {
    vi.useFakeTimers()
    let n = 0
    const fetch = fakeFetch({ 'GET /web-config': { body: { web: true } }, 'GET /log': () => ({ body: { lines: [`line ${++n}`] } }) })
    vi.stubGlobal('fetch', fetch)
    const w = mount(ServerLogView, { attachTo: document.getElementById('app') })
    const logCalls = () => fetch.calls.filter((c) => c.path.startsWith('/log')).length
    await vi.advanceTimersByTimeAsync(0)
    expect(logCalls()).toBe(1)
    expect(fetch.calls.find((c) => c.path.startsWith('/log')).path).toBe('/log?lines=500')
    expect(w.text()).toContain('line 1')
    expect(w.find('.sl__count').text()).toBe('1 lines')
    await vi.advanceTimersByTimeAsync(2000)
    expect(logCalls()).toBe(2)

    await w.find('.sl__pause').trigger('click')
    expect(w.find('.sl__pause').text()).toBe('ادامه')
    await w.find('.sl__refresh').trigger('click')
    await vi.advanceTimersByTimeAsync(6000)
    expect(logCalls()).toBe(2)
    expect(w.text()).toContain('line 2')

    await w.find('.sl__clear').trigger('click')
    expect(w.findAll('.sl__line')).toHaveLength(0)
    await w.find('.sl__pause').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(logCalls()).toBe(3)
    expect(w.text()).toContain('line 3')
    w.unmount()
    await vi.advanceTimersByTimeAsync(10000)
    expect(logCalls()).toBe(3)
  })

  it('ignores answers that are not successful', async () => {
    vi.useFakeTimers()
    let ok = true
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'GET /log': () => (ok ? { body: { lines: ['kept'] } } : { status: 500, body: { error: 'x' } }) }))
    const w = mount(ServerLogView)
    await vi.advanceTimersByTimeAsync(0)
    ok = false
    await vi.advanceTimersByTimeAsync(2000)
    await nextTick()
    expect(w.text()).toContain('kept')
    w.unmount()
  })
})
