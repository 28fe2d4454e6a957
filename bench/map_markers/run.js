// Map markers in a real Chromium: 20,000 listings in view, time to first draw and the frame
// times of a scripted pan, beside the same pan over an empty map.
//
//   node bench/map_markers/run.js [--count 20000] [--server build/server/dravo_server]
//
// Needs the built web UI (frontend/dist), Debian's chromium and the server binary (or
// DRAVO_SERVER_BIN). The listings are written straight into a demonstration office's database
// before the server starts; everything runs on 127.0.0.1.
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
const COUNT = Number(arg('count', 20000))
const { Server, ADMIN_PASSWORD, CHROMIUM, DIST_DIR } = await import(path.join(repo, 'frontend/tests/browser/harness.js'))
const { chromium } = createRequire(path.join(repo, 'frontend/package.json'))('playwright-core')

// Listings spread over a 22 × 20 km box, in a fixed pseudo-random pattern.
const BOX = { south: 35.62, west: 51.22, dLat: 0.18, dLng: 0.24 }

function fillListings(dbDir, count) {
  const sql = `
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
    INSERT INTO melk (Type, metraj, address, price, lat, lng, status, deal_type)
    SELECT (i % 5) + 1, '100', 'bench ' || i, 1000000000,
           ${BOX.south} + ((i * 7919) % 100003) / 100003.0 * ${BOX.dLat},
           ${BOX.west} + ((i * 104729) % 99991) / 99991.0 * ${BOX.dLng},
           CASE WHEN i % 10 = 0 THEN 'sold' ELSE 'available' END, 'sale'
    FROM n;
    COMMIT;`
  execFileSync('sqlite3', [path.join(dbDir, 'database.db'), sql])
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length ? s[Math.floor(s.length / 2)] : NaN
}
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length ? s[Math.min(s.length - 1, Math.floor((s.length * p) / 100))] : NaN
}
const ms = (v) => `${v.toFixed(1)} ms`

async function main() {
  if (!fs.existsSync(path.join(DIST_DIR, 'index.html'))) throw new Error(`build the web UI first (${DIST_DIR})`)
  const server = await Server.start({ demo: true })
  await server.stop()
  fillListings(server.dbDir, COUNT)
  await server.run()
  const token = await server.adminToken()
  // Sold ones drawn too (grey): every listing in the box is in view.
  await server.api('PUT', '/api/settings', { show_archived_on_map: true }, token)

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'dravo-bench-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1920, height: 1080 },
    // Frames as fast as the page can make them, so frame times measure work, not the display.
    args: ['--no-sandbox', '--disable-gpu-vsync', '--disable-frame-rate-limit', '--no-first-run', '--disable-background-networking'],
  })
  try {
    const page = await context.newPage()
    await page.goto(`${server.base}/`)
    await page.waitForSelector('.login-card')
    await page.fill('#login-username', 'admin')
    await page.fill('#login-password', ADMIN_PASSWORD)
    await page.press('#login-password', 'Enter')
    await page.waitForSelector('#map[data-markers]')

    // An empty corner of the country first, so the timed load starts from no houses.
    const empty = { lat: 29.5, lng: 57.5 }
    const center = { lat: BOX.south + BOX.dLat / 2, lng: BOX.west + BOX.dLng / 2 }
    await page.evaluate((c) => new Promise((r) => {
      const el = document.getElementById('map')
      el.addEventListener('markers-drawn', r, { once: true })
      el.dravoMap.setView([c.lat, c.lng], 12, { animate: false })
    }), empty)

    const pan = () =>
      page.evaluate(async () => {
        const el = document.getElementById('map')
        const r = el.getBoundingClientRect()
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
      })
    async function measurePan() {
      const start = await pan()
      await page.evaluate(() => {
        window.__frames = []
        let last = performance.now()
        const tick = (t) => {
          window.__frames.push(t - last)
          last = t
          if (window.__frames.length < 100000 && !window.__stopFrames) requestAnimationFrame(tick)
        }
        window.__stopFrames = false
        requestAnimationFrame(tick)
      })
      await page.mouse.move(start.x, start.y)
      await page.mouse.down()
      // Two seconds of dragging in small steps: right, down, left, up.
      const path = []
      for (let i = 1; i <= 120; i++) {
        const a = (i / 120) * 2 * Math.PI
        path.push({ x: start.x + 300 * Math.sin(a), y: start.y + 150 * (1 - Math.cos(a)) })
      }
      for (const p of path) {
        await page.mouse.move(p.x, p.y)
        await page.waitForTimeout(16)
      }
      await page.mouse.up()
      const frames = await page.evaluate(() => {
        window.__stopFrames = true
        return window.__frames.slice(2)
      })
      return frames
    }

    const emptyPan = await measurePan()

    // Time to first draw: from asking for the view to the frame after the houses are drawn.
    const load = await page.evaluate((c) => new Promise((resolve) => {
      const el = document.getElementById('map')
      const t0 = performance.now()
      el.addEventListener('markers-drawn', (e) => {
        const drawnAt = performance.now()
        requestAnimationFrame(() => requestAnimationFrame(() => {
          const res = performance.getEntriesByType('resource').filter((x) => x.name.includes('/api/markers')).pop()
          resolve({ total: performance.now() - t0, drawn: drawnAt - t0, count: e.detail.count, fetch: res ? res.duration : NaN, bytes: res ? res.encodedBodySize : 0 })
        }))
      }, { once: true })
      el.dravoMap.setView([c.lat, c.lng], 12, { animate: false })
    }), center)

    const fullPan = await measurePan()
    // The reload after the pan: the houses that stay keep their layer.
    const reload = await page.evaluate(() => new Promise((resolve) => {
      const el = document.getElementById('map')
      const t0 = performance.now()
      el.addEventListener('markers-drawn', (e) => resolve({ t: performance.now() - t0, count: e.detail.count }), { once: true })
      el.dravoMap.panBy([120, 80], { animate: false })
    }))

    const row = (label, f) => `${label.padEnd(26)}${String(f.length).padStart(7)}${ms(median(f)).padStart(12)}${ms(pct(f, 95)).padStart(12)}${ms(Math.max(...f)).padStart(12)}`
    console.log(`map markers in Chromium (${CHROMIUM}), 1920 × 1080, ${load.count} houses in view`)
    console.log('')
    console.log(`time to first draw          ${ms(load.total)}   (target ≤ 1000 ms)`)
    console.log(`  marker request            ${ms(load.fetch)}   (${(load.bytes / 1024).toFixed(0)} KiB)`)
    console.log(`  answer to houses drawn    ${ms(load.drawn - load.fetch)}`)
    console.log(`reload after a small pan    ${ms(reload.t)}   (${reload.count} houses)`)
    console.log('')
    console.log(`${'scripted pan'.padEnd(26)}${'frames'.padStart(7)}${'median'.padStart(12)}${'p95'.padStart(12)}${'max'.padStart(12)}`)
    console.log(row('  empty map', emptyPan))
    console.log(row(`  ${load.count} houses`, fullPan))
    console.log('')
    console.log(`target: median frame ≤ 16 ms → ${median(fullPan) <= 16 ? 'met' : 'NOT met'}; first draw ≤ 1 s → ${load.total <= 1000 ? 'met' : 'NOT met'}`)
  } finally {
    await context.close()
    fs.rmSync(profile, { recursive: true, force: true })
    await server.dispose()
  }
}

await main()
