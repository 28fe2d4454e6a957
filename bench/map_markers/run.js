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

    // Times the renderer's drawing of the houses, and how long each frame keeps the main thread
    // busy: from the first input event or animation callback of the frame until the frame's
    // rendering is done. (Headless Chromium paces frames at 60 Hz, so the interval between
    // frames says little; the busy time is the work a frame costs.)
    await page.evaluate(() => {
      const r = document.getElementById('map').dravoMap.options.renderer
      const draw = r._drawHouses
      window.__draws = []
      r._drawHouses = function (layer) {
        const t = performance.now()
        draw.call(this, layer)
        if (this._drawing && layer.houseCount()) window.__draws.push(performance.now() - t)
      }
      let inputStart = null
      const onInput = () => {
        if (inputStart === null) inputStart = performance.now()
      }
      window.addEventListener('mousemove', onInput, true)
      window.addEventListener('pointermove', onInput, true)
      const channel = new MessageChannel()
      let frameStart = 0
      channel.port1.onmessage = () => {
        if (window.__recording) window.__busy.push(performance.now() - frameStart)
        inputStart = null
      }
      let last = performance.now()
      const tick = (t) => {
        const now = performance.now()
        frameStart = inputStart !== null ? Math.min(inputStart, now) : now
        if (window.__recording) window.__intervals.push(t - last)
        last = t
        channel.port2.postMessage(0)
        requestAnimationFrame(tick)
      }
      requestAnimationFrame(tick)
    })

    const viewAndWait = (c, zoom) =>
      page.evaluate(
        ({ c, zoom }) =>
          new Promise((r) => {
            const el = document.getElementById('map')
            el.addEventListener('markers-drawn', r, { once: true })
            el.dravoMap.setView([c.lat, c.lng], zoom, { animate: false })
          }),
        { c, zoom },
      )

    async function measurePan() {
      const r = await page.$eval('#map', (el) => {
        const b = el.getBoundingClientRect()
        return { x: b.left + b.width / 2, y: b.top + b.height / 2 }
      })
      await page.evaluate(() => {
        window.__busy = []
        window.__intervals = []
        window.__recording = true
      })
      await page.mouse.move(r.x, r.y)
      await page.mouse.down()
      // Two seconds of dragging in small steps along a loop.
      for (let i = 1; i <= 120; i++) {
        const a = (i / 120) * 2 * Math.PI
        await page.mouse.move(r.x + 300 * Math.sin(a), r.y + 150 * (1 - Math.cos(a)))
        await page.waitForTimeout(16)
      }
      const frames = await page.evaluate(() => {
        window.__recording = false
        return { busy: window.__busy.slice(1), intervals: window.__intervals.slice(1) }
      })
      await page.mouse.up()
      return frames
    }

    // A pan over an empty corner of the country, for comparison.
    const empty = { lat: 29.5, lng: 57.5 }
    const center = { lat: BOX.south + BOX.dLat / 2, lng: BOX.west + BOX.dLng / 2 }
    await viewAndWait(empty, 12)
    const emptyPan = await measurePan()

    // Loading the houses of a new view: the request starts after the 300 ms pause that waits
    // for the map to stop moving; measured from there to the frame that shows them.
    const load = await page.evaluate(
      (c) =>
        new Promise((resolve) => {
          const el = document.getElementById('map')
          const t0 = performance.now()
          el.addEventListener(
            'markers-drawn',
            (e) => {
              const handled = performance.now()
              requestAnimationFrame(() =>
                requestAnimationFrame(() => {
                  const res = performance.getEntriesByType('resource').filter((x) => x.name.includes('/api/markers')).pop()
                  const start = res.startTime - t0
                  resolve({ wait: start, request: res.responseEnd - res.startTime, handled: handled - t0 - start, shown: performance.now() - t0 - start, count: e.detail.count, bytes: res.encodedBodySize })
                }),
              )
            },
            { once: true },
          )
          el.dravoMap.setView([c.lat, c.lng], 12, { animate: false })
        }),
      center,
    )
    const fullPan = await measurePan()
    const draws = await page.evaluate(() => window.__draws)

    // Opening the tab on a view with every house: start-up, request and drawing.
    await page.keyboard.press('Alt+2')
    await page.waitForSelector('#map', { state: 'detached' })
    const open = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const t0 = performance.now()
          const seen = new MutationObserver(() => {
            const el = document.getElementById('map')
            if (!el) return
            seen.disconnect()
            el.addEventListener('markers-drawn', (e) => requestAnimationFrame(() => requestAnimationFrame(() => resolve({ t: performance.now() - t0, count: e.detail.count }))), { once: true })
          })
          seen.observe(document.body, { childList: true, subtree: true })
          window.dispatchEvent(new KeyboardEvent('keydown', { key: '1', code: 'Digit1', altKey: true, bubbles: true }))
        }),
    )

    const row = (label, f) => `${label.padEnd(24)}${String(f.length).padStart(7)}${ms(median(f)).padStart(11)}${ms(pct(f, 95)).padStart(11)}${ms(Math.max(...f)).padStart(11)}`
    console.log(`map markers in Chromium (${CHROMIUM}), 1920 × 1080, ${load.count} houses in view`)
    console.log('')
    console.log(`first draw of a new view     ${ms(load.shown).padStart(10)}   (target ≤ 1000 ms; after the ${ms(load.wait)} pause for the map to settle)`)
    console.log(`  marker request             ${ms(load.request).padStart(10)}   (${(load.bytes / 1024).toFixed(0)} KiB from the server)`)
    console.log(`  answer read and placed     ${ms(load.handled - load.request).padStart(10)}`)
    console.log(`  houses drawn on the canvas ${ms(median(draws)).padStart(10)}   (median of ${draws.length} full redraws)`)
    console.log(`opening the tab to houses    ${ms(open.t).padStart(10)}   (${open.count} houses; settings, lists and health first)`)
    console.log('')
    console.log(`${'frame busy time, pan'.padEnd(24)}${'frames'.padStart(7)}${'median'.padStart(11)}${'p95'.padStart(11)}${'max'.padStart(11)}`)
    console.log(row('  empty map', emptyPan.busy))
    console.log(row(`  ${load.count} houses`, fullPan.busy))
    console.log(`${'frame interval, pan'.padEnd(24)}`)
    console.log(row('  empty map', emptyPan.intervals))
    console.log(row(`  ${load.count} houses`, fullPan.intervals))
    console.log('')
    console.log(`targets: first draw ≤ 1 s ${load.shown <= 1000 ? 'met' : 'NOT met'}; median frame ≤ 16 ms ${median(fullPan.busy) <= 16 ? 'met' : 'NOT met'}`)
  } finally {
    await context.close()
    fs.rmSync(profile, { recursive: true, force: true })
    await server.dispose()
  }
}

await main()
