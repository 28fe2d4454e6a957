// Settings tab in Chromium against the real server with the demonstration office: the map type
// reaching the map tab, backups, the USB picker, the archive dry run and the service views.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { startFakeCloud } from './fakeCloud.js'
import { startFakeSite } from './fakeSite.js'
import { Server, launchBrowser, openPage, loginOk, ensureOutputDir, missingPrerequisite, serverSourcesPresent, ADMIN_PASSWORD } from './harness.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

let out

// Stand-in for the desktop client's bridge (contract in src/platform/bridge.js): its own settings
// record, kept between calls, and an update check that finds nothing.
function installBridge({ serverUrl }) {
  const ids = { 2554697378: 'GetSettings', 1949631069: 'SaveSettings', 2675659504: 'CheckForUpdates', 1049863377: 'GetVersion' }
  window.__saved = []
  window.__refuseSave = false
  let record = { server_url: serverUrl, language: 'fa', theme: 'light', default_city: 'کرج', default_city_lat: 35.84, default_city_lng: 50.97, default_zoom: 11, is_server: true, show_archived_on_map: false }
  window.dravoBridge = {
    call(id, argsJson) {
      const name = ids[id]
      const args = JSON.parse(argsJson)
      if (name === 'GetSettings') return Promise.resolve(JSON.stringify(record))
      if (name === 'SaveSettings') {
        if (window.__refuseSave) return Promise.reject('disk full')
        record = args[0]
        window.__saved.push(args[0])
        return Promise.resolve('null')
      }
      if (name === 'GetVersion') return Promise.resolve(JSON.stringify('3.8.6'))
      if (name === 'CheckForUpdates') return Promise.resolve(JSON.stringify({ available: false, current_version: '3.8.6' }))
      return Promise.reject(`unknown method ${id}`)
    },
    on: () => () => {},
  }
}
const shot = (page, name) => page.screenshot({ path: path.join(out, name) })
const settle = (page) => page.waitForTimeout(300)

