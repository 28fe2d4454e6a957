const collator = new Intl.Collator('fa', { numeric: false, sensitivity: 'base' })

function isNumericText(v) {
  return typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v.trim()))
}

// Ordering of two cell values for client-side sorting.
export function compareValues(a, b) {
  if (a === b) return 0
  if (typeof a === 'number' && typeof b === 'number') return a < b ? -1 : a > b ? 1 : 0
  if (isNumericText(a) && isNumericText(b)) {
    const x = Number(a.trim())
    const y = Number(b.trim())
    return x < y ? -1 : x > y ? 1 : 0
  }
  const sa = a === null || a === undefined ? '' : String(a)
  const sb = b === null || b === undefined ? '' : String(b)
  return collator.compare(sa, sb)
}

export function sortRows(rows, key, dir) {
  if (!key) return rows.slice()
  const sign = dir === 'desc' ? -1 : 1
  return rows
    .map((row, i) => ({ row, i }))
    .sort((p, q) => compareValues(p.row[key], q.row[key]) * sign || p.i - q.i)
    .map((p) => p.row)
}

export function defaultRowKey(row) {
  if (row && row.id !== undefined && row.id !== null) return row.id
  if (row && row.Id !== undefined && row.Id !== null) return row.Id
  return undefined
}

export function cellText(row, column) {
  const v = row ? row[column.key] : undefined
  if (typeof column.format === 'function') return column.format(v, column)
  if (v === null || v === undefined || v === '') return '—'
  return v
}
