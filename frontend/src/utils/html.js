// Text placed into HTML we build (reports, print pages) is escaped; HTML that users wrote
// (contract texts, templates) is passed through an allow-list before the page shows it.

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(value) {
  if (value === null || value === undefined) return ''
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c])
}

// Elements that can run code, load other documents or change where the page posts.
const DROPPED_ELEMENTS = new Set([
  'SCRIPT',
  'IFRAME',
  'FRAME',
  'FRAMESET',
  'OBJECT',
  'EMBED',
  'APPLET',
  'LINK',
  'META',
  'BASE',
  'FORM',
  'NOSCRIPT',
  'TEMPLATE',
  'SVG',
  'MATH',
])
const URL_ATTRIBUTES = new Set(['href', 'src', 'xlink:href', 'action', 'formaction', 'background', 'poster', 'srcset'])
const SAFE_URL = /^(?:https?:|mailto:|tel:|data:image\/(?:png|jpe?g|gif|webp);|#|\/|\.{0,2}\/|[^:]*$)/i

function cleanNode(node, keepStyleBlocks) {
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === 8) {
      child.remove()
      continue
    }
    if (child.nodeType !== 1) continue
    const tag = child.tagName.toUpperCase()
    if (DROPPED_ELEMENTS.has(tag) || (tag === 'STYLE' && !keepStyleBlocks)) {
      child.remove()
      continue
    }
    for (const attr of Array.from(child.attributes)) {
      const name = attr.name.toLowerCase()
      if (name.startsWith('on')) child.removeAttribute(attr.name)
      else if (URL_ATTRIBUTES.has(name) && !SAFE_URL.test(attr.value.replace(/[\s\u0000-\u001f]/g, ''))) child.removeAttribute(attr.name)
      else if (name === 'style' && /expression\s*\(|url\s*\(\s*['"]?\s*javascript:/i.test(attr.value)) child.removeAttribute(attr.name)
    }
    cleanNode(child, keepStyleBlocks)
  }
}

// Keeps formatting (tags, inline styles, tables) and drops anything that could run script.
// Style blocks would restyle the whole application, so they survive only into print pages.
export function sanitizeHtml(html, { keepStyleBlocks = false } = {}) {
  if (html === null || html === undefined || html === '') return ''
  const doc = new DOMParser().parseFromString(`<!DOCTYPE html><html><body>${String(html)}</body></html>`, 'text/html')
  cleanNode(doc.body, keepStyleBlocks)
  return doc.body.innerHTML
}
