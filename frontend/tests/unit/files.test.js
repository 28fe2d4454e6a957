import { describe, it, expect, beforeEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import { _resetClientState } from '@/api/client'
import { formFromRow, editBody, handoverAfterSave, stepBackPage } from '@/features/files/property'
import { createFilters, listQuery, clearLocalFilters } from '@/features/files/filters'
import { useLocalList, LIST_ERROR } from '@/features/files/useLocalList'
import {
  relativeTime,
  importBlockReason,
  readSearchAnswer,
  cloudQuery,
  divarQuery,
  hasNextPage,
  pageCount,
  sourceHeader,
  clipDescription,
  webUrl,
  importBody,
  importFormFrom,
} from '@/features/files/external/external'
import { useCloudSearch, useDivarSearch } from '@/features/files/external/useExternalSearch'
import { divarSearch, cloudSearch } from '@/state/session'
import { fakeFetch, jsonResponse } from './helpers'

beforeEach(() => {
  _resetClientState()
})

describe('edit window body', () => {
  it('sends a rental without its sale price and a sale without deposit and rent', () => {
    const form = formFromRow({ Lat: 30.1, Lng: 56.2, Type: 3, Price: 900, PrepaidPrice: 50, MonthlyRent: 7, DealType: 'sale' })
    form.DealType = 'rental'
    expect(editBody(form)).toMatchObject({ Price: 0, PrepaidPrice: 50, MonthlyRent: 7, DealType: 'rental' })
    form.DealType = 'sale'
    expect(editBody(form)).toMatchObject({ Price: 900, PrepaidPrice: 0, MonthlyRent: 0, DealType: 'sale' })
  })

  it.each([
    [undefined, 1],
    [null, 1],
    [1, 1],
    ['1', 1],
    [0, 0],
  ])('ShareCloud %s is saved as %s', (given, sent) => {
    expect(editBody(formFromRow({ Lat: 1, Lng: 2, ShareCloud: given })).ShareCloud).toBe(sent)
  })

  it('fills what the server needs: type 1 when missing, area as text, unchanged coordinates, default status and deal', () => {
    const body = editBody(formFromRow({ Lat: 35.7, Lng: 51.4, Metraj: 120 }))
    expect(body).toMatchObject({ Type: 1, Metraj: '120', Lat: 35.7, Lng: 51.4, Status: 'available', DealType: 'sale' })
    expect(editBody({ ...formFromRow({ Lat: 1, Lng: 1 }), Metraj: '' }).Metraj).toBe('')
  })
})

describe('hand-over after a save', () => {
  it.each([
    ['available', 'rented', 'rental'],
    ['available', 'sold', 'deal'],
    ['Available', 'sold', 'deal'],
    ['rented', 'rented', null],
    ['sold', 'sold', null],
    ['RENTED', 'rented', null],
    ['rented', 'sold', 'deal'],
    ['sold', 'available', null],
    ['', 'archived', null],
  ])('%s → %s opens %s', (before, after, dialog) => {
    expect(handoverAfterSave(before, after)).toBe(dialog)
  })
})

describe('list query', () => {
  it('sends only the filters that are set, with the archive toggle as status_mode', () => {
    const f = createFilters()
    expect(listQuery(f, 1)).toEqual({ page: 1, page_size: 50, status_mode: 'active' })
    Object.assign(f, { text: '  ويلا  ', type: '2', dealType: 'rental', minPrice: 0, maxPrice: 900, minMetraj: 50, phone: ' 0912 ', archived: true })
    expect(listQuery(f, 3)).toEqual({
      page: 3,
      page_size: 50,
      q: 'ویلا',
      property_type: '2',
      deal_type: 'rental',
      min_price: 0,
      max_price: 900,
      min_metraj: 50,
      phone: '0912',
      status_mode: 'archived',
    })
  })

  it('steps back only from an empty page past the first', () => {
    expect(stepBackPage(3, [])).toBe(2)
    expect(stepBackPage(1, [])).toBe(null)
    expect(stepBackPage(3, [{}])).toBe(null)
  })
})

// Mounts the list composable in a component, answering /get_all from `pages` (page number → rows).
function mountList(answer) {
  const fetch = fakeFetch({
    'GET /get_all': ({ path }) => answer(new URL(path, 'http://x').searchParams),
  })
  vi.stubGlobal('fetch', fetch)
  let list
  const filters = createFilters()
  const Host = defineComponent({
    setup() {
      list = useLocalList(filters)
      return () => h('div')
    },
  })
  const wrapper = mount(Host)
  const listCalls = () => fetch.calls.filter((c) => c.path.startsWith('/get_all') || c.url.includes('/get_all'))
  return { list, filters, wrapper, listCalls }
}

const pageOf = (params, total) => {
  const page = Number(params.get('page'))
  const pages = Math.max(1, Math.ceil(total / 50))
  const count = Math.max(0, Math.min(50, total - (page - 1) * 50))
  const data = Array.from({ length: count }, (_, i) => ({ Lat: page, Lng: i }))
  return { body: { data: data.length ? data : null, total, page, page_size: 50, total_pages: pages } }
}

describe('paged listing', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }))

  it('types quickly and asks once, 300 ms after the last keystroke, for page 1', async () => {
    const { list, filters, listCalls } = mountList((p) => pageOf(p, 120))
    list.page.value = 2
    for (const t of ['و', 'وی', 'ویل', 'ویلا']) {
      filters.text = t
      await nextTick()
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(listCalls()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(200)
    expect(listCalls()).toHaveLength(1)
    const q = new URL(listCalls()[0].url).searchParams
    expect(q.get('q')).toBe('ویلا')
    expect(q.get('page')).toBe('1')
  })

  it('reloads page 1 at once on any other filter, and a clear with text asks once', async () => {
    const { list, filters, listCalls } = mountList((p) => pageOf(p, 120))
    list.page.value = 3
    filters.archived = true
    await nextTick()
    await vi.advanceTimersByTimeAsync(0)
    expect(listCalls()).toHaveLength(1)
    expect(new URL(listCalls()[0].url).searchParams.get('status_mode')).toBe('archived')
    expect(list.page.value).toBe(1)

    filters.text = 'x'
    filters.phone = '09'
    await nextTick()
    await vi.advanceTimersByTimeAsync(400)
    clearLocalFilters(filters)
    list.reloadFromFirstPage()
    await nextTick()
    await vi.advanceTimersByTimeAsync(400)
    const queries = listCalls().map((c) => new URL(c.url).search)
    // archive; phone at once (carrying the text typed in the same moment, so the pause adds
    // nothing); then one request for the cleared filters
    expect(queries).toHaveLength(3)
    expect(new URL(listCalls()[1].url).searchParams.get('q')).toBe('x')
    expect(new URL(listCalls()[2].url).searchParams.get('q')).toBe(null)
  })

  it('deleting the only row of page 3 of 3 shows page 2', async () => {
    let total = 101
    const { list, listCalls } = mountList((p) => pageOf(p, total))
    list.page.value = 3
    await list.refresh()
    expect(list.rows.value).toHaveLength(1)
    total = 100
    await list.refresh()
    expect(list.page.value).toBe(2)
    expect(list.rows.value).toHaveLength(50)
    expect(list.totalPages.value).toBe(2)
    expect(listCalls().map((c) => new URL(c.url).searchParams.get('page'))).toEqual(['3', '3', '2'])
  })

  it('shows the list error on a refused answer and keeps only the latest answer', async () => {
    let status = 500
    const { list } = mountList(() => ({ status, body: { error: 'x' } }))
    await list.refresh()
    expect(list.error.value).toBe(LIST_ERROR)
    expect(list.rows.value).toEqual([])

    // Two overlapping loads: the older answer arrives last and is ignored.
    const gates = []
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (url) =>
          new Promise((resolve) => {
            const page = Number(new URL(url, 'http://x').searchParams.get('page'))
            gates.push(() => resolve(jsonResponse(200, { data: [{ Lat: page, Lng: 0 }], total: 100, total_pages: 2 })))
          }),
      ),
    )
    list.page.value = 1
    const first = list.refresh()
    await vi.advanceTimersByTimeAsync(0)
    list.page.value = 2
    const second = list.refresh()
    await vi.advanceTimersByTimeAsync(0)
    gates[1]()
    await second
    gates[0]()
    await first
    expect(list.error.value).toBe('')
    expect(list.rows.value).toEqual([{ Lat: 2, Lng: 0 }])
  })
})

