// The files tab in a real Chromium with 100,000 listings on the server, beside the demonstration
// office: time until the first page is drawn, a typed search (from the last keystroke until its
// rows are drawn, the 300 ms typing pause included), paging forward, and the archive toggle.
//
//   node bench/files_table/run.js [--count 100000] [--rounds 5] [--server build/server/dravo_server]
//
// Needs the built web UI (frontend/dist), Debian's chromium and the server binary (or
// DRAVO_SERVER_BIN). The listings are written straight into the office's database before the
// server starts; everything runs on 127.0.0.1.
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const repo = path.resolve(here, '../..')
const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`)
  return i >= 0 ? process.argv[i + 1] : fallback
}
if (arg('server')) process.env.DRAVO_SERVER_BIN = path.resolve(arg('server'))
const COUNT = Number(arg('count', 100000))
const ROUNDS = Number(arg('rounds', 5))
const { Server, ADMIN_PASSWORD, CHROMIUM, DIST_DIR } = await import(path.join(repo, 'frontend/tests/browser/harness.js'))
const { chromium } = createRequire(path.join(repo, 'frontend/package.json'))('playwright-core')

function fillListings(dbDir, count) {
  const sql = `
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
    INSERT INTO melk (Type, metraj, address, price, lat, lng, phone, "desc", status, deal_type, prepaid_price, monthly_rent)
    SELECT (i % 5) + 1, CAST(40 + i % 400 AS TEXT), 'تهران، خیابان شماره ' || (i % 997) || '، پلاک ' || i,
           CASE WHEN i % 3 = 0 THEN 0 ELSE 1000000000 + (i % 1000) * 1000000 END,
           35.5 + ((i * 7919) % 100003) / 100003.0 * 0.4, 51.1 + ((i * 104729) % 99991) / 99991.0 * 0.5,
           '0912' || printf('%07d', i), 'آگهی آزمایشی ' || i,
           CASE WHEN i % 10 = 0 THEN 'sold' ELSE 'available' END,
           CASE WHEN i % 3 = 0 THEN 'rental' ELSE 'sale' END,
           CASE WHEN i % 3 = 0 THEN 200000000 ELSE 0 END, CASE WHEN i % 3 = 0 THEN 9000000 ELSE 0 END
    FROM n;
    COMMIT;`
  execFileSync('sqlite3', [path.join(dbDir, 'database.db'), sql])
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length ? s[Math.floor(s.length / 2)] : NaN
}
const ms = (v) => `${v.toFixed(0)} ms`.padStart(9)

// The rows of the table changed to ones that satisfy `test`, measured inside the page.
const drawn = (page, test, arg) =>
  page.waitForFunction(
    ([src, a]) => {
      const rows = [...document.querySelectorAll('.files-table tr[data-row]')]
      return rows.length > 0 && new Function('rows', 'a', src)(rows, a)
    },
    [test, arg],
    { timeout: 60000, polling: 'raf' },
  )

// The answer to the request the action starts has arrived and its page is drawn.
async function settled(page, action, urlPart) {
  const answer = page.waitForResponse((r) => r.url().includes('/get_all') && r.url().includes(urlPart), { timeout: 60000 })
  await action()
  await answer
  await page.waitForFunction(() => !document.querySelector('[data-state="loading"]') && document.querySelector('.files-table'), null, { timeout: 60000, polling: 'raf' })
}

async function measure(server, label) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'dravo-bench-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1920, height: 1080 },
    args: ['--no-sandbox', '--no-first-run', '--disable-background-networking'],
  })
  const out = { open: [], search: [], next: [], archived: [] }
  try {
    const page = await context.newPage()
    await page.goto(`${server.base}/`)
    await page.waitForSelector('.login-card')
    await page.fill('#login-username', 'admin')
    await page.fill('#login-password', ADMIN_PASSWORD)
    await page.press('#login-password', 'Enter')
    await page.waitForSelector('.app-layout')
    for (let r = 0; r < ROUNDS; r++) {
      await page.click('nav.sidebar [data-tab="1"]')
      let t = Date.now()
      await page.click('nav.sidebar [data-tab="2"]')
      await drawn(page, 'return true')
      out.open.push(Date.now() - t)

      const needle = `پلاک ${1000 + r * 7}`
      await page.fill('[data-filter="text"]', needle.slice(0, -1))
      t = Date.now()
      await settled(page, () => page.fill('[data-filter="text"]', needle), new URLSearchParams({ q: needle }).toString())
      out.search.push(Date.now() - t)
      await settled(page, () => page.fill('[data-filter="text"]', ''), 'page=1')

      const first = await page.$eval('.files-table tr[data-row]', (e) => e.textContent)
      t = Date.now()
      await page.click('[data-action="next"]')
      await drawn(page, 'return rows[0].textContent !== a', first)
      out.next.push(Date.now() - t)

      t = Date.now()
      await settled(page, () => page.click('[data-action="archive-toggle"]'), 'status_mode=archived')
      out.archived.push(Date.now() - t)
      await settled(page, () => page.click('[data-action="archive-toggle"]'), 'status_mode=active')
    }
  } finally {
    await context.close()
    fs.rmSync(profile, { recursive: true, force: true })
  }
  return { label, ...out }
}

async function office(count) {
  const server = await Server.start({ demo: true })
  if (count > 0) {
    await server.stop()
    fillListings(server.dbDir, count)
    await server.run()
  }
  return server
}

async function main() {
  if (!fs.existsSync(path.join(DIST_DIR, 'index.html'))) throw new Error(`build the web UI first (${DIST_DIR})`)
  const results = []
  for (const [count, label] of [
    [0, 'demonstration office'],
    [COUNT, `+${COUNT.toLocaleString('en')} listings`],
  ]) {
    const server = await office(count)
    try {
      results.push(await measure(server, label))
    } finally {
      await server.dispose()
    }
  }
  console.log(`files tab, median of ${ROUNDS} rounds (Chromium, 1920 × 1080)`)
  console.log(`${''.padEnd(28)}${results.map((r) => r.label.padStart(24)).join('')}`)
  for (const [key, what] of [
    ['open', 'open tab, first page drawn'],
    ['search', 'typed search, rows drawn'],
    ['next', 'next page drawn'],
    ['archived', 'archived listings drawn'],
  ])
    console.log(`${what.padEnd(28)}${results.map((r) => ms(median(r[key])).padStart(24)).join('')}`)
}

await main()
