// Restoring a backup from the settings tab in Chromium against the real server with the demonstration
// office: the confirmation names the backup's date, a deleted customer comes back, everyone is logged out.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import moment from 'moment-jalaali'
import { Server, launchBrowser, openPage, loginOk, ensureOutputDir, missingPrerequisite, serverSourcesPresent, ADMIN_PASSWORD } from './harness.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

let out
const shot = (page, name) => page.screenshot({ path: path.join(out, name) })
const settle = (page) => page.waitForTimeout(300)
// File names are shown with non-breaking hyphens.
const text = async (page, selector) => (await page.textContent(selector)).replace(/\u2011/g, '-')

describe('restoring a backup in Chromium', { skip }, () => {
  let server
  let browser
  let page
  let token
  let customer
  let backup

  const openBackups = async () => {
    await page.waitForSelector('.settings-tab')
    await page.waitForFunction(() => !document.querySelector('.st__loading'))
    await page.click('.settings-tab [role="tab"]:has-text("پشتیبان‌گیری")')
    await settle(page)
  }

  before(async () => {
    out = path.join(ensureOutputDir(), 'settings')
    fs.mkdirSync(out, { recursive: true })
    server = await Server.start({ demo: true })
    token = await server.adminToken()
    const made = await server.api('POST', '/create_customer', { first: 'ترانه', last: 'بازگشتی', phone1: '09127770001' }, token)
    assert.equal(made.status, 200, made.text)
    customer = made.json.id
    const b = await server.api('POST', '/api/backups', {}, token)
    assert.equal(b.status, 200, b.text)
    backup = (await server.api('GET', '/api/backups', undefined, token)).json.backups.find((x) => x.name === b.json.file)
    const gone = await server.api('DELETE', `/delete_customer/${customer}`, undefined, token)
    assert.equal(gone.status, 200, gone.text)
    browser = await launchBrowser()
    page = await openPage(browser.context, server, { query: '?tab=7', width: 1920, height: 1080 })
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await openBackups()
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
  })

  it('a refused drive copy says why and leaves the user logged in', async () => {
    // The test machine has no flash drive: the status comes from a stand-in answer, and so does the refusal.
    let sent = null
    await page.route('**/api/backups/usb', (route) =>
      route.fulfill({
        json: {
          drives: [{ path: '/media/usb1', label: 'KINGSTON', free_bytes: 1024 ** 3, total_bytes: 4 * 1024 ** 3, writable: true }],
          selected: '/media/usb1',
          present: true,
          last_sync: '',
          last_error: '',
          missing_count: 0,
          copies: [{ name: 'dravo-backup-20261201-090000.db', size: 204800, timestamp: '2026-12-01T09:00:00' }],
        },
      }),
    )
    await page.route('**/api/backups/restore', (route) => {
      sent = JSON.parse(route.request().postData())
      return route.fulfill({ status: 400, json: { error: 'فایل پشتیبان خراب است.' } })
    })
    await page.route('**/api/backups/usb/sync', (route) => route.fulfill({ json: { status: 'ok', copied: 0 } }))
    await page.click('.bv__usb-reload')
    await page.waitForSelector('.bv__copies tr[data-copy]')
    await page.click('.bv__restore-copy')
    await page.waitForSelector('.confirm__message')
    const message = await page.textContent('.confirm__message')
    assert.ok(message.includes('1405/09/10 09:00'), message)
    assert.ok(message.includes('(نسخهٔ روی فلش)'), message)
    await page.locator('.confirm__actions button').nth(1).click()
    await page.waitForSelector('.bv__restore-line:has-text("خطا در بازگردانی: فایل پشتیبان خراب است.")')
    assert.deepEqual(sent, { drive: '/media/usb1', name: 'dravo-backup-20261201-090000.db' })
    assert.equal(await page.locator('.app-layout').count(), 1)
    await page.unroute('**/api/backups/restore')
    await page.unroute('**/api/backups/usb')
    await page.unroute('**/api/backups/usb/sync')
  })

  it('confirms with the backup date, restores, logs everyone out and the customer is back', async () => {
    const row = page.locator('.bv__list tr[data-row]', { hasText: backup.name })
    // The list shows the office's calendar, not the wire form of the time.
    const when = await row.locator('.bv__when').textContent()
    assert.ok(when.startsWith(moment(backup.timestamp).format('jYYYY/jMM/jDD HH:mm')), when)
    await row.locator('.bv__restore').click()
    await page.waitForSelector('.confirm__message')
    const message = await page.textContent('.confirm__message')
    assert.ok(message.includes(moment(backup.timestamp).format('jYYYY/jMM/jDD HH:mm')), message)
    assert.ok(message.includes('همهٔ کاربران، از جمله شما، از سیستم خارج می‌شوند'), message)
    assert.ok((await text(page, '.confirm__details')).includes(backup.name))
    await settle(page)
    await shot(page, 'restore-confirm.png')
    await page.locator('.confirm__actions button').nth(1).click()

    await page.waitForSelector('.login-card')
    await page.waitForSelector('.toast:has-text("بازگردانی انجام شد")')
    const said = await text(page, '.toast:has-text("بازگردانی انجام شد")')
    assert.ok(said.includes(backup.name) && said.includes('dravo-before-restore-'), said)
    await settle(page)
    // The login card is on top, not under the map behind it.
    const onTop = await page.evaluate(() => {
      const r = document.querySelector('.login-card').getBoundingClientRect()
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + 20)
      return !!hit && !!hit.closest('.login-card')
    })
    assert.ok(onTop, 'the login card is covered')
    await shot(page, 'restore-done.png')
    assert.equal((await server.api('GET', '/me', undefined, token)).status, 401)

    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.click('nav.sidebar [data-tab="3"]')
    await page.waitForSelector('.customers-tab tr[data-row]')
    await page.type('.cflt__search', 'بازگشتی', { delay: 40 })
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll('.customers-tab tr[data-row]')]
      return rows.length === 1 && rows[0].textContent.includes('ترانه')
    })
    await settle(page)
    await shot(page, 'restore-customer-back.png')
    assert.deepEqual(page.errors, [])
  })
})
