// Hand-overs from the files tab to the map tab: the map reads the shared values, so a hand-over
// is "set the value, show tab 1".
import { mapSearchAreas, global_selected_property } from '@/state/session'
import { TAB, switchTab } from '@/state/tabs'
import { searchAreasOf } from './external/external'

export function showPropertyOnMap(property) {
  global_selected_property.value = property
  switchTab(TAB.MAP)
}

// Returns how many areas had coordinates; with none nothing changes and the tab stays.
export function showSearchAreasOnMap(rows) {
  const areas = searchAreasOf(rows)
  if (!areas.length) return 0
  mapSearchAreas.value = areas
  switchTab(TAB.MAP)
  return areas.length
}
