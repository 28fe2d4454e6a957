// The files tab in Chromium against the real server holding the demonstration office.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { Server, launchBrowser, openPage, loginOk, ensureOutputDir, missingPrerequisite, serverSourcesPresent, waitForTiles, ADMIN_PASSWORD } from './harness.js'
import { startFakeCloud } from './fakeCloud.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

const settle = (page) => page.waitForTimeout(400)
const OUT = () => {
  const dir = path.join(ensureOutputDir(), 'files')
  fs.mkdirSync(dir, { recursive: true })
  return dir
}

// Browser alerts and confirmations are answered yes and remembered.
function watchDialogs(page) {
  const seen = []
  page.on('dialog', (d) => {
    seen.push(d.message())
    d.accept().catch(() => {})
  })
  return seen
}

function listRequests(page) {
  const seen = []
  page.on('request', (r) => {
    const u = new URL(r.url())
    if (u.pathname === '/get_all') seen.push(u.searchParams)
  })
  return seen
}

async function openFiles(page) {
  await page.click('nav.sidebar [data-tab="2"]')
  await page.waitForSelector('.files-table tr[data-row], .files-table .data-table__empty')
}

async function searchFor(page, text) {
  await page.fill('[data-filter="text"]', text)
  await page.waitForFunction((t) => {
    const rows = [...document.querySelectorAll('.files-table tr[data-row]')]
    return rows.length > 0 && rows.every((r) => r.textContent.includes(t))
  }, text)
}

// Number fields show their raw text once focused; a user selects it and types over it.
// Focusing puts the caret at the end one frame later, so the selection waits for that frame.
async function typeOver(page, selector, text) {
  await page.click(selector)
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
  await page.keyboard.press('Control+A')
  await page.keyboard.type(text)
  await page.keyboard.press('Tab')
}

const rowCount = (page) => page.$$eval('.files-table tr[data-row]', (r) => r.length)
const pagerText = (page) => page.$eval('[data-pager-text]', (e) => e.textContent.trim())

async function waitForAlert(seen, fragment) {
  for (let i = 0; i < 100; i++) {
    const hit = seen.find((m) => m.includes(fragment))
    if (hit) return hit
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`no alert containing "${fragment}"; saw: ${JSON.stringify(seen)}`)
}

