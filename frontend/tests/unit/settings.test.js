import { describe, it, expect, vi, afterEach } from 'vitest'
import {
  formatBytes,
  driveOptionLabel,
  usbStatusLines,
  normalizeUsb,
  restoreQuestion,
  restoreDoneText,
  officeSettingsBody,
  mapTypeOf,
  webSyncReport,
  cloudStatusText,
  archiveStatusLines,
  createCitySearch,
  cloudSyncText,
} from '@/features/settings/settingsLogic'

describe('settings sizes and drive labels', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '2 KB'],
    [5 * 1024 ** 2, '5.0 MB'],
    [1.25 * 1024 ** 3, '1.3 GB'],
  ])('formatBytes(%s) = %s', (n, text) => expect(formatBytes(n)).toBe(text))

  it.each([
    [{ path: '/m/a', label: 'K', free_bytes: 14 * 1024 ** 3 }, 'K (/m/a) — 14 GB آزاد'],
    [{ path: '/m/b', label: '', free_bytes: 1.5 * 1024 ** 3 }, '/m/b (/m/b) — 1.5 GB آزاد'],
    [{ path: '/m/c', label: 'C' }, 'C (/m/c)'],
  ])('drive label %#', (d, text) => expect(driveOptionLabel(d)).toBe(text))

  it('reads a partial USB status as empty and lists the lines of each situation', () => {
    expect(normalizeUsb({})).toEqual({ drives: [], selected: '', present: false, last_sync: '', last_error: '', missing_count: 0, copies: [] })
    expect(usbStatusLines(normalizeUsb({ selected: '/m/a' })).map((l) => l.kind)).toEqual(['warn'])
    const present = usbStatusLines(normalizeUsb({ selected: '/m/a', present: true, missing_count: 2, last_error: 'x' }))
    expect(present.map((l) => l.text)).toEqual(['خطا: x', '2 فایل پشتیبان هنوز روی فلش کپی نشده است.'])
    expect(usbStatusLines(normalizeUsb({ selected: '/m/a', present: true })).map((l) => l.text)).toEqual(['همه پشتیبان‌ها روی فلش موجود است.'])
  })
})

describe('restoring a backup', () => {
  it('names the backup by its Jalali date and says that everyone is logged out', () => {
    const q = restoreQuestion({ name: 'dravo-backup-20250321-143005.db', timestamp: '2025-03-21T14:30:05' }, false)
    expect(q.message).toContain('\u20681404/01/01 14:30\u2069')
    expect(q.message).toContain('همهٔ کاربران، از جمله شما، از سیستم خارج می‌شوند')
    expect(q.message).not.toContain('فلش')
    expect(q.details).toContain('dravo\u2011backup\u201120250321\u2011143005.db')
    expect(restoreQuestion({ name: 'x.db', timestamp: '2025-03-21T14:30:05+03:30' }, true).message).toContain('(نسخهٔ روی فلش)')
  })

  it('reports what was restored and where the safety backup is', () => {
    expect(restoreDoneText({ restored: 'a.db', safety_backup: 'dravo-before-restore-1.db' })).toBe(
      'بازگردانی انجام شد: \u2068a.db\u2069. پشتیبان ایمنی اطلاعات قبلی: \u2068dravo\u2011before\u2011restore\u20111.db\u2069. همهٔ کاربران خارج شدند؛ لطفاً دوباره وارد شوید.',
    )
    expect(restoreDoneText({ restored: 'a.db' })).not.toContain('پشتیبان ایمنی')
  })
})

describe('office settings written by save', () => {
  it('writes the street map as the local provider with the satellite layer key, zoom 13 when empty', () => {
    const body = officeSettingsBody({ map_type: 'street', default_zoom: '', default_invoice_template_id: '4', auto_backup_enabled: 1 })
    expect(body).toMatchObject({ map_provider: 'local', map_layer: 'satellite', default_zoom: 13, default_invoice_template_id: 4, auto_backup_enabled: true, default_bank_account_id: 0 })
    expect(officeSettingsBody({ map_type: 'satellite', default_zoom: 7 })).toMatchObject({ map_provider: 'remote', map_layer: 'satellite', default_zoom: 7 })
    expect(mapTypeOf({ map_provider: 'local' })).toBe('street')
    expect(mapTypeOf({ map_provider: 'remote' })).toBe('satellite')
  })
})

