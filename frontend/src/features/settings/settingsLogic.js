// Rules of the settings tab that do not need a screen: client-setting defaults, the office
// settings body, sizes, the service status lines and the city search with its stale-answer rule.
import { toJalaliDateTime } from './jalaliTime'

export const CLIENT_DEFAULTS = Object.freeze({
  server_url: 'http://127.0.0.1:6677',
  language: 'fa',
  theme: 'light',
  default_city: '',
  default_city_lat: 0,
  default_city_lng: 0,
  default_zoom: 13,
  is_server: false,
  show_archived_on_map: false,
})

const dash = (v) => (v === undefined || v === null || v === '' ? '—' : v)

const GB = 1024 ** 3
const MB = 1024 ** 2

export function formatBytes(n) {
  const v = Number(n) || 0
  if (v >= GB) return `${(v / GB).toFixed(1)} GB`
  if (v >= MB) return `${(v / MB).toFixed(1)} MB`
  if (v >= 1024) return `${Math.round(v / 1024)} KB`
  return `${v} B`
}

// Free space on a drive: one decimal, dropped when it is zero (14 GB, 1.5 GB).
export function freeGb(bytes) {
  return String(Number((Number(bytes) / GB).toFixed(1)))
}

export function driveOptionLabel(d) {
  let text = `${d.label || d.path} (${d.path})`
  if (d.free_bytes !== undefined && d.free_bytes !== null && Number.isFinite(Number(d.free_bytes))) {
    text += ` — ${freeGb(d.free_bytes)} GB آزاد`
  }
  return text
}

export function backupSizeKb(size) {
  return `${Math.round((Number(size) || 0) / 1024)} KB`
}

export function normalizeUsb(s) {
  const o = s && typeof s === 'object' ? s : {}
  return {
    drives: Array.isArray(o.drives) ? o.drives : [],
    selected: typeof o.selected === 'string' ? o.selected : '',
    present: o.present === true,
    last_sync: o.last_sync || '',
    last_error: o.last_error || '',
    missing_count: Number(o.missing_count) || 0,
    copies: Array.isArray(o.copies) ? o.copies : [],
  }
}

// File names run left to right inside the Persian sentence: each is isolated (FSI … PDI), and its
// hyphens do not break, so a name is never split over two lines.
const isolated = (name) => `\u2068${String(name).replace(/-/g, '\u2011')}\u2069`

// The restore's confirmation: which backup (by its date) and what happens to everyone.
export function restoreQuestion(backup, onDrive) {
  const when = isolated(webSyncTime(backup && backup.timestamp) || '—')
  const where = onDrive ? ' (نسخهٔ روی فلش)' : ''
  return {
    title: 'بازگردانی پشتیبان',
    message: `اطلاعات فعلی دفتر با پشتیبان تاریخ ${when}${where} جایگزین می‌شود. همهٔ کاربران، از جمله شما، از سیستم خارج می‌شوند و باید دوباره وارد شوند.`,
    details: `فایل: ${isolated((backup && backup.name) || '')} — پیش از بازگردانی، یک پشتیبان ایمنی از اطلاعات فعلی ساخته می‌شود.`,
  }
}

export function restoreDoneText(r) {
  const o = r || {}
  const safety = o.safety_backup ? ` پشتیبان ایمنی اطلاعات قبلی: ${isolated(o.safety_backup)}.` : ''
  return `بازگردانی انجام شد: ${isolated(o.restored || '')}.${safety} همهٔ کاربران خارج شدند؛ لطفاً دوباره وارد شوید.`
}

// The lines under the USB picker, in order.
export function usbStatusLines(usb) {
  const lines = []
  if (usb.selected && !usb.present) {
    lines.push({ kind: 'warn', text: 'فلش انتخاب‌شده متصل نیست؛ به‌محض اتصال، همگام‌سازی خودکار انجام می‌شود.' })
  }
  if (usb.last_sync) lines.push({ kind: 'info', text: 'آخرین همگام‌سازی: ', value: usb.last_sync })
  if (usb.last_error) lines.push({ kind: 'error', text: `خطا: ${usb.last_error}` })
  if (usb.selected && usb.present) {
    lines.push(
      usb.missing_count > 0
        ? { kind: 'warn', text: `${usb.missing_count} فایل پشتیبان هنوز روی فلش کپی نشده است.` }
        : { kind: 'ok', text: 'همه پشتیبان‌ها روی فلش موجود است.' },
    )
  }
  return lines
}

export function cloudStatusText(s) {
  if (!s) return ''
  let text = 'وضعیت: ' + (s.configured ? (s.online ? 'متصل' : 'آفلاین') : 'پیکربندی نشده')
  if (s.configured) text += ` · اعتبار: ${dash(s.balance)}`
  return text
}