describe('files tab in Chromium', { skip }, () => {
  let server
  let browser
  let token
  let types
  let agents

  const create = async (p) => {
    const r = await server.api('POST', '/create', { Type: types[0].Id, Metraj: '100', Dimension: '', Phone: '', Desc: '', DealType: 'sale', Status: 'available', ...p }, token)
    assert.equal(r.status, 200, r.text)
  }
  const findProperty = async (lat, lng) => (await server.api('GET', `/properties/get?lat=${lat}&lng=${lng}`, undefined, token)).json

  before(async () => {
    server = await Server.start({ demo: true })
    browser = await launchBrowser()
    token = await server.adminToken()
    types = (await server.api('GET', '/get_types', undefined, token)).json
    agents = (await server.api('GET', '/get_all_agents', undefined, token)).json
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
  })

  it('shows one server page of 50 listings, asks once per typing pause and switches to the archived listings', async () => {
    const page = await openPage(browser.context, server, { width: 1920, height: 1080 })
    const requests = listRequests(page)
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await openFiles(page)
    assert.equal(await rowCount(page), 50)
    assert.match(await pagerText(page), /^صفحه 1 از \d+ · \d+ ملک$/)
    assert.equal(requests.at(-1).get('page_size'), '50')
    assert.equal(requests.at(-1).get('status_mode'), 'active')
    await settle(page)
    await page.screenshot({ path: path.join(OUT(), 'table.png') })

    await page.click('[data-action="next"]')
    await page.waitForFunction(() => document.querySelector('[data-pager-text]').textContent.startsWith('صفحه 2'))
    const before = requests.length
    await page.type('[data-filter="text"]', 'خیابان بهار', { delay: 40 })
    await page.waitForTimeout(700)
    assert.equal(requests.length - before, 1, 'one request for the whole typed text')
    assert.equal(requests.at(-1).get('q'), 'خیابان بهار')
    assert.equal(requests.at(-1).get('page'), '1')
    const rows = await page.$$eval('.files-table tr[data-row]', (r) => r.map((x) => x.textContent))
    assert.ok(rows.length > 0 && rows.every((t) => t.includes('بهار')))

    await page.click('[data-action="clear-filters"]')
    await page.click('[data-action="archive-toggle"]')
    await page.waitForFunction(() => document.querySelector('[data-action="archive-toggle"]').textContent.includes('نمایش موارد فعال'))
    assert.equal(requests.at(-1).get('status_mode'), 'archived')
    assert.equal(requests.at(-1).get('q'), null)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('edits a listing; a rental is saved without a sale price and a Divar listing cannot be shared', async () => {
    await create({ Lat: 35.91, Lng: 51.11, Address: 'آزمون ویرایش یک', Price: 750000000 })
    await create({ Lat: 35.92, Lng: 51.12, Address: 'آزمون دیوار یک', Price: 1, DivarPostID: 'pill-1', ShareCloud: 0 })
    const page = await openPage(browser.context, server, { width: 1920, height: 1080 })
    const alerts = watchDialogs(page)
    let editBody = null
    page.on('request', (r) => new URL(r.url()).pathname === '/edit' && (editBody = JSON.parse(r.postData())))
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await openFiles(page)

    await searchFor(page, 'آزمون دیوار یک')
    const pill = await page.$('.files-table [data-pill="divar"]')
    assert.ok(pill, 'Divar pill')
    assert.match(await pill.getAttribute('title'), /^افزوده‌شده از آگهی دیوار — برای دیدن آگهی کلیک کنید$/)
    assert.match(await page.textContent('.files-table tr[data-row]'), /🔒 خصوصی/)
    await page.click('.files-table [data-action="edit"]')
    await page.waitForSelector('.property-edit')
    assert.equal(await page.isDisabled('[data-field="share-cloud"]'), true)
    assert.match(await page.textContent('[data-note="divar"]'), /در شبکه بین‌املاکی منتشر نمی‌شود/)
    await page.keyboard.press('Escape')
    await page.waitForSelector('.property-edit', { state: 'detached' })

    await searchFor(page, 'آزمون ویرایش یک')
    await page.dblclick('.files-table tr[data-row] td:nth-child(5)')
    await page.waitForSelector('.property-edit')
    await settle(page)
    await page.screenshot({ path: path.join(OUT(), 'edit-window.png') })
    // The window holds the keyboard: tab switching and the palette stay away, F9 reaches the owner picker.
    await page.keyboard.press('Alt+1')
    await page.keyboard.press('Control+k')
    await page.waitForTimeout(200)
    assert.equal(await page.$('.palette'), null)
    assert.ok(await page.$('nav.sidebar [data-tab="2"][aria-current="page"]'))
    await page.keyboard.press('F9')
    await page.waitForSelector('.cc-form')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.cc-form', { state: 'detached' })
    assert.ok(await page.$('.property-edit'), 'the edit window stays open under the closed creation window')
    await page.selectOption('[data-field="deal-type"]', 'rental')
    await typeOver(page, '[data-field="prepaid"]', '300000000')
    await typeOver(page, '[data-field="rent"]', '15000000')
    await page.fill('[data-field="address"]', 'آزمون ویرایش یک - اجاره‌ای')
    await page.keyboard.press('Control+s')
    await page.waitForSelector('.property-edit', { state: 'detached' })
    assert.equal(editBody.Price, 0)
    assert.equal(editBody.PrepaidPrice, 300000000)
    assert.equal(editBody.ShareCloud, 1)
    assert.equal(editBody.Metraj, '100')
    const stored = await findProperty(35.91, 51.11)
    assert.equal(stored.DealType, 'rental')
    assert.equal(stored.Price, 0)
    assert.equal(stored.Address, 'آزمون ویرایش یک - اجاره‌ای')
    await page.waitForFunction(() => document.querySelector('.files-table')?.textContent.includes('اجاره‌ای'))
    assert.deepEqual(alerts, [], 'no hand-over when the status did not change')
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('marks a listing sold and drafts its commission invoice, which the dashboard lists as a pending deal', async () => {
    const agent = agents[0]
    await create({ Lat: 35.93, Lng: 51.13, Address: 'آزمون فروش یک', Price: 4000000000, AgentID: agent.id })
    const page = await openPage(browser.context, server, { width: 1920, height: 1080 })
    const alerts = watchDialogs(page)
    let dealBody = null
    page.on('request', (r) => new URL(r.url()).pathname === '/api/deals/close' && (dealBody = JSON.parse(r.postData())))
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await openFiles(page)
    await searchFor(page, 'آزمون فروش یک')
    await page.click('.files-table [data-action="edit"]')
    await page.waitForSelector('.property-edit')
    await page.selectOption('[data-field="status"]', 'sold')
    await page.waitForSelector('[data-field="buyer"]')
    assert.match(await page.textContent('[data-field="buyer"]'), /خریدار/)
    await page.click('[data-action="save-property"]')
    await page.waitForSelector('[data-dialog="deal"]')
    assert.equal(await page.textContent('[data-field="deal-type"]'), 'فروش')
    assert.equal(await page.inputValue('[data-field="percent"]'), '۲٫۰۰')
    assert.match(await page.textContent('[data-field="total"]'), /جمع کل فاکتور: ۸۰٬۰۰۰٬۰۰۰ تومان/)
    assert.equal(await page.$$eval('[data-row="agent"]', (r) => r.length), 1)
    await settle(page)
    await page.screenshot({ path: path.join(OUT(), 'deal-dialog.png') })

    await typeOver(page, '[data-field="percent"]', '3')
    assert.match(await page.textContent('[data-field="total"]'), /۱۲۰٬۰۰۰٬۰۰۰/)
    await page.click('[data-action="deal-draft"]')
    await waitForAlert(alerts, 'پیش‌نویس فاکتور کمیسیون ذخیره شد')
    await page.waitForSelector('[data-dialog="deal"]', { state: 'detached' })
    assert.equal(dealBody.confirm, false)
    assert.equal(dealBody.deal_amount, 4000000000)
    assert.equal(dealBody.commission_amount, 120000000)
    assert.equal(dealBody.agent_id, agent.id)
    assert.deepEqual(dealBody.agents, [{ agent_id: agent.id, percentage: 100 }])

    const pending = (await server.api('GET', '/api/deals/pending', undefined, token)).json
    const mine = pending.find((d) => d.property_lat === 35.93 && d.property_lng === 51.13)
    assert.ok(mine, 'the draft is a pending deal')
    assert.equal((await findProperty(35.93, 51.13)).Status, 'sold')
    // The accounting dashboard lists it among the deals waiting for confirmation.
    await page.click('nav.sidebar [data-tab="5"]')
    await page.waitForSelector('[data-box="pending-deals"]')
    assert.match(await page.textContent('[data-box="pending-deals"]'), /آزمون فروش یک/)
    await page.click('nav.sidebar [data-tab="2"]')
    await page.waitForSelector('.files-table')

    // Saving it again as sold opens nothing.
    await page.click('[data-action="archive-toggle"]')
    await searchFor(page, 'آزمون فروش یک')
    await page.click('.files-table [data-action="edit"]')
    await page.waitForSelector('.property-edit')
    await page.click('[data-action="save-property"]')
    await page.waitForSelector('.property-edit', { state: 'detached' })
    await page.waitForTimeout(500)
    assert.equal(await page.$('[data-dialog="deal"]'), null)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('marks a listing rented, registers the rental period and then offers the commission invoice', async () => {
    await create({ Lat: 35.94, Lng: 51.14, Address: 'آزمون اجاره یک', DealType: 'rental', Price: 0, PrepaidPrice: 0, MonthlyRent: 20000000 })
    const page = await openPage(browser.context, server, { width: 1920, height: 1080 })
    const alerts = watchDialogs(page)
    let rentalBody = null
    page.on('request', (r) => new URL(r.url()).pathname === '/api/rental-contracts' && r.method() === 'POST' && (rentalBody = JSON.parse(r.postData())))
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await openFiles(page)
    await searchFor(page, 'آزمون اجاره یک')
    await page.click('.files-table [data-action="edit"]')
    await page.waitForSelector('.property-edit')
    await page.selectOption('[data-field="status"]', 'rented')
    assert.match(await page.textContent('[data-field="buyer"]'), /مستاجر/)
    await page.click('[data-action="save-property"]')
    await page.waitForSelector('[data-dialog="rental"]')
    const today = await page.evaluate(() => {
      const d = new Date()
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
    })
    assert.notEqual(await page.textContent('[data-field="end-date"]'), '—')
    await settle(page)
    await page.screenshot({ path: path.join(OUT(), 'rental-dialog.png') })

    await typeOver(page, '[data-field="duration"]', '0')
    await page.click('[data-action="register-rental"]')
    await waitForAlert(alerts, 'مدت اجاره باید بیشتر از صفر باشد')
    assert.equal(rentalBody, null)
    await typeOver(page, '[data-field="duration"]', '180')
    await page.click('[data-action="register-rental"]')
    await waitForAlert(alerts, 'مدت اجاره ثبت شد. پایان اجاره: ')
    assert.deepEqual(rentalBody, { property_lat: 35.94, property_lng: 51.14, template_id: 0, rent_start_date: today, rent_duration_days: 180, notification_days_before: 30 })
    await page.waitForSelector('[data-dialog="deal"]')
    assert.equal(await page.textContent('[data-field="deal-type"]'), 'اجاره')
    assert.match(await page.textContent('[data-field="total"]'), /۴۰۰٬۰۰۰ تومان/)
    await page.click('[data-dialog="deal"] .ff-actions button:first-child')
    await page.waitForSelector('[data-dialog="deal"]', { state: 'detached' })

    const rentals = (await server.api('GET', '/api/rental-contracts', undefined, token)).json
    const contract = (Array.isArray(rentals) ? rentals : rentals.data).find((c) => c.property_lat === 35.94 && c.property_lng === 51.14)
    assert.ok(contract, 'rental contract stored')
    assert.equal(contract.rent_duration_days, 180)
    // The contracts tab lists it among the rentals.
    await page.click('nav.sidebar [data-tab="4"]')
    await page.click('.kt__view:has-text("اجاره‌ها")')
    await page.waitForFunction(() => document.querySelector('.rentals-list')?.textContent.includes('آزمون اجاره یک'))
    assert.match(await page.textContent('.rentals-list'), /180 روز/)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('deleting the only row of the last page shows the page before it', async () => {
    for (let i = 0; i < 51; i++) await create({ Lat: 36 + i / 1000, Lng: 52, Address: `آزمون حذف ${i}`, Phone: '09990001234' })
    const page = await openPage(browser.context, server, { width: 1920, height: 1080 })
    const alerts = watchDialogs(page)
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await openFiles(page)
    await page.fill('[data-filter="phone"]', '0999000123')
    await page.waitForFunction(() => document.querySelector('[data-pager-text]').textContent === 'صفحه 1 از 2 · 51 ملک')
    await page.click('[data-action="next"]')
    await page.waitForFunction(() => document.querySelector('[data-pager-text]').textContent.startsWith('صفحه 2 از 2'))
    assert.equal(await rowCount(page), 1)
    await page.click('.files-table [data-action="delete"]')
    await page.waitForFunction(() => document.querySelectorAll('.files-table tr[data-row]').length === 50)
    assert.equal(await pagerText(page), 'صفحه 1 از 1 · 50 ملک')
    assert.deepEqual(alerts, ['این ملک حذف شود؟'])
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('leaves editing and deletion to those allowed, and offers no deletion on the archive', async () => {
    await server.createAgent({ username: 'viewer', password: 'viewer-pass-1', firstName: 'ناظر', lastName: 'فایل', permissions: ['tab:properties', 'property:read', 'type:read', 'agent:read', 'customer:read'] })
    const page = await openPage(browser.context, server)
    await loginOk(page, 'viewer', 'viewer-pass-1')
    await openFiles(page)
    assert.equal(await page.$('.files-table [data-action="edit"]'), null)
    assert.equal(await page.$('.files-table [data-action="delete"]'), null)
    assert.equal(await page.$('[data-action="types"]'), null)
    await page.dblclick('.files-table tr[data-row] td:nth-child(5)')
    await page.focus('.files-table tr[data-row]')
    await page.keyboard.press('Delete')
    await page.keyboard.press('F2')
    await page.waitForTimeout(400)
    assert.equal(await page.$('.property-edit'), null)
    // A click shows the read-only record instead.
    await page.click('.files-table tr[data-row] td:nth-child(5)')
    await page.waitForSelector('.modal .pv')
    assert.match(await page.textContent('.modal .pv'), /شبکه بین‌املاکی/)
    assert.deepEqual(page.errors, [])
    await page.close()

    const archive = await openPage(browser.context, server)
    await loginOk(archive, 'admin', ADMIN_PASSWORD, 'archive')
    await openFiles(archive)
    assert.equal(await archive.$('[data-action="delete"]'), null)
    await archive.close()
  })

  it('manages property types', async () => {
    const page = await openPage(browser.context, server)
    watchDialogs(page)
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await openFiles(page)
    await page.click('[data-action="types"]')
    await page.waitForSelector('[data-type-row]')
    const count = await page.$$eval('[data-type-row]', (r) => r.length)
    await page.fill('[data-field="new-name"]', 'سوله')
    await page.click('[data-action="type-add"]')
    await page.waitForFunction((n) => document.querySelectorAll('[data-type-row]').length === n + 1, count)
    await page.click('[data-type-row]:has-text("سوله")')
    await page.fill('[data-field="edit-name"]', 'سوله صنعتی')
    await page.click('[data-action="type-save"]')
    await page.waitForSelector('[data-type-row]:has-text("سوله صنعتی")')
    await page.click('[data-type-row]:has-text("سوله صنعتی")')
    await page.click('[data-action="type-delete"]')
    await page.waitForFunction((n) => document.querySelectorAll('[data-type-row]').length === n, count)
    const names = (await server.api('GET', '/get_types', undefined, token)).json.map((t) => t.Name)
    assert.ok(!names.some((n) => n.startsWith('سوله')))
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  describe('external sources', () => {
    let cloud
    before(async () => {
      cloud = await startFakeCloud()
      // The server relays the searches to the stand-in cloud service.
      const r = await server.api('PUT', '/api/settings', { cloud_url: cloud.base, cloud_token: 'test-cloud-token' }, token)
      assert.equal(r.status, 200, r.text)
    })
    after(async () => {
      if (cloud) await cloud.close()
    })

    it('searches the network and Divar, imports a Divar listing and draws all results on the map', async () => {
      const page = await openPage(browser.context, server, { width: 1920, height: 1080 })
      await loginOk(page, 'admin', ADMIN_PASSWORD)
      await openFiles(page)

      await page.click('[data-source-button="cloud"]')
      await page.waitForSelector('[data-source="cloud"] [data-state="intro"]')
      await page.selectOption('[data-source="cloud"] [data-filter="type"]', String(types[1].Id))
      await page.click('[data-source="cloud"] [data-action="search"]')
      await page.waitForSelector('[data-source="cloud"] .files-table tr[data-row]')
      // The balance shown is the last search's; whether the server calls the service online is its own.
      assert.match(await page.textContent('[data-source-header]'), /^متصل · اعتبار: 40 · نتایج: 2/)
      assert.match(await page.textContent('[data-source="cloud"] .files-table'), /املاک البرز \(02632000000\)/)
      assert.equal(await page.$('[data-source="cloud"] [data-pager="external"]'), null)
      // The server asked the service with the office's credential and the type by its name.
      const asked = cloud.state.requests.filter((r) => r.path === '/api/v1/search')
      assert.equal(asked.length, 1)
      assert.equal(asked[0].auth, 'Bearer test-cloud-token')
      assert.equal(new URLSearchParams(asked[0].query).get('type'), types[1].Name)

      await page.click('[data-source-button="divar"]')
      await page.waitForFunction(() => !document.querySelector('[data-source="divar"] [data-filter="city"]').disabled)
      await page.click('[data-source="divar"] [data-action="search"]')
      await page.waitForSelector('[data-source="divar"] .files-table tr[data-row]')
      const rows = await page.$$eval('[data-source="divar"] .files-table tr[data-row]', (r) => r.map((x) => x.textContent))
      assert.match(rows[0], /همین حالا/)
      assert.match(rows[0], /حدسی/)
      assert.match(rows[0], /…/)
      assert.match(rows[1], /1 ماه پیش/)
      assert.match(rows[1], /ودیعه: /)
      assert.match(rows[2], /1 سال پیش/)
      assert.match(rows[2], /توافقی/)
      assert.ok(await page.$('[data-source="divar"] [data-pager="external"]'), 'pager for 25 results')
      assert.match(await page.textContent('[data-source-header]'), /هر جستجوی دارای نتیجه ۱ اعتبار مصرف می‌کند/)
      const blocked = await page.$('[data-source="divar"] tr[data-row]:nth-child(3) [data-action="import"]')
      assert.equal(await blocked.isDisabled(), true)
      assert.equal(await page.$eval('[data-source="divar"] tr[data-row]:nth-child(3) .divar-import-wrap', (e) => e.title), 'این آگهی مختصات ندارد؛ ملک بدون مختصات قابل ثبت نیست')
      await settle(page)
      await page.screenshot({ path: path.join(OUT(), 'divar.png') })

      await page.click('[data-source="divar"] tr[data-row]:nth-child(2) [data-action="import"]')
      await page.waitForSelector('[data-dialog="divar-import"]')
      assert.equal(await page.isDisabled('[data-action="import-save"]'), true)
      assert.equal(await page.inputValue('[data-dialog="divar-import"] [data-field="address"]'), 'سعادت‌آباد')
      await page.selectOption('[data-dialog="divar-import"] [data-field="type"]', String(types[0].Id))
      await page.click('[data-action="import-save"]')
      await page.waitForSelector('[data-dialog="divar-import"]', { state: 'detached' })
      await page.waitForSelector('[data-source="divar"] tr[data-row]:nth-child(2) [data-state="imported"]')
      const imported = await findProperty(35.781, 51.372)
      assert.equal(imported.DivarPostID, 'dv-2')
      assert.equal(imported.ShareCloud, 0)
      assert.equal(imported.PrepaidPrice, 300000000)

      // Re-entering the source still knows the import.
      await page.click('[data-source-button="local"]')
      await page.click('[data-source-button="divar"]')
      await page.waitForSelector('[data-source="divar"] tr[data-row]:nth-child(2) [data-state="imported"]')

      assert.equal(await page.textContent('[data-source="divar"] [data-action="all-on-map"]'), 'همه روی نقشه (2)')
      // The map fits the two search areas and loads the houses there, the imported one among them.
      const importedOnMap = page.waitForResponse(async (r) => {
        if (new URL(r.url()).pathname !== '/api/markers') return false
        const list = await r.json().catch(() => [])
        return Array.isArray(list) && list.some((m) => m.lat === 35.781 && m.lng === 51.372)
      })
      await page.click('[data-source="divar"] [data-action="all-on-map"]')
      await page.waitForSelector('nav.sidebar [data-tab="1"][aria-current="page"]')
      await importedOnMap
      await waitForTiles(page)
      await page.screenshot({ path: path.join(OUT(), 'divar-on-map.png') })
      assert.deepEqual(page.errors, [])
      await page.close()
    })

    it('reports an exhausted balance with the balance and no rows', async () => {
      cloud.state.broke = true
      try {
        const page = await openPage(browser.context, server)
          await loginOk(page, 'admin', ADMIN_PASSWORD)
        await openFiles(page)
        await page.click('[data-source-button="divar"]')
        await page.click('[data-source="divar"] [data-action="search"]')
        await page.waitForSelector('[data-source="divar"] [data-state="error"]')
        assert.equal(await page.textContent('[data-source="divar"] [data-state="error"]'), 'اعتبار کافی نیست (موجودی: 0)')
        assert.equal(await page.$('[data-source="divar"] .files-table'), null)
        await page.close()
      } finally {
        cloud.state.broke = false
      }
    })
  })
})
