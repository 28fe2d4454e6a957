import { TABS } from '@/state/tabs'

export const SHORTCUT_GROUPS = [
  {
    name: 'سراسری',
    rows: [
      { keys: 'F1', label: 'راهنمای میانبرها' },
      { keys: 'Ctrl+K', label: 'جستجوی سریع' },
      { keys: 'Ctrl+1', label: 'بستن/بازکردن نوار کناری' },
      { keys: 'F9', label: 'ایجاد مورد جدید (بسته به تب)' },
    ],
  },
  {
    name: 'حسابداری',
    rows: [
      { keys: 'F5', label: 'حساب بانکی جدید' },
      { keys: 'F6', label: 'تنظیم حقوق جدید' },
      { keys: 'F7', label: 'کمیسیون جدید' },
      { keys: 'F8', label: 'تراکنش جدید' },
      { keys: 'F9', label: 'فاکتور جدید' },
    ],
  },
  {
    name: 'تب‌ها',
    rows: TABS.filter((t) => t.id <= 9).map((t) => ({ keys: `Alt+${t.id}`, label: t.label })),
  },
  {
    name: 'جدول‌ها',
    rows: [
      { keys: '↑ ↓', label: 'حرکت بین ردیف‌ها' },
      { keys: 'Enter', label: 'ویرایش ردیف انتخاب‌شده' },
      { keys: 'Delete', label: 'حذف ردیف انتخاب‌شده' },
      { keys: 'Home / End', label: 'اولین / آخرین ردیف' },
      { keys: 'PageUp / PageDown', label: 'حرکت سریع' },
      { keys: 'Space', label: 'انتخاب ردیف' },
    ],
  },
  {
    name: 'فرم‌ها',
    rows: [
      { keys: 'Tab', label: 'بعدی' },
      { keys: 'Shift+Tab', label: 'قبلی' },
      { keys: 'Enter', label: 'فیلد بعدی / ثبت' },
      { keys: 'Ctrl+S', label: 'ذخیره' },
      { keys: 'Esc', label: 'انصراف / بستن' },
    ],
  },
]

export function filterShortcutGroups(groups, text) {
  const q = String(text || '').trim().toLowerCase()
  if (!q) return groups
  return groups
    .map((g) => ({ ...g, rows: g.rows.filter((r) => r.label.toLowerCase().includes(q) || r.keys.toLowerCase().includes(q)) }))
    .filter((g) => g.rows.length > 0)
}

// Key caps of a key text: split at "+" and spaces.
export function keyCaps(keys) {
  return String(keys)
    .split(/[+\s]+/)
    .filter(Boolean)
}
