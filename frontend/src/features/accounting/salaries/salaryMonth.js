import { parseDigits } from '@/utils/format'

const PROMPTS = [
  ['agent_id', 'شناسه مشاور را وارد کنید:'],
  ['year', 'سال را وارد کنید:'],
  ['month', 'ماه را وارد کنید:'],
]

/**
 * Agent, year and month of a new monthly sheet: the ones set in the filters, the others asked for
 * one by one. Null when any of them stays empty (a cancelled or blank prompt).
 */
export function monthToCreate(filters, ask = (text) => window.prompt(text)) {
  const out = {}
  for (const [key, text] of PROMPTS) {
    let value = filters[key] !== undefined && filters[key] !== null ? String(filters[key]).trim() : ''
    if (!value) {
      const answer = ask(text)
      value = answer === null || answer === undefined ? '' : parseDigits(answer).trim()
    }
    if (!value) return null
    const n = parseInt(value, 10)
    if (!Number.isFinite(n)) return null
    out[key] = n
  }
  return out
}
