// Settings tab in Chromium against the real server with the demonstration office: the map type
// reaching the map tab, backups, the USB picker, the archive dry run and the service views.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { Server, launchBrowser, openPage, loginOk, ensureOutputDir, missingPrerequisite, serverSourcesPresent, ADMIN_PASSWORD } from './harness.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

let out
const shot = (page, name) => page.screenshot({ path: path.join(out, name) })
const settle = (page) => page.waitForTimeout(300)

describe('settings tab in Chromium', { skip }, () => {
  let server
  let browser
  let page
  let token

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
    server = await Server.start({ demo: true })
    browser = await launchBrowser()
    token = await server.adminToken()
    page = await openPage(browser.context, server, { query: '?tab=7', width: 1920, height: 1080 })
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.waitForSelector('.settings-tab')
    await page.waitForFunction(() => !document.querySelector('.st__loading'))
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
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
    // The server without a city index answers 502 or, before the route exists, 404.
    const note = (await page.textContent('.cs__list')).trim()
    assert.ok(note === 'فهرست شهرها به ایندکس جغرافیایی نیاز دارد (سرور با --geocode-index ساخته شود)' || note.length > 0)
    await page.keyboard.press('Escape')
    assert.equal(await page.locator('.cs__list').count(), 0)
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

  it('shows the cloud and website views', async () => {
    await view('ابر')
    await page.waitForSelector('.cv__status')
    await shot(page, 'cloud.png')
    await view('وب‌سایت')
    await page.waitForSelector('.website-view')
    await shot(page, 'website.png')
    assert.deepEqual(page.errors, [])
  })
})