describe('service status texts', () => {
  it('reports a website sync, naming removed listings only when there are some', () => {
    expect(webSyncReport({ total_props: 5, inserted: 2, updated: 1, skipped: 2 })).toBe('همگام‌سازی انجام شد: 5 ملک (جدید: 2، بروزرسانی: 1، بدون تغییر: 2، تصویر: 0)')
    expect(webSyncReport({ pruned: 3 })).toBe('همگام‌سازی انجام شد: 0 ملک (جدید: 0، بروزرسانی: 0، بدون تغییر: 0، تصویر: 0، حذف‌شده از سایت: 3)')
  })
  it.each([
    [{ configured: true, online: true, balance: 12 }, 'وضعیت: متصل · اعتبار: 12'],
    [{ configured: true, online: false }, 'وضعیت: آفلاین · اعتبار: —'],
    [{ configured: false }, 'وضعیت: پیکربندی نشده'],
  ])('cloud %#', (s, text) => expect(cloudStatusText(s)).toBe(text))
  it('names the counts of a cloud sync only when the service reports them', () => {
    expect(cloudSyncText({ status: 'ok' })).toBe('همگام‌سازی انجام شد')
    expect(cloudSyncText({ status: 'ok', total: 4, inserted: 1, updated: 3, pruned: 0 })).toBe('همگام‌سازی انجام شد: 4 ملک (جدید: 1، بروزرسانی: 3، حذف‌شده: 0)')
    expect(cloudSyncText({ status: 'ok', running: true })).toBe('همگام‌سازی دیگری در حال اجراست')
  })
  it('shows dashes for a missing archive status', () => {
    expect(archiveStatusLines(null)).toEqual(['فعال: — غیرفعال از — ملک', 'فاکتور: — · کمیسیون: —', 'بایگانی: — ملک (— غیرفعال)', 'آخرین بایگانی: —'])
  })
})

describe('city search', () => {
  afterEach(() => vi.useRealTimers())

  it('asks after a 250 ms pause for two letters or more, never for one', async () => {
    vi.useFakeTimers()
    const fetchCities = vi.fn(async () => ({ status: 200, body: { results: [{ name: 'تهران' }] } }))
    const states = []
    const s = createCitySearch(fetchCities, (x) => states.push(x))
    s.input(' ت ')
    await vi.advanceTimersByTimeAsync(300)
    expect(fetchCities).not.toHaveBeenCalled()
    expect(states.at(-1).open).toBe(false)
    s.input('ته')
    await vi.advanceTimersByTimeAsync(249)
    expect(fetchCities).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(fetchCities).toHaveBeenCalledWith('ته')
    expect(states.at(-1)).toMatchObject({ loading: false, results: [{ name: 'تهران' }] })
  })

  it('drops a slow answer to an older query once a newer one was sent', async () => {
    vi.useFakeTimers()
    const pending = []
    const fetchCities = (q) => new Promise((resolve) => pending.push({ q, resolve }))
    const states = []
    const s = createCitySearch(fetchCities, (x) => states.push(x))
    s.input('تهر')
    await vi.advanceTimersByTimeAsync(250)
    s.input('رفس')
    await vi.advanceTimersByTimeAsync(250)
    pending[1].resolve({ status: 200, body: { results: [{ name: 'رفسنجان' }] } })
    await vi.advanceTimersByTimeAsync(0)
    pending[0].resolve({ status: 200, body: { results: [{ name: 'تهران' }] } })
    await vi.advanceTimersByTimeAsync(0)
    expect(states.at(-1).results).toEqual([{ name: 'رفسنجان' }])
  })

  it('marks a missing city index on 502 and shows other failures in the list', async () => {
    vi.useFakeTimers()
    const states = []
    let answer = { status: 502, body: null }
    const s = createCitySearch(async () => answer, (x) => states.push(x))
    s.input('تهران')
    await vi.advanceTimersByTimeAsync(250)
    expect(states.at(-1)).toMatchObject({ missingIndex: true, results: [] })
    answer = { status: 500, body: { error: 'boom' } }
    s.input('تهرا')
    await vi.advanceTimersByTimeAsync(250)
    expect(states.at(-1)).toMatchObject({ error: 'boom', results: [] })
  })
})
