// Pieces of the small rich-text editor that do not need the page: the toolbar's commands and
// the table it inserts.

export const TOOLBAR = [
  { command: 'bold', title: 'پررنگ', icon: 'B' },
  { command: 'italic', title: 'کج', icon: 'I' },
  { command: 'underline', title: 'زیرخط', icon: 'U' },
  { command: 'strikeThrough', title: 'خط خورده', icon: 'S' },
  { separator: true, blockFormat: true },
  { command: 'insertUnorderedList', title: 'فهرست نقاط', icon: '•' },
  { command: 'insertOrderedList', title: 'فهرست شماره‌دار', icon: '1.' },
  { command: 'outdent', title: 'کاهش تورفتگی', icon: '⇤' },
  { command: 'indent', title: 'افزایش تورفتگی', icon: '⇥' },
  { separator: true },
  { command: 'justifyRight', title: 'راست‌چین (RTL)', icon: '⫸' },
  { command: 'justifyCenter', title: 'وسط‌چین', icon: '≡' },
  { command: 'justifyLeft', title: 'چپ‌چین (LTR)', icon: '⫷' },
  { command: 'justifyFull', title: 'هم‌تراز', icon: '☰' },
  { separator: true },
  { command: 'insertHorizontalRule', title: 'خط افقی', icon: '―' },
  { separator: true },
  { command: 'table', title: 'درج جدول', icon: '▦' },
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
