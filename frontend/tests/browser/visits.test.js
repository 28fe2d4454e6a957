// Visits in Chromium against the real server holding the demonstration office: a visit planned from a
// matched listing, the week calendar, a clash refused, today's agenda at login, the outcome recorded, and
// the visit in the customer's history file.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { Server, launchBrowser, openPage, loginOk, ensureOutputDir, missingPrerequisite, serverSourcesPresent, ADMIN_PASSWORD } from './harness.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

let out
// The login toasts would cover the screen's top; they are dismissed before each picture.
const shot = async (page, name) => {
  await page.$$eval('.toast__close', (buttons) => buttons.forEach((b) => b.click()))
  await page.waitForTimeout(350)
  await page.screenshot({ path: path.join(out, name) })
}

describe('visits in Chromium', { skip }, () => {
  let server
  let browser
  let page
  let token
  let customer // a demonstration customer with matching listings
  let listing

  before(async () => {
    out = path.join(ensureOutputDir(), 'visits')
    fs.mkdirSync(out, { recursive: true })
    server = await Server.start({ demo: true })
    browser = await launchBrowser()
    token = await server.adminToken()
    const list = await server.api('GET', '/get_all_customers?page=1&page_size=50', undefined, token)
    for (const c of list.json.data) {
      const m = await server.api('GET', `/match_melk/${c.id}`, undefined, token)
      if (Array.isArray(m.json) && m.json.length) {
        customer = c
        listing = m.json[0]
        break
      }
    }
    assert.ok(customer, 'a demonstration customer with matches')
    page = await openPage(browser.context, server, { query: '?tab=3', width: 1600, height: 900 })
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.waitForSelector('.customers-tab tr[data-row]')
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
  })

  async function openMatches() {
    await page.fill('.cflt__search', customer.Phone1)
    const row = page.locator('.customers-tab tr[data-row]', { has: page.locator(`td:text-is("${customer.Phone1}")`) })
    await row.waitFor()
    await row.locator('button:has-text("تطابق")').click()
    await page.waitForSelector('.match-one .lc')
  }

  it('plans a visit from a matched listing and refuses a second one at the same time', async () => {
    await openMatches()
    const card = page.locator('.match-one .lc').first()
    await card.locator('button:has-text("ثبت بازدید")').click()
    await page.waitForSelector('.visit-form')
    assert.match(await page.textContent('.visit-form .vf__customer'), new RegExp(customer.First_name))
    await page.fill('.visit-form input[name="time"]', '10:00')
    await page.fill('.visit-form textarea[name="notes"]', 'کلید نزد سرایدار')
    await page.click('.visit-form .vf__save')
    await page.waitForSelector('.visit-form', { state: 'detached' })
    await page.waitForSelector('.mm__status--ok')

    // The same listing at the same hour is a clash: the form stays open with the server's words.
    await card.locator('button:has-text("ثبت بازدید")').click()
    await page.waitForSelector('.visit-form')
    await page.fill('.visit-form input[name="time"]', '10:15')
    await page.click('.visit-form .vf__save')
    await page.waitForSelector('.visit-form .vf__error')
    const refusal = await page.textContent('.visit-form .vf__error')
    assert.match(refusal, /تداخل زمانی/)
    await shot(page, 'clash-refused.png')
    await page.click('.visit-form button:has-text("انصراف")')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.match-one', { state: 'detached' })

    const stored = await server.api('GET', `/api/visits?customer_id=${customer.id}&page=1`, undefined, token)
    assert.equal(stored.json.total, 1, 'the refused visit wrote nothing')
    assert.equal(stored.json.data[0].lat, listing.Lat)
    assert.equal(stored.json.data[0].notes, 'کلید نزد سرایدار')
    assert.equal(stored.json.data[0].start.slice(11), '10:00:00')
  })

  it("shows today's visits at login", async () => {
    await page.evaluate(() => localStorage.clear())
    await page.reload()
    await page.waitForSelector('.login-card')
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.waitForSelector('.toast__text:has-text("امروز 1 بازدید دارید")')
    const lines = await page.$$eval('.toast__text', (els) => els.map((e) => e.textContent))
    assert.ok(lines.some((t) => t.startsWith('ساعت 10:00: بازدید')), lines.join(' | '))
  })

  it('shows the visit in the week calendar, right to left, and records its outcome', async () => {
    await page.click('nav.sidebar [data-tab="3"]')
    await page.click('.cs__visits')
    await page.waitForSelector('[data-testid="visits-week"] [data-visit-id]')
    // Saturday is the first column, on the right.
    const heads = await page.$$eval('.vw__day', (els) => els.map((e) => ({ name: e.querySelector('.vw__dayname').textContent, x: e.getBoundingClientRect().x })))
    assert.equal(heads[0].name, 'شنبه')
    assert.ok(heads[0].x > heads[6].x, 'Saturday right of Friday')
    const block = page.locator('[data-visit-id]').first()
    assert.match(await block.textContent(), new RegExp(customer.First_name))
    await page.waitForTimeout(300)
    await shot(page, 'week.png')

    await block.click()
    await page.waitForSelector('.visit-form select[name="outcome"]')
    await page.selectOption('.visit-form select[name="status"]', 'done')
    await page.selectOption('.visit-form select[name="outcome"]', 'offer')
    await page.click('.visit-form .vf__save')
    await page.waitForSelector('.visit-form', { state: 'detached' })
    await page.waitForSelector('.vw__visit--done')
    assert.match(await page.textContent('.vw__visit--done'), /انجام‌شده · پیشنهاد قیمت/)
    await shot(page, 'week-done.png')

    await page.click('.vv__modes button:has-text("فهرست")')
    await page.waitForSelector('.vl tr[data-row]')
    await shot(page, 'list.png')
  })

  it("lists the visit in the customer's history file", async () => {
    await page.click('.cs__switch button:has-text("مشتریان")')
    await page.fill('.cflt__search', customer.Phone1)
    const row = page.locator('.customers-tab tr[data-row]', { has: page.locator(`td:text-is("${customer.Phone1}")`) })
    await row.locator('button:has-text("پرونده")').click()
    await page.click('#tab-history-visits')
    await page.waitForSelector('.hv__card')
    assert.match(await page.textContent('.hv__card'), /پیشنهاد قیمت/)
    await shot(page, 'history.png')
    assert.deepEqual(page.errors, [])
  })
})
