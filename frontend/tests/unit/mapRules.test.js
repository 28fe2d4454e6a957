import { describe, it, expect, vi, beforeEach } from 'vitest'
import { prepareMarkers, markerQuery, LatestOnly, PropertyCache } from '@/features/map/lib/markers'
import { priceText, propertyPopupHtml, typeName, areaText } from '@/features/map/lib/propertyText'
import { tileUrlTemplate, layerFromSettings, settingsForLayer, epochFromEvent } from '@/features/map/lib/tiles'
import { resolveStartup, attributionText } from '@/features/map/lib/startup'
import { centerFrom } from '@/features/map/lib/mapApi'
import { buildCreateBody, emptyCreateForm, CREATE_MESSAGES } from '@/features/map/lib/createForm'
import { hoverCardPosition, agentsLine, zoneBody, updateZone, loadZones, zoneState } from '@/features/map/lib/zones'
import { _resetClientState } from '@/api/client'
import { fakeFetch } from './helpers'

const TYPES = [
  { Id: 1, Name: 'آپارتمان', Icon: '#3498db' },
  { Id: 2, Name: 'ویلایی', Icon: '#27ae60' },
]

describe('markers', () => {
  it('asks for the visible bounds with six decimals', () => {
    expect(markerQuery({ south: 35.1, north: 35.123456789, west: 51, east: 51.5 })).toEqual({
      min_lat: '35.100000',
      max_lat: '35.123457',
      min_lng: '51.000000',
      max_lng: '51.500000',
    })
  })

  it('colours by type, greys unknown types and hides unavailable ones unless asked', () => {
    const list = [
      { lat: 35.1, lng: 51.1, type: 1 },
      { lat: 35.2, lng: 51.2, type: 2, status: 'Sold' },
      { lat: 35.3, lng: 51.3, type: 99, status: 'available' },
      { lat: 'x', lng: 51.3, type: 1 },
    ]
    expect(prepareMarkers(list, TYPES, false).map((m) => [m.key, m.color])).toEqual([
      ['35.1_51.1', '#3498db'],
      ['35.3_51.3', '#999999'],
    ])
    const all = prepareMarkers(list, TYPES, true)
    expect(all.map((m) => [m.status, m.color])).toEqual([
      ['available', '#3498db'],
      ['sold', '#999999'],
      ['available', '#999999'],
    ])
    // An empty area answers null.
    expect(prepareMarkers(null, TYPES, true)).toEqual([])
  })

  it('only the newest look-up counts', () => {
    const l = new LatestOnly()
    const first = l.next()
    const second = l.next()
    expect(l.isLatest(first)).toBe(false)
    expect(l.isLatest(second)).toBe(true)
  })

  it('asks once per property and forgets a failed request', async () => {
    let calls = 0
    const cache = new PropertyCache(async (lat) => {
      calls++
      if (lat === 1 && calls === 1) throw new Error('down')
      return { Lat: lat }
    })
    await expect(cache.get(1, 2)).rejects.toThrow('down')
    expect(await cache.get(1, 2)).toEqual({ Lat: 1 })
    expect(await cache.get(1, 2)).toEqual({ Lat: 1 })
    expect(calls).toBe(2)
    cache.clear()
    await cache.get(1, 2)
    expect(calls).toBe(3)
  })
})

describe('property texts', () => {
  it.each([
    [{ DealType: 'rental', PrepaidPrice: 200000000, MonthlyRent: 15000000 }, 'پیش‌پرداخت ۲۰۰٬۰۰۰٬۰۰۰ | اجاره ماهانه ۱۵٬۰۰۰٬۰۰۰'],
    [{ DealType: 'rental', PrepaidPrice: 0, MonthlyRent: 15000000 }, 'اجاره ماهانه ۱۵٬۰۰۰٬۰۰۰'],
    [{ DealType: 'rental', PrepaidPrice: 0, MonthlyRent: 0, Price: 5 }, 'توافقی'],
    [{ DealType: 'sale', Price: 57316000000.4 }, '۵۷٬۳۱۶٬۰۰۰٬۰۰۰ تومان'],
    [{ DealType: 'sale', Price: 0 }, 'توافقی'],
    [{ Price: 1000 }, '۱٬۰۰۰ تومان'],
  ])('price of %o', (p, text) => {
    expect(priceText(p)).toBe(text)
  })

  it('fills the popup with escaped values and the fallbacks', () => {
    const html = propertyPopupHtml('ویلایی', { Address: '<img src=x onerror=alert(1)>', Metraj: 120, DealType: 'sale', Price: 0 })
    expect(html).toContain('&lt;img src=x onerror=alert(1)&gt;')
    expect(html).not.toContain('<img')
    expect(html).toContain('📐 متراژ: 120 م²')
    expect(html).toContain('💰 توافقی')
    expect(propertyPopupHtml('x', { Address: '  ' })).toContain('📍 بدون آدرس')
    expect(areaText('')).toBe('—')
  })

  it('names a type, or shows the raw id of an unknown one', () => {
    expect(typeName(TYPES, 2)).toBe('ویلایی')
    expect(typeName(TYPES, '1')).toBe('آپارتمان')
    expect(typeName(TYPES, 99)).toBe('99')
  })
})

