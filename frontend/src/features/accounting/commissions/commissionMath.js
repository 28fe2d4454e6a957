import { toNum } from '../shared/labels'

// What the agent takes home: the commission less the office's share (a missing share is 0).
export function netCommission(c) {
  return toNum(c && c.commission_amount) - toNum(c && c.agency_commission_amount)
}

// The payout time of a commission, or '' when none is set.
export function paidDateText(paidDate) {
  if (!paidDate || typeof paidDate !== 'object' || !paidDate.Valid) return ''
  return typeof paidDate.String === 'string' ? paidDate.String : ''
}
