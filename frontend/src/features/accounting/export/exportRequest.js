import { SHEETS } from '../shared/store'

const text = (v) => (v === null || v === undefined ? '' : String(v))

/**
 * The export request: the chosen sheets in workbook order, the dialog's switch and range, and the
 * current filters of every sub-tab, all as text except show_drafts.
 */
export function buildExportRequest(choice, filters) {
  const chosen = new Set(choice.sections)
  const t = filters.transactions
  return {
    sections: SHEETS.map((s) => s.key).filter((k) => chosen.has(k)),
    apply_filters: !!choice.applyFilters,
    start: text(choice.start),
    end: text(choice.end),
    filters: {
      transactions: {
        type: text(t.type),
        category_id: text(t.category_id),
        start: text(t.start),
        end: text(t.end),
        show_drafts: !!t.show_drafts,
      },
      invoices: { status: text(filters.invoices.status) },
      commissions: { agent_id: text(filters.commissions.agent_id), status: text(filters.commissions.status) },
      salaries: {
        year: text(filters.salaries.year),
        month: text(filters.salaries.month),
        agent_id: text(filters.salaries.agent_id),
      },
      reports: { start: text(filters.reports.start), end: text(filters.reports.end) },
    },
  }
}

export const DEFAULT_EXPORT_NAME = 'accounting.xlsx'

function unquote(v) {
  const t = v.trim()
  return t.length >= 2 && t.startsWith('"') && t.endsWith('"') ? t.slice(1, -1) : t
}

// Only the last path element: a name from the server never chooses a folder.
function lastElement(name) {
  const parts = name.split(/[\\/]/)
  return parts[parts.length - 1].trim()
}

/** File name of a download from its Content-Disposition header. */
export function filenameFromDisposition(header) {
  const h = String(header || '')
  const star = /(?:^|;)\s*filename\*\s*=\s*([^;]*)/i.exec(h)
  if (star) {
    const raw = unquote(star[1]).replace(/^UTF-8''/i, '')
    let decoded = raw
    try {
      decoded = decodeURIComponent(raw)
    } catch {
      decoded = raw
    }
    const name = lastElement(unquote(decoded))
    if (name) return name
  }
  const plain = /(?:^|;)\s*filename\s*=\s*(?:"([^"]*)"|([^;]*))/i.exec(h)
  if (plain) {
    const name = lastElement(plain[1] !== undefined ? plain[1] : plain[2] || '')
    if (name) return name
  }
  return DEFAULT_EXPORT_NAME
}
