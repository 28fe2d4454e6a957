// A stand-in for the inter-agency cloud listing service (with its Divar search) on 127.0.0.1.
// It answers whatever search path the server calls by what the path names, records every
// request, and can be told to answer "insufficient credits".
import http from 'node:http'

export function divarRows(now = Date.now()) {
  return [
    { post_id: 'dv-1', category: 'آپارتمان', deal_type: 'sale', metraj: 95, price: 8500000000, prepaid: 0, monthly_rent: 0, city: 'تهران', district: 'ونک', district_source: 'geocode', desc: 'آپارتمان نوساز   با\nآسانسور و پارکینگ '.repeat(8), posted_at: now - 90 * 1000, lat: 35.7575, lng: 51.4098, radius: 500, url: 'https://divar.ir/v/dv-1' },
    { post_id: 'dv-2', category: 'آپارتمان', deal_type: 'rental', metraj: 70, price: 0, prepaid: 300000000, monthly_rent: 12000000, city: 'تهران', district: 'سعادت‌آباد', district_source: '', desc: 'اجاره', posted_at: now - 45 * 86400 * 1000, lat: 35.781, lng: 51.372, radius: 500, url: 'https://divar.ir/v/dv-2' },
    { post_id: 'dv-3', category: 'مغازه', deal_type: 'rental', metraj: 30, price: 0, prepaid: 0, monthly_rent: 0, city: 'تهران', district: '', desc: '', posted_at: now - 400 * 86400 * 1000, lat: 0, lng: 0, radius: 0, url: '' },
  ]
}

export const cloudRows = [
  { Type: 'ویلایی', DealType: 'sale', Metraj: '300', Price: 12000000000, PrepaidPrice: 0, MonthlyRent: 0, Address: 'کرج، مهرشهر', Water: 1, Electricity: 1, Gas: 0, source_name: 'املاک البرز', source_phone: '02632000000', Lat: 35.82, Lng: 50.97 },
  { Type: 'آپارتمان', DealType: 'rental', Metraj: '80', Price: 0, PrepaidPrice: 200000000, MonthlyRent: 9000000, Address: 'تهران، پونک', Water: 1, Electricity: 1, Gas: 1, source_name: '', source_phone: '', Lat: 35.76, Lng: 51.33 },
]

export const FACETS = { categories: ['آپارتمان', 'مغازه'], cities: ['تهران', 'کرج'] }

// The answer of one search, shaped as the server relays it.
export function searchAnswer(kind, query, { balance, broke }) {
  if (broke) return { error: 'insufficient credits', balance: 0, cost: 1 }
  const page = Number(query.get('page')) || 1
  const results = kind === 'divar' ? divarRows() : cloudRows
  return { results, page, page_size: 20, total: kind === 'divar' ? 25 : results.length, cost: 1, balance, ...(kind === 'divar' ? { facets: FACETS } : {}) }
}

export async function startFakeCloud() {
  const state = { requests: [], balance: 40, broke: false }
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1')
    let body = ''
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      state.requests.push({ method: req.method, path: url.pathname, query: url.search, auth: req.headers.authorization || '', body })
      let answer
      if (url.pathname.includes('facets')) answer = FACETS
      else if (url.pathname.includes('sync')) answer = { status: 'ok', inserted: 0, updated: 0, pruned: 0, total: 0, synced_at: '2026-01-01 00:00:00', balance: state.balance }
      else if (url.pathname.includes('divar')) answer = searchAnswer('divar', url.searchParams, state)
      else if (url.pathname.includes('search')) answer = searchAnswer('cloud', url.searchParams, state)
      else answer = { status: 'ok', balance: state.balance }
      const text = JSON.stringify(answer)
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) })
      res.end(text)
    })
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const { port } = server.address()
  return {
    base: `http://127.0.0.1:${port}`,
    state,
    close: () => new Promise((r) => server.close(r)),
  }
}