describe('external listings', () => {
  const NOW = Date.UTC(2026, 0, 1, 12, 0, 0)
  it.each([
    [undefined, '—'],
    ['abc', '—'],
    [NOW + 5000, 'جدید'],
    [NOW - 90 * 1000, 'همین حالا'],
    [NOW - 60 * 1000, 'همین حالا'],
    [NOW - 119 * 1000, 'همین حالا'],
    [NOW - 120 * 1000, '2 دقیقه پیش'],
    [NOW - 59 * 60 * 1000, '59 دقیقه پیش'],
    [NOW - 3 * 3600 * 1000, '3 ساعت پیش'],
    [NOW - 29 * 86400 * 1000, '29 روز پیش'],
    [NOW - 45 * 86400 * 1000, '1 ماه پیش'],
    [NOW - 400 * 86400 * 1000, '1 سال پیش'],
  ])('posted at %s reads %s', (posted, text) => {
    expect(relativeTime(posted, NOW)).toBe(text)
  })

  it('gives the first reason that blocks an import', () => {
    const ok = { canCreate: true, archive: false, typeCount: 2 }
    const row = { post_id: 'p', lat: 35, lng: 51 }
    expect(importBlockReason(row, ok)).toBe('')
    expect(importBlockReason({ ...row, lat: 0 }, { ...ok, canCreate: false, archive: true })).toBe('شما اجازهٔ افزودن ملک را ندارید')
    expect(importBlockReason(row, { ...ok, archive: true, typeCount: 0 })).toBe('افزودن ملک در حالت بایگانی غیرفعال است')
    expect(importBlockReason(row, { ...ok, typeCount: 0 })).toBe('ابتدا یک نوع ملک تعریف کنید')
    expect(importBlockReason({ post_id: 'p' }, ok)).toBe('این آگهی مختصات ندارد؛ ملک بدون مختصات قابل ثبت نیست')
  })

  it('reads an exhausted balance as its own message with no rows', () => {
    expect(readSearchAnswer({ error: 'insufficient credits', balance: 0, cost: 1 }, 1)).toEqual({ error: 'اعتبار کافی نیست (موجودی: 0)', results: [], total: 0, page: 1, balance: 0 })
    expect(readSearchAnswer({ error: 'insufficient credits' }, 2).error).toBe('اعتبار کافی نیست (موجودی: 0)')
    expect(readSearchAnswer({ error: 'boom' }, 1).error).toBe('boom')
    expect(readSearchAnswer({ results: [{}], total: 21, balance: 7 }, 2)).toMatchObject({ total: 21, page: 2, balance: 7 })
  })

  it('has a pager only past 20 results', () => {
    expect(pageCount(20)).toBe(1)
    expect(pageCount(21)).toBe(2)
    expect(hasNextPage(1, 20)).toBe(false)
    expect(hasNextPage(1, 21)).toBe(true)
  })

  it('sends the inter-agency type by name and the Divar district trimmed', () => {
    const f = createFilters()
    Object.assign(f, { type: '3', dealType: 'sale', cloudCity: ' تهران ', minPrice: 5 })
    expect(cloudQuery(f, [{ Id: 3, Name: 'ویلایی' }], 2)).toEqual({ type: 'ویلایی', deal_type: 'sale', city: 'تهران', min_price: 5, page: 2, page_size: 20 })
    expect(divarQuery(f, { type: 'apartment', city: '', district: '  ونک ' }, 1)).toEqual({ type: 'apartment', district: 'ونک', deal_type: 'sale', min_price: 5, page: 1, page_size: 20 })
  })

  it('heads each source with the connection, the balance and the source note', () => {
    const status = { configured: true, online: true, balance: 40, last_sync: '2026-01-01 10:00:00' }
    expect(sourceHeader({ status, balance: undefined, total: 3, source: 'cloud' })).toEqual({
      state: { text: 'متصل', cls: 'cloud-ok' },
      text: ' · اعتبار: 40 · نتایج: 3 · آخرین همگام‌سازی: 2026-01-01 10:00:00',
      note: '',
    })
    expect(sourceHeader({ status: { ...status, online: false }, balance: 12, total: 0, source: 'divar' })).toMatchObject({ state: { cls: 'cloud-bad' }, text: ' · اعتبار: 12' })
    expect(sourceHeader({ status: { configured: false }, total: 0, source: 'divar' }).state.text).toBe('ابر پیکربندی نشده')
    expect(sourceHeader({ status: null })).toBe(null)
  })

  it.each([
    ['https://divar.ir/v/AbC', 'https://divar.ir/v/AbC'],
    ['http://example.test/x', 'http://example.test/x'],
    ['javascript:alert(1)', ''],
    ['file:///etc/passwd', ''],
    ['/v/relative', ''],
    [undefined, ''],
  ])('opens only web addresses from outside listings: %s', (given, opened) => {
    expect(webUrl(given)).toBe(opened)
  })

  it('clips descriptions at 120 characters after collapsing whitespace', () => {
    expect(clipDescription('a \n\n  b')).toBe('a b')
    expect(clipDescription('x'.repeat(121))).toBe(`${'x'.repeat(120)}…`)
    expect(clipDescription('x'.repeat(120))).toBe('x'.repeat(120))
  })

  it('imports a listing as a private Divar-marked property at its coordinates', () => {
    const row = { post_id: 'QZ1', deal_type: 'rental', prepaid: 300, monthly_rent: 12, metraj: 80, district: 'ونک', desc: 'd', lat: 35.75, lng: 51.41 }
    const form = importFormFrom(row)
    expect(form).toMatchObject({ Type: '', DealType: 'rental', PrepaidPrice: '300', MonthlyRent: '12', Price: '', Metraj: '80', Address: 'ونک', Desc: 'd', AgentID: 0 })
    form.Type = 4
    form.Price = 999
    expect(importBody(form, row)).toMatchObject({ type: 4, metraj: '80', price: 0, PrepaidPrice: 300, MonthlyRent: 12, lat: 35.75, lng: 51.41, ShareCloud: 0, PublishWeb: 0, Status: 'available', DivarPostID: 'QZ1' })
  })
})

describe('shared filters of the sources', () => {
  it('clearing Divar empties the shared ranges and deal type but not the type, text and phone; clearing the network empties the type', () => {
    const f = createFilters()
    const fill = () => Object.assign(f, { text: 't', type: '2', dealType: 'sale', minPrice: 1, maxPrice: 2, minMetraj: 3, maxMetraj: 4, phone: '09', cloudCity: 'c' })
    const host = (use) => {
      let api
      mount(defineComponent({ setup: () => ((api = use(f)), () => h('div')) }))
      return api
    }
    fill()
    divarSearch.district = 'x'
    host((ff) => useDivarSearch(ff)).clear()
    expect(f).toMatchObject({ text: 't', type: '2', phone: '09', dealType: '', minPrice: '', maxPrice: '', minMetraj: '', maxMetraj: '' })
    expect(divarSearch.district).toBe('')
    fill()
    cloudSearch.results = [{}]
    host((ff) => useCloudSearch(ff, { value: [] })).clear()
    expect(f).toMatchObject({ text: 't', phone: '09', type: '', dealType: '', cloudCity: '', minPrice: '' })
    expect(cloudSearch.results).toEqual([])
  })
})
