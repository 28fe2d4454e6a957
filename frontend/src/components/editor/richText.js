// Pieces of the small rich-text editor that do not need the page: the toolbar's commands and
// the table it inserts.

// Line drawings on a 16 × 16 grid for the buttons that have no letter of their own.
const lines = (...rows) => rows.map(([x1, x2, y]) => `M${x1} ${y}H${x2}`).join('')
export const ICONS = {
  insertUnorderedList: 'M2 4h1M2 8h1M2 12h1' + lines([6, 14, 4], [6, 14, 8], [6, 14, 12]),
  insertOrderedList: 'M2 3v3M1.5 10h2l-2 3h2' + lines([6, 14, 4], [6, 14, 8], [6, 14, 12]),
  outdent: 'M5 6L2 8l3 2' + lines([2, 14, 3], [7, 14, 8], [2, 14, 13]),
  indent: 'M2 6l3 2-3 2' + lines([2, 14, 3], [7, 14, 8], [2, 14, 13]),
  justifyRight: lines([2, 14, 3], [6, 14, 6.5], [2, 14, 10], [6, 14, 13.5]),
  justifyCenter: lines([2, 14, 3], [4, 12, 6.5], [2, 14, 10], [4, 12, 13.5]),
  justifyLeft: lines([2, 14, 3], [2, 10, 6.5], [2, 14, 10], [2, 10, 13.5]),
  justifyFull: lines([2, 14, 3], [2, 14, 6.5], [2, 14, 10], [2, 14, 13.5]),
  insertHorizontalRule: 'M1 8h14',
  table: 'M2 3h12v10H2zM2 6.5h12M2 10h12M6 3v10M10 3v10',
}

export const TOOLBAR = [
  { command: 'bold', title: 'پررنگ', icon: 'B' },
  { command: 'italic', title: 'کج', icon: 'I' },
  { command: 'underline', title: 'زیرخط', icon: 'U' },
  { command: 'strikeThrough', title: 'خط خورده', icon: 'S' },
  { separator: true },
  { command: 'insertUnorderedList', title: 'فهرست نقاط' },
  { command: 'insertOrderedList', title: 'فهرست شماره‌دار' },
  { command: 'outdent', title: 'کاهش تورفتگی' },
  { command: 'indent', title: 'افزایش تورفتگی' },
  { separator: true },
  { command: 'justifyRight', title: 'راست‌چین (RTL)' },
  { command: 'justifyCenter', title: 'وسط‌چین' },
  { command: 'justifyLeft', title: 'چپ‌چین (LTR)' },
  { command: 'justifyFull', title: 'هم‌تراز' },
  { separator: true },
  { command: 'insertHorizontalRule', title: 'خط افقی' },
  { separator: true },
  { command: 'table', title: 'درج جدول' },
]

export const BLOCK_FORMATS = [
  { value: 'h1', label: 'عنوان ۱' },
  { value: 'h2', label: 'عنوان ۲' },
  { value: 'h3', label: 'عنوان ۳' },
  { value: 'p', label: 'متن معمولی' },
]

export const MAX_TABLE_SIZE = 20

// The answer to a row or column prompt: a whole number from 1 to 20, else null (cancelled).
export function tableCount(answer) {
  if (answer === null || answer === undefined) return null
  const text = String(answer).trim()
  if (!/^\d+$/.test(text)) return null
  const n = Number(text)
  return n >= 1 && n <= MAX_TABLE_SIZE ? n : null
}

const CELL = '<td style="border: 1px solid #999; padding: 6px 8px; min-width: 60px;">&nbsp;</td>'

// A full-width table with bordered empty cells, and an empty paragraph after it so that typing
// continues below the table.
export function tableHtml(rows, cols) {
  const row = `<tr>${CELL.repeat(cols)}</tr>`
  return `<table style="width: 100%; border-collapse: collapse;"><tbody>${row.repeat(rows)}</tbody></table><p><br></p>`
}

// Asks for the size and returns the table's HTML, or null when either prompt is cancelled or
// answered outside 1 … 20.
export function promptTable(ask = (q, d) => window.prompt(q, d)) {
  const rows = tableCount(ask('تعداد سطرها:', '3'))
  if (rows === null) return null
  const cols = tableCount(ask('تعداد ستون‌ها:', '3'))
  if (cols === null) return null
  return tableHtml(rows, cols)
}