describe('tiles', () => {
  it('puts the tile epoch into every address', () => {
    expect(tileUrlTemplate('http://s:6677', 'street', 1700000000000)).toBe('http://s:6677/map/street/{z}/{x}/{y}.png?v=1700000000000')
    expect(tileUrlTemplate('', 'satellite', 0)).toBe('/map/{z}/{x}/{y}.png?layer=satellite&v=0')
    expect(tileUrlTemplate('', '', 5)).toBe('/map/{z}/{x}/{y}.png?layer=satellite&v=5')
  })

  it.each([
    [{ map_provider: 'local' }, 'street'],
    [{ map_provider: '' }, 'street'],
    [{}, 'street'],
    [{ map_provider: 'remote', map_layer: 'hot' }, 'satellite'],
  ])('layer of %o is %s', (settings, layer) => {
    expect(layerFromSettings(settings)).toBe(layer)
  })

  it('stores the street layer as local and any other as remote', () => {
    expect(settingsForLayer('street')).toEqual({ map_provider: 'local', map_layer: 'satellite' })
    expect(settingsForLayer('satellite')).toEqual({ map_provider: 'remote', map_layer: 'satellite' })
  })

  it('takes a positive epoch from the settings screen, else asks the server', () => {
    expect(epochFromEvent({ tile_epoch: 1700000000123 })).toBe(1700000000123)
    expect(epochFromEvent({ tile_epoch: 0 })).toBeNull()
    expect(epochFromEvent({ tile_epoch: 'x' })).toBeNull()
    expect(epochFromEvent(null)).toBeNull()
  })

  it('escapes the office name in the attribution', () => {
    expect(attributionText('<b>دفتر</b>')).toBe('&lt;b&gt;دفتر&lt;/b&gt;')
    expect(attributionText('')).toBe('ولکارم املاک')
  })
})

describe('start-up', () => {
  const deps = (over = {}) => {
    const order = []
    const step = (name, value) =>
      vi.fn(async () => {
        order.push(name)
        return value
      })
    return {
      order,
      loadSettings: step('settings', null),
      loadBaseUrl: step('base', ''),
      isWebMode: () => true,
      webConfigCenter: step('web-config', { lat: 35.765, lng: 51.43 }),
      loadTypes: step('types', TYPES),
      loadAgents: step('agents', []),
      loadServerSettings: step('server-settings', { map_provider: 'remote', tile_epoch: 42, default_zoom: 12, show_archived_on_map: true }),
      checkHealth: step('health', true),
      ...over,
    }
  }

  it('in a browser: web-config centre, then lists, settings and health, in that order', async () => {
    const d = deps()
    const s = await resolveStartup(d)
    expect(d.order).toEqual(['settings', 'base', 'web-config', 'types', 'agents', 'server-settings', 'health'])
    expect(s).toMatchObject({ ok: true, center: { lat: 35.765, lng: 51.43 }, zoom: 12, layer: 'satellite', epoch: 42, showUnavailable: true })
  })

  it('in the desktop window the client settings give the centre and the flag', async () => {
    const d = deps({
      loadSettings: vi.fn(async () => ({ default_city_lat: 30.1, default_city_lng: 55.2, show_archived_on_map: false })),
      loadBaseUrl: vi.fn(async () => 'http://10.0.0.5:6677'),
      isWebMode: () => false,
    })
    const s = await resolveStartup(d)
    expect(d.webConfigCenter).not.toHaveBeenCalled()
    expect(s).toMatchObject({ ok: true, base: 'http://10.0.0.5:6677', center: { lat: 30.1, lng: 55.2 }, showUnavailable: false })
  })

  it('a zero client centre falls back to the default centre; no settings give zoom 13 and the street map', async () => {
    const d = deps({
      loadSettings: vi.fn(async () => ({ default_city_lat: 0, default_city_lng: 51 })),
      loadBaseUrl: vi.fn(async () => 'http://x'),
      loadServerSettings: vi.fn(async () => null),
    })
    const s = await resolveStartup(d)
    expect(s).toMatchObject({ ok: true, center: { lat: 30.4067, lng: 55.9939 }, zoom: 13, layer: 'street', epoch: 0 })
  })

  it('stops with the banner when the health check fails', async () => {
    const s = await resolveStartup(deps({ checkHealth: vi.fn(async () => false) }))
    expect(s).toMatchObject({ ok: false, reason: 'health' })
  })

  it('with no server address outside web mode, leaves the map empty', async () => {
    const d = deps({ isWebMode: () => false })
    const s = await resolveStartup(d)
    expect(s).toMatchObject({ ok: false, reason: 'no-server' })
    expect(d.loadTypes).not.toHaveBeenCalled()
  })

  it('the login backdrop asks for nothing that needs a session', async () => {
    const d = deps()
    const s = await resolveStartup(d, { backgroundMode: true })
    expect(d.order).toEqual(['settings', 'base', 'web-config'])
    expect(s).toMatchObject({ ok: true, zoom: 13, layer: 'street', center: { lat: 35.765, lng: 51.43 } })
  })

  it.each([
    ['35.7650', '51.4300', { lat: 35.765, lng: 51.43 }],
    [35, 51, { lat: 35, lng: 51 }],
    ['', 51, null],
    [null, 51, null],
    ['abc', 51, null],
  ])('centre from %o, %o', (lat, lng, center) => {
    expect(centerFrom(lat, lng)).toEqual(center)
  })
})

