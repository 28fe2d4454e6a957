// Printing from templates: the variable filler and the print window. Every printed page
// (contracts, match reports, invoices, the customer file) goes through printDocument.
import vazirRegular from '@vazirmatn/Vazirmatn-Regular.woff2?url'
import vazirBold from '@vazirmatn/Vazirmatn-Bold.woff2?url'
import { escapeHtml, sanitizeHtml } from '@/utils/html'

export { escapeHtml }

// {{ name }}: letters, digits, underscores and dots, with optional spaces inside the braces.
const TOKEN = /\{\{\s*([\p{L}\p{N}_.]+)\s*\}\}/gu

// Variables whose names end in _html carry blocks the printing screen built (cards, sections,
// item tables) and already escaped; every other value is text from records and is escaped here,
// so a customer named "<img onerror=…>" prints as that text instead of running in the page.
export function isHtmlVariable(name) {
  return /_html$/.test(name)
}

export function fillTemplate(template, variables = {}) {
  if (template === null || template === undefined || template === '') return ''
  const vars = variables || {}
  return String(template).replace(TOKEN, (_, name) => {
    const value = Object.prototype.hasOwnProperty.call(vars, name) ? vars[name] : undefined
    if (value === null || value === undefined) return ''
    return isHtmlVariable(name) ? String(value) : escapeHtml(String(value))
  })
}

function absolute(url) {
  try {
    return new URL(url, window.location.href).href
  } catch {
    return url
  }
}

function fontFaces() {
  return `@font-face{font-family:'Vazirmatn';font-weight:400;src:url('${absolute(vazirRegular)}') format('woff2');}
@font-face{font-family:'Vazirmatn';font-weight:700;src:url('${absolute(vazirBold)}') format('woff2');}`
}

// The page waits for its fonts, then opens the print dialog once.
const PRINT_ON_LOAD = `<script>window.addEventListener('load',function(){var f=document.fonts&&document.fonts.ready?document.fonts.ready:Promise.resolve();f.then(function(){window.focus();window.print();});});<\/script>`

export function buildPrintPage(title, bodyHtml, css = '') {
  return `<!DOCTYPE html>
<html lang="fa" dir="rtl">
<head>
<meta charset="UTF-8">
<title>${escapeHtml(title)}</title>
<style>
${fontFaces()}
${css}
</style>
</head>
<body>
${sanitizeHtml(bodyHtml, { keepStyleBlocks: true })}
${PRINT_ON_LOAD}
</body>
</html>`
}

// Opens a window, writes the complete page into it and lets it print itself. Returns the window,
// or null when the browser refuses to open one (nothing is printed and nothing is reported).
export function printDocument(title, bodyHtml, css = '') {
  let win = null
  try {
    win = window.open('', '_blank')
  } catch {
    win = null
  }
  if (!win) return null
  try {
    // The printed page needs nothing from the application window; cutting the link keeps
    // template HTML away from the session held there.
    win.opener = null
  } catch {
    // Some browsers make opener read-only; the page still prints.
  }
  win.document.open()
  win.document.write(buildPrintPage(title, bodyHtml, css))
  win.document.close()
  return win
}

export const TEMPLATE_PRINT_CSS = `
@page { size: A4; margin: 15mm; }
body { font-family: Vazirmatn, Tahoma, sans-serif; margin: 0; padding: 10mm 12mm; font-size: 14px; line-height: 1.8; color: #333; direction: rtl; }
h1, h2, h3, h4 { margin: 0 0 8px; }
table { width: 100%; border-collapse: collapse; }
th { background: #f0f0f0; }
th, td { border: 1px solid #999; padding: 8px; text-align: center; font-size: 13px; }
.print-footer { text-align: center; font-size: 11px; color: #888; border-top: 1px solid #ddd; margin-top: 24px; padding-top: 8px; }
`

// The print window of the templates: A4 with the shared template styles, then the caller's own.
export function openPrintWindow(title, bodyHtml, extraCss = '') {
  return printDocument(title, bodyHtml, `${TEMPLATE_PRINT_CSS}\n${extraCss || ''}`)
}
