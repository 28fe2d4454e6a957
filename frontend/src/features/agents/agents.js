// Agents: roles, the permission catalogue the editor offers, search, and the write body.
import { normalizePersian } from '@/utils/persian'

export const ROLES = [
  { value: 'manager', label: 'مدیر' },
  { value: 'agent', label: 'مشاور' },
  { value: 'admin', label: 'ادمین' },
  { value: 'secretary', label: 'منشی' },
]

export function roleLabel(role) {
  const r = ROLES.find((x) => x.value === role)
  return r ? r.label : role || ''
}

const p = (key, label) => ({ key, label })

export const PERMISSION_GROUPS = [
  {
    id: 'tab',
    title: 'تب‌ها',
    items: [
      p('tab:map', 'نقشه'),
      p('tab:properties', 'فایل‌ها'),
      p('tab:customers', 'مشتریان'),
      p('tab:contracts', 'قرارداد‌ها'),
      p('tab:accounting', 'حسابداری'),
      p('tab:agents', 'مشاوران'),
      p('tab:settings', 'تنظیمات'),
      p('tab:log', 'لاگ'),
      p('tab:sms', 'پیامک'),
      p('tab:support', 'پشتیبانی'),
    ],
  },
  { id: 'property', title: 'ملک', items: [p('property:create', 'ایجاد ملک'), p('property:read', 'مشاهده ملک'), p('property:edit', 'ویرایش ملک'), p('property:delete', 'حذف ملک')] },
  { id: 'customer', title: 'مشتری', items: [p('customer:create', 'ایجاد مشتری'), p('customer:read', 'مشاهده مشتری'), p('customer:edit', 'ویرایش مشتری'), p('customer:delete', 'حذف مشتری')] },
  { id: 'type', title: 'نوع ملک', items: [p('type:create', 'ایجاد نوع'), p('type:read', 'مشاهده نوع'), p('type:edit', 'ویرایش نوع'), p('type:delete', 'حذف نوع')] },
  { id: 'agent', title: 'مشاور', items: [p('agent:create', 'ایجاد مشاور'), p('agent:read', 'مشاهده مشاور'), p('agent:edit', 'ویرایش مشاور'), p('agent:delete', 'حذف مشاور')] },
  {
    id: 'contract',
    title: 'قرارداد',
    items: [p('contract:create', 'ایجاد قرارداد'), p('contract:read', 'مشاهده قرارداد'), p('contract:edit', 'ویرایش قرارداد'), p('contract:delete', 'حذف قرارداد')],
  },
  {
    id: 'accounting',
    title: 'حسابداری',
    items: [p('accounting:create', 'ایجاد حسابداری'), p('accounting:read', 'مشاهده حسابداری'), p('accounting:edit', 'ویرایش حسابداری'), p('accounting:delete', 'حذف حسابداری')],
  },
  { id: 'visit', title: 'بازدید', items: [p('visit:create', 'ثبت بازدید'), p('visit:read', 'مشاهده بازدید'), p('visit:edit', 'ویرایش بازدید'), p('visit:delete', 'حذف بازدید')] },
  { id: 'zones', title: 'نواحی', items: [p('zones:read', 'مشاهده نواحی'), p('zones:manage', 'مدیریت نواحی')] },
  { id: 'activity', title: 'رویداد‌ها', items: [p('activity_log:read', 'مشاهده رویداد‌ها'), p('activity:revert', 'بازگردانی')] },
  { id: 'settings', title: 'تنظیمات', items: [p('settings:read', 'مشاهده تنظیمات'), p('settings:edit', 'ویرایش تنظیمات')] },
  { id: 'sms', title: 'پیامک', items: [p('sms:read', 'مشاهده پیامک‌ها'), p('sms:send', 'ارسال پیامک'), p('sms:settings', 'مدیریت تنظیمات پیامک')] },
  { id: 'admin', title: 'مدیریت', items: [p('admin:manage_agents', 'مدیریت مشاوران'), p('admin:manage_permissions', 'مدیریت دسترسی‌ها'), p('admin:manage_backups', 'بازگردانی پشتیبان‌ها')] },
]

export const CATALOGUE_KEYS = new Set(PERMISSION_GROUPS.flatMap((g) => g.items.map((i) => i.key)))

// What the editor saves: the ticked keys, plus every key the agent held that the editor does not
// offer (those are not shown, and must not be lost by saving).
export function permissionsToSave(ticked, held) {
  const out = []
  for (const g of PERMISSION_GROUPS) for (const i of g.items) if (ticked.has(i.key)) out.push(i.key)
  for (const k of held || []) if (!CATALOGUE_KEYS.has(k) && !out.includes(k)) out.push(k)
  return out
}

// The role key is searched, not its label.
export function filterAgents(agents, query) {
  const q = normalizePersian(String(query || '').toLowerCase())
  if (!q) return agents
  return agents.filter((a) =>
    [a.first_name, a.last_name, a.phone, a.national_id, a.role, a.branch, a.username].some((v) => normalizePersian(String(v ?? '').toLowerCase()).includes(q)),
  )
}

export function emptyAgentForm() {
  return { first_name: '', last_name: '', phone: '', national_id: '', role: 'agent', branch: '', username: '', password: '', is_active: 1, agency_share_percent: 0, notes: '' }
}

export function formFromAgent(a) {
  return {
    first_name: a.first_name || '',
    last_name: a.last_name || '',
    phone: a.phone || '',
    national_id: a.national_id || '',
    role: a.role || 'agent',
    branch: a.branch || '',
    username: a.username || '',
    password: '',
    is_active: a.is_active === undefined || a.is_active === null ? 1 : Number(a.is_active) ? 1 : 0,
    agency_share_percent: Number.isFinite(Number(a.agency_share_percent)) ? Number(a.agency_share_percent) : 0,
    notes: a.notes || '',
  }
}

// What is missing before the form may be sent, or '' when it is complete.
export function agentFormProblem(form, isNew) {
  if (!form.first_name.trim() || !form.last_name.trim() || !form.phone.trim() || !form.username.trim()) return 'نام، نام خانوادگی، شماره تماس و نام کاربری الزامی است'
  if (isNew && !form.password) return 'رمز عبور برای مشاور جدید الزامی است'
  const share = Number(form.agency_share_percent === '' ? 0 : form.agency_share_percent)
  if (!Number.isFinite(share) || share < 0 || share > 100) return 'سهم شرکت باید بین ۰ و ۱۰۰ باشد'
  return ''
}

export function agentWriteBody(form) {
  const share = Number(form.agency_share_percent === '' ? 0 : form.agency_share_percent)
  return {
    first_name: form.first_name.trim(),
    last_name: form.last_name.trim(),
    phone: form.phone.trim(),
    national_id: form.national_id.trim(),
    role: form.role,
    branch: form.branch.trim(),
    username: form.username.trim(),
    // Empty on an update: the server keeps the stored password.
    password: form.password,
    is_active: form.is_active ? 1 : 0,
    notes: form.notes,
    agency_share_percent: Math.round(share * 10) / 10,
  }
}
