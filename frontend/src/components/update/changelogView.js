import { toJalaliDate } from '@/utils/dates'
import { toPersianDigits } from '@/utils/format'

const ORDER = { new: 0, improve: 1, fix: 2 }
const CHIPS = {
  new: { text: 'جدید', cls: 'new' },
  improve: { text: 'بهبود', cls: 'improve' },
  fix: { text: 'رفع اشکال', cls: 'fix' },
}

export function changelogTitle({ manual, versions }) {
  if (manual) {
    const v = versions[0] && versions[0].version
    return v ? `تغییرات نسخه ${v}` : 'تغییرات نسخه'
  }
  if (versions.length > 1) return 'تغییرات نسخه‌های جدید'
  const v = versions[0] && versions[0].version
  return v ? `تغییرات جدید در نسخه ${v}` : 'تغییرات جدید'
}

// new, then improve, then fix, then anything else; table order kept within a type.
export function orderedChanges(changes) {
  return (changes || [])
    .map((c, i) => ({ c, i }))
    .sort((a, b) => (ORDER[a.c.type] ?? 3) - (ORDER[b.c.type] ?? 3) || a.i - b.i)
    .map(({ c }) => ({ ...c, chip: CHIPS[c.type] || { text: 'تغییر', cls: 'other' } }))
}

export function releaseDate(date) {
  return toJalaliDate(date)
}

export function moreLine(count) {
  return ` و ${toPersianDigits(count)} نسخه قبلی `
}
