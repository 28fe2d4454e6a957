// The two hand-over dialogs a listing opens when it is sold or rented; any screen may use them.
import { dealPrefill } from './deal'
import { loadCommissionRate } from '../filesApi'

export { default as DealCloseDialog } from './DealCloseDialog.vue'
export { default as RentalPeriodDialog } from './RentalPeriodDialog.vue'
export { dealPrefill } from './deal'
export { rentalPrefill, rentalEndDate } from './rental'
export { addDays, localToday } from './calendar'

// The deal dialog's starting values, with the listing's agent's own commission rate when one is set.
export async function prepareDealForm(property) {
  const rate = await loadCommissionRate(Number(property && property.AgentID) || 0)
  return dealPrefill(property, { rate })
}