describe('settings tab in Chromium', { skip }, () => {
  let server
  let browser
  let page
  let token
  let site
  let cloud

  const view = async (label) => {
    await page.click(`.settings-tab [role="tab"]:has-text("${label}")`)
    await settle(page)
  }
  const openSettings = async () => {
    await page.click('nav.sidebar [data-tab="7"]')
    await page.waitForSelector('.settings-tab')
    await page.waitForFunction(() => !document.querySelector('.st__loading'))
  }

  before(async () => {
    out = path.join(ensureOutputDir(), 'settings')
    fs.mkdirSync(out, { recursive: true })
    site = await startFakeSite()
    cloud = await startFakeCloud()
    // The server trusts the stand-in site's private CA, as an office would with its own; the
    // release feed stays on this machine: nothing answers there, so the check fails quietly.
    server = await Server.start({ demo: true, env: { DRAVO_EXTRA_CA_FILE: site.caFile, DRAVO_UPDATE_FEED: 'http://127.0.0.1:9/feed.json' } })
    token = await server.adminToken()
    const set = await server.api('PUT', '/api/settings', { cloud_url: cloud.base, cloud_token: 'office-cloud-token' }, token)
    assert.equal(set.status, 200, set.text)
    browser = await launchBrowser()
    page = await openPage(browser.context, server, { query: '?tab=7', width: 1920, height: 1080 })
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.waitForSelector('.settings-tab')
    await page.waitForFunction(() => !document.querySelector('.st__loading'))
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
    if (site) await site.close()
    if (cloud) await cloud.close()
  })

  it('saves the map type as the provider, tells an open map and the map tab follows', async () => {
    await settle(page)
    await shot(page, 'general.png')
    const before = (await server.api('GET', '/api/settings', undefined, token)).json
    const target = before.map_provider === 'local' ? 'satellite' : 'street'
    assert.equal(await page.inputValue('.gv__map-type'), before.map_provider === 'local' ? 'street' : 'satellite')
    await page.evaluate(() => {
      window.__layers = []
      window.addEventListener('map-layer-changed', (e) => window.__layers.push(e.detail.layer))
    })
    await page.selectOption('.gv__map-type', target)
    await page.click('.st__save')
    await page.waitForSelector('.st__line')
    // In the browser there is no desktop client to keep the client's own settings.
    assert.equal(await page.textContent('.st__line'), 'Failed to save settings')
    await page.waitForFunction(() => window.__layers.length === 1)
    assert.deepEqual(await page.evaluate(() => window.__layers), [target])
    const after = (await server.api('GET', '/api/settings', undefined, token)).json
    assert.equal(after.map_provider, target === 'street' ? 'local' : 'remote')
    assert.equal(after.map_layer, 'satellite')
    await page.click('nav.sidebar [data-tab="1"]')
    await page.waitForSelector('.map-layer-switcher__select')
    assert.equal(await page.inputValue('.map-layer-switcher__select'), target)
    await openSettings()
  })

  it('city search waits for two letters and a typing pause; a missing index shows its hint', async () => {
    const asked = []
    page.on('request', (r) => r.url().includes('/api/geocode/cities') && asked.push(r.url()))
    await page.fill('.cs__input', 'ت')
    await page.waitForTimeout(400)
    assert.equal(asked.length, 0)
    await page.type('.cs__input', 'ه')
    await page.waitForSelector('.cs__list')
    await page.waitForTimeout(400)
    assert.equal(asked.length, 1)
    assert.ok(new URL(asked[0]).searchParams.get('q') === 'ته')
    assert.equal(new URL(asked[0]).searchParams.get('limit'), '20')
    // The place index built into the program knows the demonstration office's city.
    await page.waitForSelector('.cs__item:has-text("تهران")')
    await page.keyboard.press('Escape')
    assert.equal(await page.locator('.cs__list').count(), 0)

    // A server whose index was never built answers 502 with a hint; the list says what to do.
    await page.route('**/api/geocode/cities**', (route) => route.fulfill({ status: 502, json: { error: 'geocode index not built', hint: 'run: dravo-server --geocode-index' } }))
    await page.type('.cs__input', 'ر')
    await page.waitForSelector('.cs__list:has-text("فهرست شهرها به ایندکس جغرافیایی نیاز دارد (سرور با --geocode-index ساخته شود)")')
    await page.unroute('**/api/geocode/cities**')
    await page.keyboard.press('Escape')
    await page.fill('.cs__input', '')
  })

  it('makes a backup and lists it', async () => {
    await view('پشتیبان‌گیری')
    const count = await page.locator('.bv__list tr[data-row]').count()
    await page.click('.bv__now')
    await page.waitForSelector('.bv__line:has-text("پشتیبان‌گیری انجام شد")')
    await page.waitForFunction((n) => document.querySelectorAll('.bv__list tr[data-row]').length === n + 1, count)
    const listed = (await server.api('GET', '/api/backups', undefined, token)).json.backups
    const names = await page.locator('.bv__list tr[data-row] td:first-child').allTextContents()
    assert.deepEqual(names.sort(), listed.map((b) => b.name).sort())
    const row = await page.locator('.bv__list tr[data-row]').first().locator('td').allTextContents()
    assert.match(row[1], /^\d+ KB$/)
    await shot(page, 'backups.png')
  })

  it('stores a chosen USB drive, syncs it at once and shows free space', async () => {
    // The test machine has no flash drive: the drive list comes from a stand-in answer, the rest is the page's own.
    const calls = []
    let selected = ''
    await page.route('**/api/backups/usb**', async (route) => {
      const req = route.request()
      const url = new URL(req.url())
      calls.push(`${req.method()} ${url.pathname}`)
      if (req.method() === 'PUT') selected = JSON.parse(req.postData()).drive
      if (url.pathname.endsWith('/sync')) return route.fulfill({ json: { status: 'ok', copied: 3 } })
      if (req.method() === 'PUT') return route.fulfill({ json: { status: 'ok', selected } })
      return route.fulfill({
        json: {
          drives: [
            { path: '/media/usb1', label: 'KINGSTON', free_bytes: 14 * 1024 ** 3, total_bytes: 32 * 1024 ** 3, writable: true },
            { path: '/media/usb2', label: '', free_bytes: 1.5 * 1024 ** 3, total_bytes: 4 * 1024 ** 3, writable: true },
          ],
          selected,
          present: !!selected,
          last_sync: selected ? '2026-12-15T08:00:00Z' : '',
          last_error: '',
          missing_count: 0,
        },
      })
    })
    await page.click('.bv__usb-reload')
    await page.waitForFunction(() => document.querySelectorAll('.bv__drive option').length === 3)
    const labels = await page.locator('.bv__drive option').allTextContents()
    assert.deepEqual(labels, ['— انتخاب درایو —', 'KINGSTON (/media/usb1) — 14 GB آزاد', '/media/usb2 (/media/usb2) — 1.5 GB آزاد'])
    assert.ok(await page.locator('.bv__sync').isDisabled())
    calls.length = 0
    await page.selectOption('.bv__drive', '/media/usb1')
    await page.waitForSelector('.bv__usb-line:has-text("همگام‌سازی انجام شد: 3 فایل روی فلش کپی شد")')
    await page.waitForSelector('.bv__usb-status:has-text("همه پشتیبان‌ها روی فلش موجود است.")')
    assert.deepEqual(calls.filter((c) => !c.startsWith('GET')), ['PUT /api/backups/usb', 'POST /api/backups/usb/sync'])
    await settle(page)
    await shot(page, 'usb.png')
    calls.length = 0
    await page.click('.bv__unpick')
    await page.waitForFunction(() => document.querySelector('.bv__drive').value === '')
    await page.waitForTimeout(300)
    assert.equal(selected, '')
    assert.ok(!calls.includes('POST /api/backups/usb/sync'))

    // A stored drive that is plugged in when the tab opens is synced once.
    selected = '/media/usb2'
    await page.click('nav.sidebar [data-tab="9"]')
    calls.length = 0
    await openSettings()
    await view('پشتیبان‌گیری')
    await page.waitForSelector('.bv__usb-line:has-text("همگام‌سازی انجام شد")')
    await page.waitForTimeout(500)
    assert.equal(calls.filter((c) => c === 'POST /api/backups/usb/sync').length, 1)
    assert.equal(await page.inputValue('.bv__drive'), '/media/usb2')
    await page.unroute('**/api/backups/usb**')
  })

  it('shows the archive counts and a dry run reports what would move, moving nothing', async () => {
    await view('بایگانی')
    const status = (await server.api('GET', '/api/archive/status', undefined, token)).json
    await page.waitForSelector('.av__status')
    const lines = await page.locator('.av__status div').allTextContents()
    assert.equal(lines[0], `فعال: ${status.main.inactive} غیرفعال از ${status.main.total} ملک`)
    assert.ok(status.main.inactive > 0, 'the demonstration office holds inactive listings')
    await page.click('.arv__preview')
    await page.waitForSelector('.arv__line:has-text("پیش‌نمایش دریافت شد")')
    const preview = (await page.locator('.arv__line').nth(1).textContent()).trim()
    const dry = (await server.api('POST', '/api/archive/run', { dry_run: true }, token)).json
    assert.equal(preview, `پیش‌نمایش: ${dry.inactive_properties} ملک · ${dry.invoices} فاکتور · ${dry.commissions} کمیسیون · ${dry.transactions} تراکنش`)
    const again = (await server.api('GET', '/api/archive/status', undefined, token)).json
    assert.equal(again.main.total, status.main.total)
    await settle(page)
    await shot(page, 'archive.png')
  })

  it('shows the template pickers and the update view', async () => {
    await view('قالب‌ها')
    assert.equal(await page.locator('#tpl-rental option').first().textContent(), 'بدون قالب (قالب ۰)')
    await shot(page, 'templates.png')
    await view('به‌روزرسانی')
    await page.waitForSelector('.uv__version')
    await shot(page, 'updates.png')
  })

  it('in the desktop window reads and saves the client settings through the App service', async () => {
    const desk = await browser.context.newPage()
    desk.errors = []
    desk.on('pageerror', (e) => desk.errors.push(e.message))
    await desk.route('**/web-config', (route) => route.fulfill({ status: 404, body: '' }))
    await desk.addInitScript(installBridge, { serverUrl: server.base })
    // This version's changelog counts as seen, so no window covers the tab.
    await desk.addInitScript(() => localStorage.setItem('dravo_seen_version', '3.8.6'))
    await desk.setViewportSize({ width: 1920, height: 1080 })
    await desk.goto(`${server.base}/?tab=7`)
    await loginOk(desk, 'admin', ADMIN_PASSWORD)
    await desk.waitForSelector('.settings-tab')
    await desk.waitForFunction(() => !document.querySelector('.st__loading'))
    assert.equal(await desk.inputValue('#server-url'), server.base)
    assert.equal(await desk.inputValue('.cs__input'), 'کرج')
    assert.equal((await desk.textContent('.cs__hint')).trim(), 'نمای اولیه نقشه: کرج')
    await desk.check('[data-field="show-archived"]')
    await desk.click('.cs__clear')
    assert.equal(await desk.locator('.cs__hint').count(), 0)
    await desk.click('.st__save')
    await desk.waitForSelector('.st__line:has-text("Settings saved successfully")')
    const saved = await desk.evaluate(() => window.__saved)
    assert.equal(saved.length, 1)
    assert.deepEqual(
      { ...saved[0] },
      { server_url: server.base, language: 'fa', theme: 'light', default_city: '', default_city_lat: 0, default_city_lng: 0, default_zoom: 11, is_server: true, show_archived_on_map: true },
    )
    assert.equal((await server.api('GET', '/api/settings', undefined, token)).json.show_archived_on_map, true)
    await desk.evaluate(() => (window.__refuseSave = true))
    await desk.click('.st__save')
    await desk.waitForSelector('.st__line:has-text("Failed to save settings")')
    await desk.click('.settings-tab [role="tab"]:has-text("به‌روزرسانی")')
    await desk.waitForSelector('.uv__latest:has-text("برنامه به‌روز است ✅")')
    assert.equal(await desk.locator('.uv__changelog').count(), 1)
    await settle(desk)
    await desk.screenshot({ path: path.join(out, 'desktop-updates.png') })
    assert.deepEqual(desk.errors, [])
    await desk.close()
  })

  it('runs a cloud sync and reports its counts', async () => {
    await view('ابر')
    await page.waitForSelector('.cv__status')
    await page.click('.cv__reload')
    await page.waitForFunction(() => document.querySelector('.cv__state').textContent.startsWith('وضعیت: متصل'))
    assert.equal((await page.textContent('.cv__state')).trim(), 'وضعیت: متصل · اعتبار: 40')
    cloud.state.requests.length = 0
    await page.click('.cv__sync')
    await page.waitForSelector('.cv__line')
    assert.match(await page.textContent('.cv__line'), /^همگام‌سازی انجام شد: \d+ ملک \(جدید: \d+، بروزرسانی: \d+، حذف‌شده: \d+\)$/)
    assert.ok(cloud.state.requests.some((r) => r.path.includes('sync') && r.auth === 'Bearer office-cloud-token'))
    await settle(page)
    await shot(page, 'cloud.png')
  })

  it('website: a full sync stores the newly typed key first and reports the counts; a wrong key fails the test', async () => {
    await view('وب‌سایت')
    await page.waitForSelector('.website-view')
    await page.check('[data-field="web-enabled"]')
    await page.fill('#web-url', site.url)
    await page.fill('#web-key', 'wrong-key')
    await page.click('.wv__save')
    await page.waitForSelector('.wv__line:has-text("تنظیمات وب‌سایت ذخیره شد")')
    assert.equal(await page.inputValue('#web-key'), '')
    await page.click('.wv__test')
    await page.waitForSelector('.wv__line:has-text("اتصال ناموفق: ")')
    await page.fill('#web-key', site.state.key)
    site.state.keysSeen.length = 0
    await page.click('.wv__sync')
    await page.waitForSelector('.wv__line:has-text("همگام‌سازی انجام شد")')
    const line = (await page.textContent('.wv__line')).trim()
    assert.match(line, /^همگام‌سازی انجام شد: \d+ ملک \(جدید: \d+، بروزرسانی: \d+، بدون تغییر: \d+، تصویر: \d+(، حذف‌شده از سایت: \d+)?\)$/)
    assert.ok(site.state.keysSeen.length > 0 && site.state.keysSeen.every((k) => k === site.state.key))
    assert.equal(await page.inputValue('#web-key'), '')
    await page.click('.wv__test')
    await page.waitForSelector('.wv__line:has-text("اتصال موفق — افزونه نسخه 1.4.2 روی املاک نمونه")')
    await page.waitForSelector('.wv__status')
    assert.match(await page.textContent('.wv__status'), /وضعیت: فعال · اتصال: پیکربندی‌شده/)
    await settle(page)
    await shot(page, 'website.png')
    assert.deepEqual(page.errors, [])
  })
})
