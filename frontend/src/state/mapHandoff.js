// What other screens hand to the map tab: a property to centre on, and approximate areas of
// external search results to draw as circles. The map reads the same shared values
// (`global_selected_property`, `mapSearchAreas`), so a hand-over is "set the value, show tab 1".
import { mapSearchAreas, global_selected_property } from '@/state/session'
import { TAB, switchTab } from '@/state/tabs'

const finite = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v))

// True when lat/lng are usable map coordinates: both finite and not the (0, 0) placeholder.
export function hasCoordinates(lat, lng) {
  if (!finite(lat) || !finite(lng)) return false
  return !(Number(lat) === 0 && Number(lng) === 0)
}

// A search area built from one Divar result row (or an area already built), or null when it has
// no usable position. `price` is the monthly rent for a rental and the price for a sale.
export function searchAreaFromListing(row) {
  if (!row || !hasCoordinates(row.lat, row.lng)) return null
  const dealType = row.deal_type || 'sale'
  const num = (v) => (finite(v) ? Number(v) : 0)
  const rentalPrice = 'monthly_rent' in row ? row.monthly_rent : row.price
  return {
    lat: Number(row.lat),
    lng: Number(row.lng),
    category: row.category || '',
    district: row.district || '',
    metraj: row.metraj ?? '',
    price: dealType === 'rental' ? num(rentalPrice) : num(row.price),
    prepaid: num(row.prepaid),
    deal_type: dealType,
    radius: num(row.radius),
    url: row.url || '',
    post_id: row.post_id ?? '',
  }
}

// Draws the given areas (Divar rows or ready areas) on the map and shows the map tab.
// Returns how many areas had coordinates; with none, nothing changes and the tab stays.
export function showSearchAreasOnMap(rowsOrAreas) {
  const list = Array.isArray(rowsOrAreas) ? rowsOrAreas : [rowsOrAreas]
  const areas = []
  for (const item of list) {
    const area = searchAreaFromListing(item)
    if (area) areas.push(area)
  }
  if (!areas.length) return 0
  mapSearchAreas.value = areas
  switchTab(TAB.MAP)
  return areas.length
}

export function clearSearchAreas() {
  mapSearchAreas.value = []
}

// Centres the map on a property record (capitalised `Lat`/`Lng`, as the older endpoints send it)
// and shows the map tab. Returns false when the record has no position.
export function showPropertyOnMap(property) {
  if (!property || !hasCoordinates(property.Lat, property.Lng)) return false
  global_selected_property.value = property
  switchTab(TAB.MAP)
  return true
}

// The map's side: takes the handed-over property once (the map clears it after centring).
export function takeSelectedProperty() {
  const p = global_selected_property.value
  if (!p || !hasCoordinates(p.Lat, p.Lng)) return null
  global_selected_property.value = null
  return { ...p, Lat: Number(p.Lat), Lng: Number(p.Lng) }
}