export function webSyncReport(r) {
  const n = (k) => Number(r && r[k]) || 0
  let text = `همگام‌سازی انجام شد: ${n('total_props')} ملک (جدید: ${n('inserted')}، بروزرسانی: ${n('updated')}، بدون تغییر: ${n('skipped')}، تصویر: ${n('images_uploaded')}`
  if (n('pruned')) text += `، حذف‌شده از سایت: ${n('pruned')}`
  return text + ')'
}

// A time as received becomes a Jalali date and time when it reads as a date.
export function webSyncTime(value) {
  if (!value) return ''
  const d = new Date(value)
  return Number.isNaN(d.getTime()) ? String(value) : toJalaliDateTime(d)
}

export function archiveStatusLines(s) {
  const main = (s && s.main) || {}
  const arch = (s && s.archive) || {}
  return [
    `فعال: ${dash(main.inactive)} غیرفعال از ${dash(main.total)} ملک`,
    `فاکتور: ${dash(main.invoices)} · کمیسیون: ${dash(main.commissions)}`,
    `بایگانی: ${dash(arch.total)} ملک (${dash(arch.inactive)} غیرفعال)`,
    `آخرین بایگانی: ${dash(s && s.last_archive_at)}`,
  ]
}

export const archivePreviewText = (r) =>
  `پیش‌نمایش: ${dash(r.inactive_properties)} ملک · ${dash(r.invoices)} فاکتور · ${dash(r.commissions)} کمیسیون · ${dash(r.transactions)} تراکنش`

export const archiveRunText = (r) =>
  `بایگانی انجام شد: ${dash(r.archived_properties)} ملک، ${dash(r.archived_invoices)} فاکتور، ${dash(r.archived_commissions)} کمیسیون`

const idOrZero = (v) => {
  const n = Number(v)
  return Number.isFinite(n) ? Math.trunc(n) : 0
}

// The office settings as "ذخیره" writes them; the map layer key always carries satellite and the
// provider tells the map which imagery to show.
export function officeSettingsBody(form) {
  const zoom = form.default_zoom === '' || form.default_zoom === null || form.default_zoom === undefined ? 13 : idOrZero(form.default_zoom)
  return {
    default_bank_account_id: idOrZero(form.default_bank_account_id),
    show_archived_on_map: !!form.show_archived_on_map,
    default_rental_template_id: idOrZero(form.default_rental_template_id),
    default_match_report_template_id: idOrZero(form.default_match_report_template_id),
    default_match_all_report_template_id: idOrZero(form.default_match_all_report_template_id),
    default_invoice_template_id: idOrZero(form.default_invoice_template_id),
    map_layer: 'satellite',
    map_provider: form.map_type === 'street' ? 'local' : 'remote',
    auto_backup_enabled: !!form.auto_backup_enabled,
    default_zoom: zoom || 13,
  }
}

export const mapTypeOf = (office) => (office && office.map_provider === 'local' ? 'street' : 'satellite')

// City search: one request per typing pause, only the answer of the latest request is used.
// `fetchCities(q)` resolves to {status, body}; `onState` receives {loading, results, error, missingIndex, open}.
export function createCitySearch(fetchCities, onState, { delay = 250 } = {}) {
  let timer = null
  let seq = 0
  function run(q, mine) {
    onState({ loading: true, open: true, results: [], error: '', missingIndex: false })
    Promise.resolve()
      .then(() => fetchCities(q))
      .then(({ status, body }) => {
        if (mine !== seq) return
        if (status === 502) return onState({ loading: false, missingIndex: true, results: [], error: '', open: true })
        if (status < 200 || status >= 300) {
          return onState({ loading: false, missingIndex: false, results: [], error: (body && body.error) || 'خطا در جستجوی شهر', open: true })
        }
        const results = body && Array.isArray(body.results) ? body.results : []
        onState({ loading: false, missingIndex: false, results, error: '', open: true })
      })
      .catch((err) => {
        if (mine !== seq) return
        onState({ loading: false, missingIndex: false, results: [], error: (err && err.message) || 'خطا در جستجوی شهر', open: true })
      })
  }
  return {
    input(text) {
      clearTimeout(timer)
      const q = String(text ?? '').trim()
      if (q.length < 2) {
        seq++
        onState({ loading: false, results: [], error: '', open: false })
        return
      }
      timer = setTimeout(() => run(q, ++seq), delay)
    },
    cancel() {
      clearTimeout(timer)
      seq++
    },
  }
}

// A cloud sync names what it moved when the service reports its counts.
export function cloudSyncText(r) {
  // The server was already sending: this request ran nothing, so there is nothing to count.
  if (r && r.running === true) return 'همگام‌سازی دیگری در حال اجراست'
  const keys = ['total', 'inserted', 'updated', 'pruned']
  if (!r || !keys.some((k) => Number.isFinite(Number(r[k])) && r[k] !== null && r[k] !== '')) return 'همگام‌سازی انجام شد'
  const n = (k) => Number(r[k]) || 0
  return `همگام‌سازی انجام شد: ${n('total')} ملک (جدید: ${n('inserted')}، بروزرسانی: ${n('updated')}، حذف‌شده: ${n('pruned')})`
}
