import { describe, it, expect, beforeEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import TemplateManager from '@/components/templates/TemplateManager.vue'
import { TEMPLATE_VARIABLES } from '@/components/templates/templateVariables'
import { _resetClientState } from '@/api/client'
import { _resetShortcuts, getContextStack } from '@/services/shortcuts'
import { fakeFetch, flush } from './helpers'

const overlay = () => document.getElementById('app-overlay')
const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await flush()
    await nextTick()
  }
}

function setup(routes = {}) {
  const fetch = fakeFetch({
    'GET /web-config': { body: { web: true } },
    'GET /get_templates': ({ path }) => ({ body: [{ id: 7, name: new URL(path, 'http://x').searchParams.get('category'), type: 'sale', body: '<p>متن</p>' }] }),
    ...routes,
  })
  vi.stubGlobal('fetch', fetch)
  return fetch
}

describe('template manager', () => {
  beforeEach(() => {
    _resetClientState()
    _resetShortcuts()
  })

  it("switching category closes an open template without saving and offers that category's variables", async () => {
    const fetch = setup()
    const w = mount(TemplateManager, { props: { category: 'contract', showCategoryTabs: true, defaultCategory: 'contract' }, attachTo: document.getElementById('app') })
    await settle()
    expect(getContextStack()).toContain('modal')
    expect(overlay().querySelector('.tm__item').textContent).toContain('contract')
    overlay().querySelector('.tm__item').click()
    await settle()
    const name = overlay().querySelector('.tm__input')
    name.value = 'تغییر ذخیره‌نشده'
    name.dispatchEvent(new Event('input'))
    const groups = () => [...overlay().querySelectorAll('.rte__vars optgroup')].map((g) => g.label)
    expect(groups()).toEqual(TEMPLATE_VARIABLES.contract.map((g) => g.group))
    const tabs = [...overlay().querySelectorAll('.tm__cat')]
    expect(tabs.map((t) => t.textContent.trim())).toEqual(['قرارداد', 'گزارش تطابق', 'گزارش تطابق کلی', 'فاکتور'])
    tabs[1].click()
    await settle()
    expect(overlay().querySelector('.tm__editor')).toBe(null)
    expect(fetch.calls.filter((c) => c.path.startsWith('/get_templates')).map((c) => c.path)).toEqual(['/get_templates?category=contract', '/get_templates?category=match_report'])
    expect(fetch.calls.some((c) => c.method === 'POST')).toBe(false)
    overlay().querySelector('.tm__new').click()
    await settle()
    expect(groups()).toEqual(TEMPLATE_VARIABLES.match_report.map((g) => g.group))
    w.unmount()
    expect(getContextStack()).not.toContain('modal')
  })

  it('sends the current category and leaves the editor open when a save fails', async () => {
    let status = 500
    const fetch = setup({ 'POST /update_contract_template/7': () => ({ status, body: { error: 'x' } }) })
    const w = mount(TemplateManager, { props: { category: 'invoice', variableSchema: [{ group: 'ویژه', items: [{ label: 'الف', token: '{{a}}' }] }] }, attachTo: document.getElementById('app') })
    await settle()
    expect(overlay().querySelector('.tm__cats')).toBe(null)
    overlay().querySelector('.tm__item').click()
    await settle()
    expect([...overlay().querySelectorAll('.rte__vars optgroup')].map((g) => g.label)).toEqual(['ویژه'])
    const save = [...overlay().querySelectorAll('button')].find((b) => b.textContent.includes('ذخیره قالب'))
    save.click()
    await settle()
    expect(overlay().querySelector('.tm__editor')).not.toBe(null)
    const sent = JSON.parse(fetch.calls.find((c) => c.method === 'POST').init.body)
    expect(sent).toEqual({ name: 'invoice', type: 'sale', category: 'invoice', body: '<p>متن</p>' })
    status = 200
    save.click()
    await settle()
    expect(overlay().querySelector('.tm__editor')).toBe(null)
    w.unmount()
  })
})
