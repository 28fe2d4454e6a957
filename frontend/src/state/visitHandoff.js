// What other screens hand to the visit planner of the customers tab: a listing to plan a visit of
// ({ lat, lng, address }). The customers tab takes the request, clears it and opens its form.
import { ref } from 'vue'
import { TAB, switchTab } from '@/state/tabs'

export const visitRequest = ref(null)

export function requestVisit(listing) {
  visitRequest.value = { lat: listing.lat, lng: listing.lng, address: listing.address || '' }
  switchTab(TAB.CUSTOMERS)
}
