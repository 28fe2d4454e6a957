// The map tab in Chromium against the real server holding the demonstration office.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { Server, launchBrowser, openPage, loginOk, currentTab, ensureOutputDir, missingPrerequisite, serverSourcesPresent, waitForTiles, ADMIN_PASSWORD } from './harness.js'
import { startFakeCloud } from './fakeCloud.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

const settle = (page, ms = 400) => page.waitForTimeout(ms)
const outDir = () => {
  const dir = path.join(ensureOutputDir(), 'map')
  fs.mkdirSync(dir, { recursive: true })
  return dir
}
const shot = async (page, name) => {
  await waitForTiles(page)
  await page.screenshot({ path: path.join(outDir(), name) })
}

// A tiny valid PNG (1 × 1, red) for the image uploads.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')

const NO_CREATE = { username: 'viewer', password: 'viewer-pass-1', firstName: 'ناظر', lastName: 'نقشه' }
const NO_CREATE_PERMISSIONS = ['tab:map', 'property:read', 'type:read', 'agent:read', 'zones:read', 'settings:read']

// Runs `fn(map, arg)` in the page with the live Leaflet map.
const onMap = (page, fn, arg) => page.evaluate(({ src, arg }) => new Function('map', 'arg', `return (${src})(map, arg)`)(document.getElementById('map').dravoMap, arg), { src: fn.toString(), arg })

// Moves the map and waits until the houses of the new view are drawn; resolves to their number.
async function viewAndWait(page, lat, lng, zoom) {
  return page.evaluate(
    ({ lat, lng, zoom }) =>
      new Promise((resolve) => {
        const el = document.getElementById('map')
        el.addEventListener('markers-drawn', (e) => resolve(e.detail.count), { once: true })
        el.dravoMap.setView([lat, lng], zoom, { animate: false })
      }),
    { lat, lng, zoom },
  )
}

// Client (page) pixel of a lat/lng, taking the canvas scale into account; `up` lifts the point
// into the house glyph that stands on its anchor.
async function pagePoint(page, lat, lng, up = 12) {
  return page.evaluate(
    ({ lat, lng, up }) => {
      const el = document.getElementById('map')
      const r = el.getBoundingClientRect()
      const scale = r.width / el.offsetWidth
      const p = el.dravoMap.latLngToContainerPoint([lat, lng])
      return { x: r.left + (p.x + 0.5) * scale, y: r.top + (p.y - up) * scale }
    },
    { lat, lng, up },
  )
}

async function mapPage(context, server, user = { username: 'admin', password: ADMIN_PASSWORD }, database = 'main') {
  const page = await openPage(context, server)
  await loginOk(page, user.username, user.password, database)
  await page.waitForSelector('#map[data-markers]')
  return page
}

const tileSources = (page) => page.$$eval('#map img.leaflet-tile', (els) => els.map((e) => e.getAttribute('src')))

