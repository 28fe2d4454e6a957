import { describe, it, expect, beforeEach } from 'vitest'
import { mapSearchAreas, global_selected_property, activeTab, currentPermissions } from '@/state/session'
import { TAB } from '@/state/tabs'
import { hasCoordinates, searchAreaFromListing, showSearchAreasOnMap, showPropertyOnMap, takeSelectedProperty } from '@/state/mapHandoff'

const divarRow = (over = {}) => ({
  post_id: 'p1',
  category: 'آپارتمان',
  deal_type: 'rental',
  metraj: 90,
  price: 0,
  prepaid: 200000000,
  monthly_rent: 15000000,
  district: 'مرکز',
  lat: 30.41,
  lng: 55.99,
  radius: 900,
  url: 'https://divar.example/v/p1',
  ...over,
})

beforeEach(() => {
  mapSearchAreas.value = []
  global_selected_property.value = null
  activeTab.value = TAB.FILES
  currentPermissions.value = ['tab:map', 'tab:properties']
})

describe('map hand-over', () => {
  it.each([
    [30.4, 55.9, true],
    ['30.4', '55.9', true],
    [0, 0, false],
    [0, 55.9, true],
    [null, 55.9, false],
    ['', 55.9, false],
    [NaN, 1, false],
    [Infinity, 1, false],
  ])('hasCoordinates(%s, %s) is %s', (lat, lng, ok) => {
    expect(hasCoordinates(lat, lng)).toBe(ok)
  })

  it('builds an area from a Divar row: rent as price for a rental, price for a sale, sale by default', () => {
    expect(searchAreaFromListing(divarRow())).toMatchObject({ price: 15000000, prepaid: 200000000, deal_type: 'rental', radius: 900, post_id: 'p1' })
    expect(searchAreaFromListing(divarRow({ deal_type: undefined, price: 5e9, monthly_rent: 0 }))).toMatchObject({ price: 5e9, deal_type: 'sale' })
    expect(searchAreaFromListing(divarRow({ lat: 0, lng: 0 }))).toBeNull()
    // An area already built passes through unchanged.
    const area = searchAreaFromListing(divarRow())
    expect(searchAreaFromListing(area)).toEqual(area)
  })

  it('"all on map" keeps the rows with coordinates and shows the map; none leaves everything as it was', () => {
    expect(showSearchAreasOnMap([divarRow(), divarRow({ post_id: 'p2', lat: null }), divarRow({ post_id: 'p3', lat: 30.5 })])).toBe(2)
    expect(mapSearchAreas.value.map((a) => a.post_id)).toEqual(['p1', 'p3'])
    expect(activeTab.value).toBe(TAB.MAP)

    activeTab.value = TAB.FILES
    expect(showSearchAreasOnMap([divarRow({ lat: 0, lng: 0 })])).toBe(0)
    expect(mapSearchAreas.value).toHaveLength(2)
    expect(activeTab.value).toBe(TAB.FILES)
  })

  it('hands a property to the map once', () => {
    expect(showPropertyOnMap({ Lat: '30.5', Lng: '56', Address: 'x' })).toBe(true)
    expect(activeTab.value).toBe(TAB.MAP)
    expect(takeSelectedProperty()).toMatchObject({ Lat: 30.5, Lng: 56, Address: 'x' })
    expect(global_selected_property.value).toBeNull()
    expect(takeSelectedProperty()).toBeNull()
    expect(showPropertyOnMap({ Lat: 0, Lng: 0 })).toBe(false)
  })
})