describe('creation body', () => {
  const point = { lat: 35.7, lng: 51.4 }

  it('refuses a form without a known type', () => {
    expect(buildCreateBody(emptyCreateForm(), TYPES, point)).toEqual({ error: CREATE_MESSAGES.noType })
    expect(buildCreateBody({ ...emptyCreateForm(), typeName: 'قلعه' }, TYPES, point)).toEqual({ error: CREATE_MESSAGES.noType })
  })

  it('a sale sends the price and no rental amounts; the defaults share on the network', () => {
    const { body } = buildCreateBody({ ...emptyCreateForm(), typeName: 'ویلایی', price: 5e9, prepaid: 7, rent: 8, ownerId: 12, water: 1 }, TYPES, point)
    expect(body).toMatchObject({ type: 2, price: 5e9, PrepaidPrice: 0, MonthlyRent: 0, DealType: 'sale', lat: 35.7, lng: 51.4, phone: '', Status: 'available', CustomerID: 12, SoldToCustomerID: 0, PublishWeb: 0, ShareCloud: 1, water: 1, gas: 0, electricity: 0, AgentID: 0 })
  })

  it('a rental sends deposit and rent with price 0', () => {
    const { body } = buildCreateBody({ ...emptyCreateForm(), typeName: 'آپارتمان', dealType: 'rental', price: 9, prepaid: '', rent: 15e6 }, TYPES, point)
    expect(body).toMatchObject({ type: 1, price: 0, PrepaidPrice: 0, MonthlyRent: 15e6, DealType: 'rental' })
  })
})

describe('zones', () => {
  const MAP = { width: 800, height: 600 }
  const CARD = { width: 200, height: 60 }

  it.each([
    ['centred 14 px above the pointer', { x: 400, y: 300 }, { left: 300, top: 226, below: false }],
    ['below when there is no room above', { x: 400, y: 40 }, { left: 300, top: 54, below: true }],
    ['kept 8 px inside on the left', { x: 20, y: 300 }, { left: 8, top: 226, below: false }],
    ['kept 8 px inside on the right', { x: 790, y: 300 }, { left: 592, top: 226, below: false }],
  ])('hover card %s', (_, pointer, pos) => {
    expect(hoverCardPosition(pointer, CARD, MAP)).toEqual(pos)
  })

  it('lists the agents or says there are none', () => {
    expect(agentsLine({ agents: [{ id: 1, name: 'الف' }, { id: 2, name: 'ب' }] })).toBe('مشاوران: الف، ب')
    expect(agentsLine({ agents: [] })).toBe('بدون مشاور')
  })

  it('every update sends name, colour, geometry and agents', () => {
    const z = { id: 3, name: 'ونک', color: '#3b82f6', geojson: '{}', agents: [{ id: 4, name: 'x' }] }
    expect(zoneBody(z, { color: '#ef4444' })).toEqual({ name: 'ونک', color: '#ef4444', geojson: '{}', agent_ids: [4] })
    expect(zoneBody(z, { agent_ids: [] }).agent_ids).toEqual([])
  })

  describe('requests', () => {
    beforeEach(() => _resetClientState())

    it.each([
      [{ status: 400, body: { error: 'این ناحیه با ناحیه «ونک» تداخل دارد' } }, 'این ناحیه با ناحیه «ونک» تداخل دارد'],
      [{ status: 500, body: {} }, 'خطای نامشخص'],
      [new Response('oops', { status: 502 }), 'خطای نامشخص'],
    ])('a refused update reports %#', async (answer, message) => {
      vi.stubGlobal('fetch', fakeFetch({ 'PUT /api/zones/3': answer }))
      await expect(updateZone(3, {})).rejects.toThrow(message)
    })

    it('a failed or odd list answer leaves an empty list', async () => {
      zoneState.zones = [{ id: 1 }]
      vi.stubGlobal('fetch', fakeFetch({ 'GET /api/zones': { status: 500, body: { error: 'x' } } }))
      expect(await loadZones()).toEqual([])
      vi.stubGlobal('fetch', fakeFetch({ 'GET /api/zones': { body: { not: 'a list' } } }))
      expect(await loadZones()).toEqual([])
      expect(zoneState.loaded).toBe(true)
    })
  })
})
