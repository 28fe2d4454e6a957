export function normalizeVersion(v) {
  if (v === null || v === undefined) return ''
  return String(v).trim().replace(/^[vV]/, '')
}

function numericParts(v) {
  const core = normalizeVersion(v).split(/[-+]/)[0]
  return core.split('.').map((p) => {
    const n = /^\d+$/.test(p.trim()) ? parseInt(p.trim(), 10) : 0
    return Number.isFinite(n) ? n : 0
  })
}

// -1 when a is older than b, 0 when equal, 1 when newer.
export function compareVersions(a, b) {
  const pa = numericParts(a)
  const pb = numericParts(b)
  const len = Math.max(pa.length, pb.length)
  for (let i = 0; i < len; i++) {
    const x = pa[i] || 0
    const y = pb[i] || 0
    if (x !== y) return x < y ? -1 : 1
  }
  return 0
}