describe('map tab in Chromium', { skip }, () => {
  let server
  let browser
  let token
  let cloud

  before(async () => {
    cloud = await startFakeCloud()
    server = await Server.start({ demo: true })
    browser = await launchBrowser()
    token = await server.adminToken()
    await server.createAgent({ ...NO_CREATE, permissions: NO_CREATE_PERMISSIONS })
    // The files tab's external searches go through the server to the stand-in cloud service.
    const set = await server.api('PUT', '/api/settings', { cloud_url: cloud.base, cloud_token: 'map-cloud-token' }, token)
    assert.equal(set.status, 200, set.text)
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
    if (cloud) await cloud.close()
  })

  it('opens on the office area with tiles from the server; houses show from zoom 11 and vanish at 10', async () => {
    const page = await mapPage(browser.context, server)
    const settings = (await server.api('GET', '/api/settings', undefined, token)).json
    const view = await onMap(page, (map) => ({ c: map.getCenter(), z: map.getZoom() }))
    assert.ok(Math.abs(view.c.lat - Number(settings.default_city_lat)) < 1e-6 && Math.abs(view.c.lng - Number(settings.default_city_lng)) < 1e-6, JSON.stringify(view))
    assert.equal(view.z, settings.default_zoom)

    const srcs = await tileSources(page)
    assert.ok(srcs.length > 0)
    for (const s of srcs) assert.match(s, new RegExp(`^/map/street/\\d+/\\d+/\\d+\\.png\\?v=${settings.tile_epoch}$`))
    // The built-in demonstration basemap draws the office's area.
    await page.waitForFunction(() => [...document.querySelectorAll('#map img.leaflet-tile')].some((i) => i.complete && i.naturalWidth === 256))

    // Zoom 11: houses; zoom 10: none, and no marker request at all.
    const at11 = await viewAndWait(page, view.c.lat, view.c.lng, 11)
    assert.ok(at11 > 50, `houses at zoom 11: ${at11}`)
    const requests = []
    page.on('request', (r) => r.url().includes('/api/markers') && requests.push(r.url()))
    await page.click('.leaflet-control-zoom-out')
    await page.waitForFunction(() => document.getElementById('map').dataset.markers === '0')
    await settle(page, 600)
    assert.deepEqual(requests, [])
    await page.click('.leaflet-control-zoom-in')
    await page.waitForFunction(() => Number(document.getElementById('map').dataset.markers) > 0)
    assert.equal(requests.length, 1)
    const q = new URL(requests[0]).searchParams
    for (const k of ['min_lat', 'max_lat', 'min_lng', 'max_lng']) assert.match(q.get(k), /^-?\d+\.\d{6}$/)

    await viewAndWait(page, view.c.lat, view.c.lng, settings.default_zoom)
    await page.evaluate(() => document.fonts.ready)
    await settle(page, 800)
    await shot(page, 'map-tab.png')
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('shows a popup through the cache, details on double-click and the property menu on right-click', async () => {
    const page = await mapPage(browser.context, server)
    const list = (await server.api('GET', '/get_all?page=1&page_size=50&status_mode=all', undefined, token)).json
    const rows = Array.isArray(list) ? list : list.data
    const p = rows.find((r) => r.Status === 'available' && r.DealType === 'sale' && r.Address)
    assert.ok(p, 'an available sale listing in the demonstration data')
    await viewAndWait(page, p.Lat, p.Lng, 18)
    const gets = []
    page.on('request', (r) => r.url().includes('/properties/get') && gets.push(r.url()))
    const pt = await pagePoint(page, p.Lat, p.Lng)

    await page.mouse.click(pt.x, pt.y)
    await page.waitForSelector('.map-popup :text("📍")')
    const popup = await page.textContent('.leaflet-popup-content')
    assert.ok(popup.includes(p.Address), popup)
    assert.ok(popup.includes('📐 متراژ:') && popup.includes('م²') && popup.includes('تومان'), popup)
    await settle(page)
    await shot(page, 'popup.png')

    // A second look at the same house uses the cache.
    await page.mouse.click(pt.x + 200, pt.y + 120)
    await page.mouse.click(pt.x, pt.y)
    await page.waitForSelector('.map-popup :text("📍")')
    assert.equal(gets.length, 1)

    await page.mouse.dblclick(pt.x, pt.y)
    await page.waitForSelector('.modal :text("مشخصات ملک")')
    assert.equal(await page.inputValue('.details input >> nth=1'), p.Address)
    assert.equal(await page.$eval('.details input >> nth=1', (e) => e.readOnly), true)
    assert.equal(await onMap(page, (map) => map.getZoom()), 18, 'double-clicking a house does not zoom')
    await page.click('.details button:has-text("بستن")')
    await page.waitForSelector('.details', { state: 'detached' })

    await page.mouse.click(pt.x, pt.y, { button: 'right' })
    await page.waitForSelector('.property-menu')
    const items = await page.$$eval('.property-menu button', (els) => els.map((e) => e.textContent.trim()))
    assert.deepEqual(items, ['مشاهده در داده‌ها', 'ویرایش', 'حذف'])
    // The leaflet menu of the empty map does not open on a house.
    assert.equal(await page.isVisible('.leaflet-contextmenu'), false)
    await page.click('.property-menu button:has-text("مشاهده در داده‌ها")')
    await page.waitForFunction(() => document.querySelector('nav.sidebar [aria-current="page"]')?.dataset.tab === '2')
    assert.equal(await currentTab(page), 2)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it("hands a listing from its popup to the customers tab's visit planner", async () => {
    const page = await mapPage(browser.context, server)
    const list = (await server.api('GET', '/get_all?page=1&page_size=50&status_mode=all', undefined, token)).json
    const rows = Array.isArray(list) ? list : list.data
    const p = rows.find((r) => r.Status === 'available' && r.Address)
    await viewAndWait(page, p.Lat, p.Lng, 18)
    const pt = await pagePoint(page, p.Lat, p.Lng)
    await page.mouse.click(pt.x, pt.y)
    await page.click('.map-popup [data-action="plan-visit"]')
    await page.waitForSelector('.visit-form')
    assert.equal(await currentTab(page), 3)
    assert.ok((await page.textContent('.visit-form .vf__listing')).includes(p.Address))
    await page.click('.visit-form button:has-text("انصراف")')
    await page.waitForSelector('.visit-form', { state: 'detached' })
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('creates a property with images at a clicked point, shows it, and deletes it', async () => {
    const page = await mapPage(browser.context, server)
    const before = await viewAndWait(page, 35.7, 51.2, 16)
    const el = await page.$('#map')
    const box = await el.boundingBox()
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 }
    await page.mouse.click(at.x, at.y, { button: 'right' })
    await page.waitForSelector('.leaflet-contextmenu-item:has-text("افزودن ملک در اینجا")')
    const menu = await page.$$eval('.leaflet-contextmenu-item', (els) => els.map((e) => e.textContent.trim()))
    assert.deepEqual(menu, ['نقشه تمام صفحه', 'افزودن ملک در اینجا'])
    await page.click('.leaflet-contextmenu-item:has-text("افزودن ملک در اینجا")')
    await page.waitForSelector('.modal :text("افزودن ملک")')

    // Saving without a type is refused and keeps the window.
    const dialogs = []
    page.on('dialog', (d) => {
      dialogs.push(d.message())
      d.accept()
    })
    await page.click('.create button:has-text("ذخیره")')
    await page.waitForFunction(() => true)
    await settle(page, 200)
    assert.deepEqual(dialogs, ['نوع ملک را انتخاب کنید'])

    await page.selectOption('.create select[name="type"]', { label: 'ویلایی' })
    await page.fill('.create input[name="metraj"]', '240')
    await page.fill('.create input[aria-label="قیمت فروش"]', '9500000000')
    await page.waitForFunction(() => !document.querySelector('.create input[name="address"]').disabled)
    await page.fill('.create input[name="address"]', 'آدرس آزمایشی نقشه')
    await page.click('.create__toggle:has-text("آب")')
    await page.setInputFiles('.create input[type=file]', [
      { name: 'front.png', mimeType: 'image/png', buffer: PNG },
      { name: 'back.png', mimeType: 'image/png', buffer: PNG },
    ])
    await page.waitForSelector('.gallery__tile--pending >> nth=1')
    await settle(page)
    await shot(page, 'create-window.png')

    const uploads = []
    page.on('request', (r) => r.url().includes('/api/property-images/upload') && uploads.push(r))
    const createRequest = page.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/create')
    await page.click('.create button:has-text("ذخیره")')
    const sent = JSON.parse((await createRequest).postData())
    const center = { lat: sent.lat, lng: sent.lng }
    await page.waitForSelector('.create', { state: 'detached' })
    await page.waitForFunction((n) => Number(document.getElementById('map').dataset.markers) === n + 1, before)
    assert.equal(uploads.length, 1)

    const made = (await server.api('GET', `/properties/get?lat=${center.lat}&lng=${center.lng}`, undefined, token)).json
    assert.equal(made.Address, 'آدرس آزمایشی نقشه')
    assert.equal(made.Type, 2)
    assert.equal(made.Price, 9500000000)
    assert.equal(made.Water, 1)
    assert.equal(made.ShareCloud, 1)
    const imgs = (await server.api('GET', `/api/property-images?lat=${center.lat}&lng=${center.lng}`, undefined, token)).json
    assert.deepEqual(imgs.map((i) => i.original_name).sort(), ['back.png', 'front.png'])

    // Seen: the details window shows its pictures; the lightbox pages through them.
    const pt = await pagePoint(page, center.lat, center.lng)
    await page.mouse.dblclick(pt.x, pt.y)
    await page.waitForSelector('.details .gallery__tile img >> nth=1')
    await settle(page)
    await shot(page, 'details-window.png')
    await page.click('.details .gallery__tile img >> nth=0')
    await page.waitForSelector('.lightbox__counter')
    assert.equal(await page.textContent('.lightbox__counter'), '1 / 2')
    await page.keyboard.press('ArrowLeft')
    assert.equal(await page.textContent('.lightbox__counter'), '2 / 2')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.lightbox', { state: 'detached' })
    await page.click('.details button:has-text("بستن")')

    // Deleted through the property menu, after the confirmation.
    await page.mouse.click(pt.x, pt.y, { button: 'right' })
    await page.click('.property-menu button:has-text("حذف")')
    await page.waitForFunction((n) => Number(document.getElementById('map').dataset.markers) === n, before)
    assert.ok(dialogs.includes('آیا از حذف این ملک اطمینان دارید؟'))
    const gone = await server.api('GET', `/properties/get?lat=${center.lat}&lng=${center.lng}`, undefined, token)
    assert.equal(gone.status, 404)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('takes properties and Divar search areas handed over by the files tab, and clears the areas', async () => {
    const page = await mapPage(browser.context, server)
    const circles = () => onMap(page, (map) => {
      const out = []
      map.eachLayer((l) => l.getRadius && l.options.color === '#7c3aed' && out.push([l.getLatLng().lat, l.getLatLng().lng, l.getRadius()]))
      return out
    })

    // "Show on map" of a listing row centres on it at zoom 16.
    await page.keyboard.press('Alt+2')
    await page.waitForSelector('[data-action="show-on-map"]')
    await page.click('[data-action="show-on-map"] >> nth=0')
    await page.waitForSelector('#map[data-markers]')
    const v = await onMap(page, (map) => ({ c: map.getCenter(), z: map.getZoom() }))
    assert.equal(v.z, 16)
    const list = (await server.api('GET', '/get_all?page=1&page_size=100&status_mode=all', undefined, token)).json
    const rows = Array.isArray(list) ? list : list.data
    assert.ok(rows.some((r) => Math.abs(r.Lat - v.c.lat) < 1e-6 && Math.abs(r.Lng - v.c.lng) < 1e-6), JSON.stringify(v))

    // "All on map" of a Divar search: two circles (the third result has no position), fitted.
    await page.keyboard.press('Alt+2')
    await page.click('[data-source-button="divar"]')
    await page.waitForFunction(() => !document.querySelector('[data-source="divar"] [data-filter="city"]').disabled)
    await page.click('[data-source="divar"] [data-action="search"]')
    await page.click('[data-source="divar"] [data-action="all-on-map"]')
    await page.waitForSelector('#map[data-markers]')
    await page.waitForFunction(() => {
      let n = 0
      document.getElementById('map').dravoMap.eachLayer((l) => l.getRadius && l.options.color === '#7c3aed' && n++)
      return n === 2
    })
    assert.deepEqual((await circles()).map((c) => c[2]), [500, 500])
    const b = await onMap(page, (map) => map.getBounds())
    assert.ok(b._southWest.lat < 35.7575 && b._northEast.lat > 35.781 && b._southWest.lng < 51.372 && b._northEast.lng > 51.4098, JSON.stringify(b))

    const pt = await pagePoint(page, 35.781, 51.372, 0)
    await page.mouse.click(pt.x, pt.y)
    await page.waitForSelector('.map-area-popup')
    const text = (await page.textContent('.map-area-popup')).replace(/\s+/g, ' ')
    assert.match(text, /آپارتمان · سعادت‌آباد · 70 متر/)
    assert.match(text, /ودیعه: ۳۰۰٬۰۰۰٬۰۰۰/)
    assert.match(text, /اجاره: ۱۲٬۰۰۰٬۰۰۰/)
    assert.match(text, /محل تقریبی — شعاع ۵۰۰ متر/)
    assert.match(text, /مشاهده در دیوار/)
    await settle(page)
    await shot(page, 'search-areas.png')

    // They stay when the tab is left and come back, until cleared.
    await page.keyboard.press('Alt+2')
    await page.keyboard.press('Alt+1')
    await page.waitForSelector('#map[data-markers]')
    await page.waitForFunction(() => document.querySelector('.map-clear-results'))
    assert.equal((await circles()).length, 2)
    assert.equal(await page.getAttribute('.map-clear-results', 'title'), 'پاک کردن محدوده‌های جستجو')
    await page.click('.map-clear-results')
    assert.equal((await circles()).length, 0)
    await page.keyboard.press('Alt+2')
    await page.keyboard.press('Alt+1')
    await page.waitForSelector('#map[data-markers]')
    assert.equal((await circles()).length, 0)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('finds places by grid code and by name', async () => {
    const page = await mapPage(browser.context, server)
    await page.fill('#map-grid-code', '5339223955695')
    await page.click('.grid-code__show')
    assert.equal(await page.textContent('.grid-code__error'), 'کد باید حداقل ۱۵ رقم (X۶ + Y۷ + zone۲) باشد')
    await page.fill('#map-grid-code', '533922395569561')
    await page.click('.grid-code__show')
    assert.equal(await page.textContent('.grid-code__error'), 'منطقه UTM نامعتبر (۱ تا ۶۰)')
    // Persian digits, as a Persian keyboard types them.
    await page.fill('#map-grid-code', '۵۳۳۹۲۲۳۹۵۵۶۹۵۳۹۰۰۰۰۰۰۰۰')
    assert.equal(await page.inputValue('#map-grid-code'), '53392239556953900000000')
    await page.click('.grid-code__show')
    await page.waitForSelector('.map-grid-popup')
    const v = await onMap(page, (map) => ({ c: map.getCenter(), z: map.getZoom() }))
    assert.equal(v.z, 16)
    assert.ok(Math.abs(v.c.lat - 35.744678) < 1e-5 && Math.abs(v.c.lng - 51.375171) < 1e-5, JSON.stringify(v))
    assert.equal(await page.textContent('.grid-code__position'), '35.744678, 51.375171')
    assert.match(await page.textContent('.map-grid-popup'), /عرض: 35°44′40\.84″N.*طول: 51°22′30\.62″E/s)

    // Ctrl+F on the map tab goes to the place search.
    await page.click('.map-view__map', { position: { x: 400, y: 300 } })
    await page.keyboard.press('Control+f')
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('geo-search__input')), true)
    await page.fill('.geo-search__input', 'ت')
    await settle(page, 500)
    assert.equal(await page.$('.geo-search__list'), null, 'one letter asks nothing')
    // The built-in place index of the demonstration basemap: the Azadi tower, far from the grid code's point.
    await page.fill('.geo-search__input', 'برج آزادی')
    await page.waitForSelector('.geo-search__item')
    const first = await page.$eval('.geo-search__item', (e) => e.textContent)
    assert.match(first, /برج آزادی/)
    await settle(page)
    await shot(page, 'place-search.png')
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Enter')
    await page.waitForSelector('.leaflet-marker-icon')
    await page.waitForFunction(() => {
      const c = document.getElementById('map').dravoMap.getCenter()
      return Math.abs(c.lat - 35.6997) < 1e-3 && Math.abs(c.lng - 51.338) < 1e-3
    })
    const z = await onMap(page, (map) => map.getZoom())
    assert.ok(z >= 14, `zoom ${z} after picking ${first}`)
    await page.click('.geo-search__nearby')
    await page.waitForSelector('.geo-search__note')
    assert.equal(await page.textContent('.geo-search__note'), 'نزدیک‌ترین مکان‌های اطراف نقشه:')
    assert.ok((await page.locator('.geo-search__item').count()) > 0)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('draws zones, refuses an overlapping one, reshapes, renames, recolours and deletes', async () => {
    const page = await mapPage(browser.context, server)
    await page.click('.zones-panel__open')
    await page.check('.zones-panel__show input')
    const zones = (await server.api('GET', '/api/zones', undefined, token)).json
    assert.ok(zones.length >= 2)
    await page.waitForSelector(`.zone-row[data-zone-id="${zones[0].id}"]`)

    // Hovering a zone shows its name and agents beside the pointer.
    const demo = zones[0]
    const demoRing = JSON.parse(demo.geojson).coordinates[0]
    const mid = { lat: (demoRing[0][1] + demoRing[2][1]) / 2, lng: (demoRing[0][0] + demoRing[2][0]) / 2 }
    await onMap(page, (map, c) => map.setView([c.lat, c.lng], 13, { animate: false }), mid)
    // Between the houses: a point of the zone with no house drawn over it.
    const spot = await page.evaluate((ring) => {
      const el = document.getElementById('map')
      const map = el.dravoMap
      let houses = null
      map.eachLayer((l) => l.houseAt && (houses = l))
      for (let i = 1; i < 40; i++) {
        for (let j = 1; j < 40; j++) {
          const lat = ring[0][1] + ((ring[2][1] - ring[0][1]) * i) / 40
          const lng = ring[0][0] + ((ring[2][0] - ring[0][0]) * j) / 40
          const p = map.latLngToLayerPoint([lat, lng])
          if (!houses.houseAt(p)) {
            const c = map.latLngToContainerPoint([lat, lng])
            const r = el.getBoundingClientRect()
            const s = r.width / el.offsetWidth
            return { x: r.left + c.x * s, y: r.top + c.y * s }
          }
        }
      }
      return null
    }, demoRing)
    await page.mouse.move(spot.x, spot.y)
    await page.waitForSelector('.zone-card')
    assert.equal(await page.textContent('.zone-card__title'), demo.name)
    assert.equal(await page.textContent('.zone-card__agents'), `مشاوران: ${demo.agents.map((a) => a.name).join('، ')}`)

    // Esc abandons a drawing.
    // While drawing, houses do not take the clicks that place corners.
    const housesTakeClicks = () => onMap(page, (map) => {
      let houses = null
      map.eachLayer((l) => l.houseAt && (houses = l))
      return houses.options.interactive
    })
    await page.click('.zones-panel__new')
    assert.equal(await onMap(page, (map) => map.pm.globalDrawModeEnabled()), true)
    assert.equal(await housesTakeClicks(), false)
    await page.keyboard.press('Escape')
    assert.equal(await onMap(page, (map) => map.pm.globalDrawModeEnabled()), false)
    assert.equal(await housesTakeClicks(), true)

    // A square in an empty place south-west of the office.
    const base = { lat: 35.6, lng: 51.2 }
    await onMap(page, (map, b) => map.setView([b.lat, b.lng], 14, { animate: false }), base)
    const corner = async (dLat, dLng) => pagePoint(page, base.lat + dLat, base.lng + dLng, 0)
    const square = [await corner(0, 0), await corner(0, 0.02), await corner(0.02, 0.02), await corner(0.02, 0)]
    await page.click('.zones-panel__new')
    for (const p of square) await page.mouse.click(p.x, p.y)
    await page.mouse.click(square[0].x, square[0].y)
    await page.waitForSelector('.modal :text("ناحیه جدید")')
    await page.click('.zone-form button[type="submit"]')
    await page.waitForSelector('.toast:has-text("نام ناحیه الزامی است")')
    await page.fill('.zone-form input[type="text"]', 'ناحیه آزمایشی')
    await page.click('.zone-form__swatch >> nth=2')
    await page.click('.zone-form button[type="submit"]')
    await page.waitForSelector('.toast:has-text("ناحیه ایجاد شد")')
    const created = (await server.api('GET', '/api/zones', undefined, token)).json.find((z) => z.name === 'ناحیه آزمایشی')
    assert.equal(created.color, '#22c55e')
    const ring = JSON.parse(created.geojson).coordinates[0]
    assert.equal(ring.length, 5)
    assert.deepEqual(ring[0], ring[4])

    // A second square with a corner inside the first: red while drawing, refused when closed.
    const inside = await corner(0.01, 0.01)
    const far = [await corner(0.01, 0.05), await corner(-0.02, 0.05)]
    await page.click('.zones-panel__new')
    await page.mouse.click(far[0].x, far[0].y)
    await page.mouse.click(far[1].x, far[1].y)
    const drawColor = () => onMap(page, (map) => map.pm.Draw.Polygon._layer.options.color)
    await page.mouse.click(square[3].x + 300, square[3].y + 60)
    assert.equal(await drawColor(), '#2563eb')
    const viewBefore = await onMap(page, (map) => [map.getCenter(), map.getZoom()])
    await page.mouse.click(inside.x, inside.y)
    assert.equal(await drawColor(), '#ef4444')
    // A corner placed on a zone does not fly to that zone.
    await settle(page, 600)
    assert.deepEqual(await onMap(page, (map) => [map.getCenter(), map.getZoom()]), viewBefore)
    await page.mouse.click(far[0].x, far[0].y)
    await page.waitForSelector('.toast:has-text("این ناحیه با ناحیه «ناحیه آزمایشی» تداخل دارد")')
    assert.equal(await page.$('.zone-form'), null)

    await settle(page)
    await shot(page, 'zones-panel.png')

    // Reshape by dragging a corner outward: no overlap, saved.
    await page.click(`.zone-row[data-zone-id="${created.id}"] [title="ویرایش شکل"]`)
    await page.waitForSelector('.map-reshape-bar')
    const ne = await corner(0.02, 0.02)
    await page.mouse.move(ne.x, ne.y)
    await page.mouse.down()
    for (let i = 1; i <= 5; i++) await page.mouse.move(ne.x + 8 * i, ne.y - 6 * i)
    await page.mouse.up()
    const colorAfterDrag = await onMap(page, (map, id) => {
      let c = null
      map.eachLayer((l) => l.zone && l.zone.id === id && (c = l.options.color))
      return c
    }, created.id)
    assert.equal(colorAfterDrag, '#22c55e')
    await page.click('.map-reshape-bar button:has-text("ذخیره")')
    await page.waitForSelector('.toast:has-text("شکل ناحیه ذخیره شد")')
    await page.waitForSelector('.map-reshape-bar', { state: 'detached' })
    const reshaped = (await server.api('GET', '/api/zones', undefined, token)).json.find((z) => z.id === created.id)
    const newRing = JSON.parse(reshaped.geojson).coordinates[0]
    assert.equal(newRing.length, 5)
    assert.ok(newRing.some(([lng, lat]) => lat > base.lat + 0.02 + 1e-4 && lng > base.lng + 0.02 + 1e-4), reshaped.geojson)
    created.geojson = reshaped.geojson

    // Reshape: dragging a corner into another zone turns the shape red and saving is refused.
    const other = zones.find((z) => z.id !== created.id)
    const otherRing = JSON.parse(other.geojson).coordinates[0]
    await page.click(`.zone-row[data-zone-id="${created.id}"] [title="ویرایش شکل"]`)
    await page.waitForSelector('.map-reshape-bar')
    assert.match(await page.textContent('.map-reshape-bar'), /ویرایش شکل «ناحیه آزمایشی»/)
    const moved = await onMap(
      page,
      (map, { id, target }) => {
        let poly = null
        map.eachLayer((l) => l.zone && l.zone.id === id && (poly = l))
        const ll = poly.getLatLngs()[0]
        ll[0] = { lat: target[1], lng: target[0] }
        poly.setLatLngs([ll])
        poly.fire('pm:edit')
        return poly.options.color
      },
      { id: created.id, target: [(otherRing[0][0] + otherRing[2][0]) / 2, (otherRing[0][1] + otherRing[2][1]) / 2] },
    )
    assert.equal(moved, '#ef4444')
    await page.click('.map-reshape-bar button:has-text("ذخیره")')
    await page.waitForSelector(`.toast:has-text("این شکل با ناحیه «${other.name}» تداخل دارد")`)
    const unchanged = (await server.api('GET', '/api/zones', undefined, token)).json.find((z) => z.id === created.id)
    assert.equal(unchanged.geojson, created.geojson)

    // Rename (an empty name sends nothing), recolour, delete.
    const puts = []
    page.on('request', (r) => r.method() === 'PUT' && r.url().includes('/api/zones/') && puts.push(JSON.parse(r.postData())))
    const nameInput = `.zone-row[data-zone-id="${created.id}"] .zone-row__name`
    await page.fill(nameInput, '   ')
    await page.press(nameInput, 'Enter')
    await settle(page)
    assert.equal(puts.length, 0)
    await page.fill(nameInput, 'ناحیه تازه')
    await page.press(nameInput, 'Enter')
    await page.waitForFunction(() => true)
    await page.click(`.zone-row[data-zone-id="${created.id}"] .zone-row__swatch >> nth=4`)
    await page.waitForFunction(async () => true)
    await settle(page, 600)
    assert.deepEqual(
      puts.map((p) => [p.name, p.color]),
      [
        ['ناحیه تازه', '#22c55e'],
        ['ناحیه تازه', '#a855f7'],
      ],
    )
    assert.ok(puts.every((p) => typeof p.geojson === 'string' && Array.isArray(p.agent_ids)))
    await page.click(`.zone-row[data-zone-id="${created.id}"] [title="حذف"]`)
    await page.waitForSelector('.confirm__message:has-text("ناحیه «ناحیه تازه» حذف شود؟")')
    assert.equal(await page.textContent('.confirm__details'), 'املاک داخل این ناحیه حذف نمی‌شوند.')
    await page.click('.confirm__actions button:has-text("حذف")')
    await page.waitForSelector('.toast:has-text("ناحیه حذف شد")')
    await page.waitForSelector(`.zone-row[data-zone-id="${created.id}"]`, { state: 'detached' })
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('offers no creation, deletion or zone tools without the rights, and no creation on the archive', async () => {
    const page = await mapPage(browser.context, server, NO_CREATE)
    const el = await page.$('#map')
    const box = await el.boundingBox()
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' })
    await page.waitForSelector('.leaflet-contextmenu-item')
    const items = await page.$$eval('.leaflet-contextmenu-item', (els) => els.map((e) => e.textContent.trim()))
    assert.deepEqual(items, ['نقشه تمام صفحه'])
    await page.keyboard.press('Escape')
    await page.click('.zones-panel__open')
    assert.equal(await page.$('.zones-panel__new'), null)
    assert.equal(await page.$('[title="ویرایش شکل"]'), null)
    assert.equal(await page.$('.zone-row__name[aria-label]'), null)
    // The server refuses the write the panel does not offer.
    const viewer = await server.api('POST', '/login', { username: NO_CREATE.username, password: NO_CREATE.password, database: 'main' })
    const refused = await server.api('POST', '/api/zones', { name: 'x', color: '#3b82f6', geojson: '{}', agent_ids: [] }, viewer.json.token)
    assert.equal(refused.status, 403)
    await page.close()

    const archive = await mapPage(browser.context, server, { username: 'admin', password: ADMIN_PASSWORD }, 'archive')
    const abox = await (await archive.$('#map')).boundingBox()
    await archive.mouse.click(abox.x + abox.width / 2, abox.y + abox.height / 2, { button: 'right' })
    await archive.waitForSelector('.leaflet-contextmenu-item')
    assert.deepEqual(await archive.$$eval('.leaflet-contextmenu-item', (els) => els.map((e) => e.textContent.trim())), ['نقشه تمام صفحه'])
    await archive.close()
  })

  it('keeps only the newest marker answer when an older one arrives last', async () => {
    const page = await mapPage(browser.context, server)
    const west = await onMap(page, (map) => map.getBounds().getWest())
    const c = await onMap(page, (map) => map.getCenter())
    // The first pan's answer is held back until the second pan's houses are drawn, then arrives
    // with a single stray house that must not replace them. Requests are told apart by their
    // bounds, not by their order or timing.
    const shifted = (url) => Math.abs(Number(new URL(url).searchParams.get('min_lng')) - west) > 1e-4
    let heldOut
    const held = new Promise((r) => (heldOut = r))
    let release
    const released = new Promise((r) => (release = r))
    await page.route('**/api/markers?**', async (route) => {
      if (heldOut && shifted(route.request().url())) {
        const h = heldOut
        heldOut = null
        h()
        await released
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify([{ lat: c.lat, lng: c.lng, type: 1, status: 'available' }]) })
      } else await route.continue()
    })
    await onMap(page, (map) => map.panBy([200, 0], { animate: false }))
    await held
    const count = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const el = document.getElementById('map')
          el.addEventListener('markers-drawn', (e) => resolve(e.detail.count), { once: true })
          el.dravoMap.panBy([-200, 0], { animate: false })
        }),
    )
    assert.ok(count > 1, String(count))

    await page.evaluate(() => {
      window.__lateDraws = []
      document.getElementById('map').addEventListener('markers-drawn', (e) => window.__lateDraws.push(e.detail.count))
    })
    const late = page.waitForResponse((r) => r.url().includes('/api/markers?') && shifted(r.url()))
    release()
    await (await late).finished()
    await settle(page, 300)
    assert.deepEqual(await page.evaluate(() => window.__lateDraws), [])
    assert.equal(await page.$eval('#map', (e) => Number(e.dataset.markers)), count)
    await page.unroute('**/api/markers?**')
    await page.close()
  })

  it('changes every tile address with the tile epoch and the layer, and shows sold houses grey when asked', async () => {
    const page = await mapPage(browser.context, server)
    const initial = await page.$eval('#map', (e) => Number(e.dataset.markers))
    const cleared = await server.api('POST', '/api/map-cache/clear', undefined, token)
    assert.equal(cleared.status, 200)
    const epoch = cleared.json.tile_epoch
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('map-cache-cleared', { detail: {} })))
    await page.waitForFunction((e) => [...document.querySelectorAll('#map img.leaflet-tile')].every((i) => i.getAttribute('src').endsWith(`?v=${e}`)), epoch)

    const saved = page.waitForRequest((r) => r.method() === 'PUT' && r.url().endsWith('/api/settings'))
    await page.selectOption('.map-layer-switcher__select', 'satellite')
    assert.deepEqual(JSON.parse((await saved).postData()), { map_provider: 'remote', map_layer: 'satellite' })
    await page.waitForFunction((e) => [...document.querySelectorAll('#map img.leaflet-tile')].every((i) => i.getAttribute('src').includes(`/map/`) && i.getAttribute('src').endsWith(`layer=satellite&v=${e}`)), epoch)
    const back = page.waitForRequest((r) => r.method() === 'PUT' && r.url().endsWith('/api/settings'))
    await page.selectOption('.map-layer-switcher__select', 'street')
    assert.deepEqual(JSON.parse((await back).postData()), { map_provider: 'local', map_layer: 'satellite' })
    await page.close()

    // Unavailable listings appear once the office asks for them.
    await server.api('PUT', '/api/settings', { show_archived_on_map: true }, token)
    const all = await mapPage(browser.context, server)
    await all.waitForFunction((n) => Number(document.getElementById('map').dataset.markers) > n, initial)
    await server.api('PUT', '/api/settings', { show_archived_on_map: false }, token)
    await all.close()
  })

  it('shows the banner instead of a map when the server does not answer its health check', async () => {
    const page = await openPage(browser.context, server)
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    // The tab is built afresh on every visit; this visit's health check fails.
    await page.route('**/health', (route) => route.abort())
    await page.keyboard.press('Alt+2')
    await page.keyboard.press('Alt+1')
    await page.waitForSelector('.map-health')
    assert.equal((await page.textContent('.map-health')).replace(/\s+/g, ' ').trim(), '⚠️ Map server is not reachable Change the settings.')
    assert.equal(await page.$('.leaflet-container'), null)
    await page.close()
  })

  it('stands still behind the login card', async () => {
    const page = await openPage(browser.context, server)
    const asked = []
    page.on('request', (r) => asked.push(new URL(r.url()).pathname))
    await page.reload()
    await page.waitForSelector('.login-background .leaflet-container')
    const bg = await page.evaluate(() => {
      const map = document.getElementById('map').dravoMap
      return {
        dragging: map.dragging.enabled(),
        wheel: map.scrollWheelZoom.enabled(),
        keyboard: map.keyboard.enabled(),
        zoomControl: !!document.querySelector('.login-background .leaflet-control-zoom'),
        switcher: !!document.querySelector('.login-background .map-layer-switcher'),
        zoom: map.getZoom(),
      }
    })
    assert.deepEqual(bg, { dragging: false, wheel: false, keyboard: false, zoomControl: false, switcher: false, zoom: 13 })
    const srcs = await tileSources(page)
    assert.ok(srcs.length > 0 && srcs.every((s) => /^\/map\/street\/.*\?v=\d+$/.test(s)))
    // Nothing that needs a session is asked for.
    await page.setViewportSize({ width: 1280, height: 720 })
    await settle(page, 800)
    assert.deepEqual(asked.filter((p) => ['/api/markers', '/api/zones', '/api/settings', '/get_types', '/get_all_agents', '/health'].includes(p)), [])
    await page.close()
  })
})
