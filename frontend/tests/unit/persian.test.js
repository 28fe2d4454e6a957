import { describe, it, expect } from 'vitest'
import { normalizePersian, persianIncludes } from '@/utils/persian'

describe('normalizePersian', () => {
  it.each([
    ['arabic yeh', 'علي', 'علی'],
    ['alef maksura', 'موسى', 'موسی'],
    ['arabic kaf', 'كرج', 'کرج'],
    ['teh marbuta', 'مدرسة', 'مدرسه'],
    ['hamza alef forms', 'أحمد إمام', 'احمد امام'],
    ['madda alef kept', 'آزادی', 'آزادی'],
    ['non-joiner dropped', 'فایل\u200cها', 'فایلها'],
    ['direction marks dropped', '\u200fتهران\u200e', 'تهران'],
    ['persian digits', '۰۹۱۲۳۴۵۶۷۸۹', '09123456789'],
    ['arabic-indic digits', '٠٩١٢', '0912'],
    ['diacritics and tatweel', 'مُحَمّـد', 'محمد'],
    ['white space collapsed', '  خیابان \t  ولیعصر\n', 'خیابان ولیعصر'],
    ['latin lower case', 'Vanak SQUARE', 'vanak square'],
    ['empty and null', null, ''],
  ])('%s', (_name, typed, folded) => {
    expect(normalizePersian(typed)).toBe(folded)
  })

  it('finds every spelling from every other', () => {
    expect(persianIncludes('فایل\u200cهای من', 'فایلها')).toBe(true)
    expect(persianIncludes('علی رضایی', 'علي')).toBe(true)
    expect(persianIncludes('0912 345 6789', '۰۹۱۲')).toBe(true)
    expect(persianIncludes('علی', 'حسن')).toBe(false)
    expect(persianIncludes('هرچه', '  ')).toBe(true)
  })
})
