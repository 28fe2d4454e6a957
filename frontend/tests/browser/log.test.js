// Events tab in Chromium against the real server with the demonstration office: reverting a
// change from the activity log and the live server log.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { Server, launchBrowser, openPage, loginOk, ensureOutputDir, missingPrerequisite, serverSourcesPresent, ADMIN_PASSWORD } from './harness.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

const fa = (n) => new Intl.NumberFormat('fa-IR').format(n)
const settle = (page) => page.waitForTimeout(400)
let out
const shot = (page, name) => page.screenshot({ path: path.join(out, name) })
const firstRow = (page) => page.locator('.activity-view tr[data-row]').first()

describe('events tab in Chromium', { skip }, () => {
  let server
  let browser
  let page
  let token
  let customer

  const renameCustomer = (first) =>
    server.api('POST', `/update_customer/${customer.id}`, { first, last: customer.Last_name, phone1: customer.Phone1, desired_deal_type: customer.desired_deal_type }, token)
  const storedFirstName = async () => (await server.api('GET', `/customers/search?id=${customer.id}`, undefined, token)).json[0].First_name
  const openEvents = async () => {
    await page.click('nav.sidebar [data-tab="3"]')
    await page.click('nav.sidebar [data-tab="9"]')
    await page.waitForSelector('.activity-view tr[data-row]')
  }

  before(async () => {
    out = path.join(ensureOutputDir(), 'log')
    fs.mkdirSync(out, { recursive: true })
    server = await Server.start({ demo: true })
    browser = await launchBrowser()
    token = await server.adminToken()
    customer = (await server.api('GET', '/get_all_customers?page=1&page_size=1', undefined, token)).json.data[0]
    page = await openPage(browser.context, server, { query: '?tab=9', width: 1920, height: 1080 })
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.waitForSelector('.activity-view tr[data-row]')
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
  })

  it('pages the events on the server, newest first', async () => {
    const first = (await server.api('GET', '/activity_log?page=1&page_size=50', undefined, token)).json
    assert.equal(await page.textContent('.av__count'), `${fa(first.total)} مورد`)
    assert.equal(await page.textContent('.av__page'), `صفحه ${fa(1)} از ${fa(first.total_pages)}`)
    assert.equal(await page.locator('.activity-view tr[data-row]').count(), first.entries.length)
    await settle(page)
    await shot(page, 'events.png')
    await page.click('.av__pager button:has-text("بعدی")')
    await page.waitForFunction((t) => document.querySelector('.av__page').textContent === t, `صفحه ${fa(2)} از ${fa(first.total_pages)}`)
    const second = (await server.api('GET', '/activity_log?page=2&page_size=50', undefined, token)).json
    assert.equal((await firstRow(page).locator('td').nth(4).textContent()).trim(), second.entries[0].entity_id)
  })

  it('reverts a change after the confirmation and marks the entry', async () => {
    const original = customer.First_name
    assert.equal((await renameCustomer('نام‌تغییرکرده')).status, 200)
    await openEvents()
    const row = firstRow(page)
    assert.deepEqual((await row.locator('td').allTextContents()).slice(2, 5).map((t) => t.trim()), ['ویرایش', 'مشتری', String(customer.id)])
    await row.locator('button:has-text("بازگردانی")').click()
    await page.waitForSelector('.confirm-dialog')
    const dialog = await page.textContent('.confirm-dialog')
    assert.ok(dialog.includes('بازگردانی عملیات'))
    assert.ok(dialog.includes('آیا از بازگردانی این عملیات مطمئن هستید؟'))
    assert.ok(dialog.includes('مشتری — ویرایش'))
    await settle(page)
    await shot(page, 'revert-confirm.png')
    await page.click('.confirm-dialog button:has-text("بازگردانی")')
    await page.waitForSelector('.toast:has-text("عملیات با موفقیت بازگردانی شد")')
    assert.equal(await storedFirstName(), original)
    // The revert itself is now the newest entry; the reverted edit is marked below it.
    await page.waitForSelector('.activity-view .av__reverted')
    assert.equal((await firstRow(page).locator('td').nth(2).textContent()).trim(), 'بازگردانی')
    await settle(page)
    await shot(page, 'reverted.png')
  })

  it("shows the server's refusal for an entry reverted elsewhere and leaves the list as it was", async () => {
    assert.equal((await renameCustomer('دوباره')).status, 200)
    await openEvents()
    const entry = (await server.api('GET', '/activity_log?page=1&page_size=1', undefined, token)).json.entries[0]
    assert.equal((await server.api('POST', `/revert_activity/${entry.id}`, {}, token)).status, 200)
    const before = await page.locator('.activity-view tr[data-row]').allTextContents()
    await firstRow(page).locator('button:has-text("بازگردانی")').click()
    await page.click('.confirm-dialog button:has-text("بازگردانی")')
    await page.waitForSelector('.toast--error:has-text("این عملیات قبلاً بازگردانی شده است")')
    assert.deepEqual(await page.locator('.activity-view tr[data-row]').allTextContents(), before)
    assert.ok(await firstRow(page).locator('button:has-text("بازگردانی")').isVisible())
  })

  it('polls the server log every 2 seconds, pauses and resumes', async () => {
    const polls = []
    page.on('request', (r) => r.url().includes('/log?lines=500') && polls.push(Date.now()))
    await page.click('.lt__subtab:has-text("لاگ سرور")')
    await page.waitForSelector('.sl__line')
    assert.match(await page.textContent('.sl__count'), /^\d+ lines$/)
    // The second request follows about 2 s after the first (bounded wait for a loaded machine).
    for (let i = 0; i < 60 && polls.length < 2; i++) await page.waitForTimeout(100)
    assert.ok(polls.length >= 2, `polled ${polls.length} times`)
    assert.ok(polls[1] - polls[0] >= 1800, `polls ${polls[1] - polls[0]} ms apart`)
    await settle(page)
    await shot(page, 'server-log.png')

    await page.click('.sl__pause')
    assert.equal((await page.textContent('.sl__pause')).trim(), 'ادامه')
    const paused = polls.length
    await page.click('.sl__refresh')
    await page.waitForTimeout(2500)
    assert.equal(polls.length, paused, 'no request while paused')

    await page.click('.sl__clear')
    assert.equal(await page.locator('.sl__line').count(), 0)
    assert.equal(await page.textContent('.sl__count'), '0 lines')
    await page.click('.sl__pause')
    await page.waitForSelector('.sl__line')
    assert.equal((await page.textContent('.sl__pause')).trim(), 'توقف')

    const left = polls.length
    await page.click('.lt__subtab:has-text("رویداد‌ها")')
    await page.waitForTimeout(2500)
    assert.ok(polls.length <= left + 1, 'polling stops when the view is left')
  })

  it('offers no revert without the right to revert', async () => {
    await server.createAgent({ username: 'viewer', password: 'viewer-pass-1', firstName: 'بیننده', lastName: 'رویداد', permissions: ['tab:log', 'activity_log:read'] })
    const viewer = await openPage(browser.context, server, { width: 1920, height: 1080 })
    await loginOk(viewer, 'viewer', 'viewer-pass-1')
    await viewer.waitForSelector('.activity-view tr[data-row]')
    assert.equal(await viewer.locator('.activity-view button:has-text("بازگردانی")').count(), 0)
    await viewer.locator('.activity-view tr[data-row]').first().focus()
    await viewer.keyboard.press('Delete')
    await viewer.waitForTimeout(200)
    assert.equal(await viewer.$('.confirm-dialog'), null)
    assert.deepEqual(viewer.errors, [])
    await viewer.close()
    assert.deepEqual(page.errors, [])
  })
})
