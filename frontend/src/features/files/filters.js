import { reactive } from 'vue'
import { normalizePersian } from '@/utils/persian'

export const PAGE_SIZE = 50
export const SEARCH_DEBOUNCE_MS = 300

// Filter values of the files tab. Type, deal type, prices and areas are shared with the external
// sources; the text, phone and archive toggle belong to the office's own listings only.
export function createFilters() {
  return reactive({
    text: '',
    type: '',
    dealType: '',
    minPrice: '',
    maxPrice: '',
    minMetraj: '',
    maxMetraj: '',
    phone: '',
    archived: false,
    cloudCity: '',
  })
}

export function clearLocalFilters(f) {
  f.text = ''
  f.type = ''
  f.dealType = ''
  f.minPrice = ''
  f.maxPrice = ''
  f.minMetraj = ''
  f.maxMetraj = ''
  f.phone = ''
}

export function clearSharedRanges(f) {
  f.dealType = ''
  f.minPrice = ''
  f.maxPrice = ''
  f.minMetraj = ''
  f.maxMetraj = ''
}

const isSet = (v) => v !== '' && v !== null && v !== undefined && !(typeof v === 'number' && Number.isNaN(v))

// Query of GET /get_all for one page; unset filters are left out.
export function listQuery(f, page) {
  const q = { page, page_size: PAGE_SIZE }
  const text = normalizePersian(String(f.text || '')).trim()
  if (text) q.q = text
  if (isSet(f.type)) q.property_type = f.type
  if (isSet(f.dealType)) q.deal_type = f.dealType
  if (isSet(f.minPrice)) q.min_price = f.minPrice
  if (isSet(f.maxPrice)) q.max_price = f.maxPrice
  if (isSet(f.minMetraj)) q.min_metraj = f.minMetraj
  if (isSet(f.maxMetraj)) q.max_metraj = f.maxMetraj
  const phone = String(f.phone || '').trim()
  if (phone) q.phone = phone
  q.status_mode = f.archived ? 'archived' : 'active'
  return q
}

export function queryString(q) {
  const p = new URLSearchParams()
  for (const [k, v] of Object.entries(q)) if (isSet(v)) p.append(k, String(v))
  return p.toString()
}

export { isSet }
