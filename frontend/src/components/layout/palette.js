import { formatWhole } from '@/utils/format'
import { normalizePersian } from '@/utils/persian'

// Both sides folded, so "علي" finds "علی" and "۰۹۱۲" finds "0912".
const lower = (v) => normalizePersian(v)

// Search groups of the command palette built from the three lists.
export function buildSearchGroups(query, properties, customers, contracts) {
  const q = lower(query)
  const groups = []
  const props = (Array.isArray(properties) ? properties : [])
    .filter((p) => lower(p.Address).includes(q) || lower(p.Phone).includes(q) || (p.Price !== undefined && p.Price !== null && String(p.Price).includes(q)))
    .slice(0, 5)
    .map((p) => ({
      kind: 'property',
      icon: '🏠',
      title: p.Address || 'بدون آدرس',
      subtitle: p.Price ? `${formatWhole(p.Price)} تومان` : '',
      record: p,
    }))
  if (props.length) groups.push({ name: 'املاک', items: props })
  const custs = (Array.isArray(customers) ? customers : [])
    .filter((c) => lower(c.First_name).includes(q) || lower(c.Last_name).includes(q) || lower(c.Phone1).includes(q))
    .slice(0, 5)
    .map((c) => ({
      kind: 'customer',
      icon: '👤',
      title: `${c.First_name ?? ''} ${c.Last_name ?? ''}`.trim(),
      subtitle: c.Phone1 || '',
      record: c,
    }))
  if (custs.length) groups.push({ name: 'مشتریان', items: custs })
  const conts = (Array.isArray(contracts) ? contracts : []).slice(0, 3).map((c) => ({
    kind: 'contract',
    icon: '📄',
    title: `قرارداد ${c.id}`,
    subtitle: 'مشاهده',
    record: c,
  }))
  if (conts.length) groups.push({ name: 'قرارداد‌ها', items: conts })
  return groups
}

// A list answer may come as a plain array or inside a paging envelope.
export function listOf(body) {
  if (Array.isArray(body)) return body
  if (body && Array.isArray(body.data)) return body.data
  return []
}
