// Agents tab and the permission editor in Chromium against the real server with the demonstration office.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { Server, launchBrowser, openPage, loginOk, sidebarTabs, ensureOutputDir, missingPrerequisite, serverSourcesPresent, ADMIN_PASSWORD } from './harness.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

const settle = (page) => page.waitForTimeout(400)
let out
const shot = (page, name) => page.screenshot({ path: path.join(out, name) })
const rowByUser = (page, first, last) =>
  page.locator('.agents-tab tr[data-row]', { has: page.locator(`td:text-is("${first}")`) }).filter({ has: page.locator(`td:text-is("${last}")`) })

// Accepts the next browser dialog and resolves with its text.
const nextDialog = (page) => new Promise((resolve) => page.once('dialog', (d) => d.accept().then(() => resolve(d.message()))))

describe('agents tab in Chromium', { skip }, () => {
  let server
  let browser
  let page
  let token

  const agentRow = async (username) => {
    const list = (await server.api('GET', '/get_all_agents', undefined, token)).json
    return list.find((a) => a.username === username)
  }
  const loginStatus = async (username, password) => (await server.api('POST', '/login', { username, password, database: 'main' })).status

  before(async () => {
    out = path.join(ensureOutputDir(), 'agents')
    fs.mkdirSync(out, { recursive: true })
    server = await Server.start({ demo: true })
    browser = await launchBrowser()
    token = await server.adminToken()
    page = await openPage(browser.context, server, { query: '?tab=6', width: 1920, height: 1080 })
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.waitForSelector('.agents-tab tr[data-row]')
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
  })

  it('searches the role key, not its label', async () => {
    const all = (await server.api('GET', '/get_all_agents', undefined, token)).json
    assert.equal(await page.locator('.agents-tab tr[data-row]').count(), all.length)
    await settle(page)
    await shot(page, 'list.png')
    await page.fill('.at__input', 'agent')
    const agentsByRole = all.filter((a) => a.role === 'agent' || [a.first_name, a.last_name, a.username, a.phone, a.national_id, a.branch].some((v) => String(v || '').toLowerCase().includes('agent')))
    assert.equal(await page.locator('.agents-tab tr[data-row]').count(), agentsByRole.length)
    await page.fill('.at__input', 'مشاور')
    await page.waitForSelector('.agents-tab .empty-state')
    assert.ok((await page.textContent('.agents-tab .empty-state')).includes('مشاوری پیدا نشد'))
    await page.click('.at__clear')
    assert.equal(await page.locator('.agents-tab tr[data-row]').count(), all.length)
  })

  it('creates an agent with custom permissions who then logs in to exactly those tabs', async () => {
    await page.keyboard.press('F9')
    await page.waitForSelector('.agent-form')
    assert.equal(await page.evaluate(() => document.activeElement.name), 'first_name')
    assert.equal(await page.inputValue('.agent-form select[name=role]'), 'agent')
    assert.ok(await page.isChecked('.agent-form input[name=is_active]'))
    await page.fill('.agent-form input[name=first_name]', 'نیما')
    await page.fill('.agent-form input[name=last_name]', 'پارسا')
    await page.fill('.agent-form input[name=phone]', '09130000000')
    await page.selectOption('.agent-form select[name=role]', 'secretary')
    await page.fill('.agent-form input[name=username]', 'nima')
    await page.fill('.agent-form input[name=password]', 'nima-pass-1')
    await page.fill('[aria-label="سهم شرکت (%)"]', '12.5')
    await settle(page)
    await shot(page, 'form.png')
    await page.click('.agent-form .af__save')
    await page.waitForSelector('.agent-form', { state: 'detached' })
    const row = rowByUser(page, 'نیما', 'پارسا')
    await row.waitFor()
    assert.deepEqual((await row.locator('td').allTextContents()).slice(4, 7).map((t) => t.trim()), ['منشی', '-', 'فعال'])
    const stored = await agentRow('nima')
    assert.equal(stored.agency_share_percent, 12.5)

    await row.locator('button:has-text("دسترسی‌ها")').click()
    await page.waitForSelector('.permission-editor .pe__group')
    assert.equal(await page.$eval('.permission-editor .modal__title', (e) => e.textContent.trim()), 'مدیریت دسترسی‌ها: نیما پارسا')
    for (const box of await page.$$('.permission-editor input[type=checkbox]:checked')) await box.uncheck()
    for (const key of ['tab:customers', 'tab:contracts', 'customer:read', 'contract:read']) await page.check(`.permission-editor input[value="${key}"]`)
    await settle(page)
    await shot(page, 'permissions.png')
    await page.click('.permission-editor .pe__save')
    await page.waitForSelector('.permission-editor', { state: 'detached' })
    const perms = (await server.api('GET', `/agents/${stored.id}/permissions`, undefined, token)).json.permissions
    assert.deepEqual([...perms].sort(), ['contract:read', 'customer:read', 'tab:contracts', 'tab:customers'])

    const nima = await openPage(browser.context, server, { width: 1920, height: 1080 })
    await loginOk(nima, 'nima', 'nima-pass-1')
    assert.deepEqual(await sidebarTabs(nima), [3, 4])
    await nima.waitForSelector('.customers-tab tr[data-row]')
    assert.equal(await nima.$('.ct__add'), null)
    assert.deepEqual(nima.errors, [])
    await nima.close()
  })

  it('keeps the old password when an edit leaves the password empty', async () => {
    const row = rowByUser(page, 'نیما', 'پارسا')
    await row.locator('button:has-text("ویرایش")').click()
    await page.waitForSelector('.agent-form')
    assert.equal(await page.inputValue('.agent-form input[name=password]'), '')
    assert.equal(await page.getAttribute('.agent-form input[name=password]', 'placeholder'), 'برای عدم تغییر خالی بگذارید')
    await page.fill('.agent-form input[name=branch]', 'رفسنجان')
    await page.keyboard.press('Control+s')
    await page.waitForSelector('.agent-form', { state: 'detached' })
    assert.equal((await agentRow('nima')).branch, 'رفسنجان')
    assert.equal(await loginStatus('nima', 'nima-pass-1'), 200)
  })

  it('keeps a permission the editor does not offer through a save', async () => {
    const id = (await agentRow('nima')).id
    const set = await server.api('POST', `/agents/${id}/permissions`, { permissions: ['tab:customers', 'invoice_payment:create'] }, token)
    assert.equal(set.status, 200)
    await rowByUser(page, 'نیما', 'پارسا').locator('button:has-text("دسترسی‌ها")').click()
    await page.waitForSelector('.permission-editor .pe__group')
    assert.deepEqual(await page.$$eval('.permission-editor input:checked', (els) => els.map((e) => e.value)), ['tab:customers'])
    await page.check('.permission-editor input[value="tab:map"]')
    await page.click('.permission-editor .pe__save')
    await page.waitForSelector('.permission-editor', { state: 'detached' })
    const perms = (await server.api('GET', `/agents/${id}/permissions`, undefined, token)).json.permissions
    assert.deepEqual([...perms].sort(), ['invoice_payment:create', 'tab:customers', 'tab:map'])
  })

  it('refuses a user name that is taken, keeping the form open with the reason', async () => {
    await page.click('.at__add')
    await page.waitForSelector('.agent-form')
    await page.fill('.agent-form input[name=first_name]', 'تکراری')
    await page.fill('.agent-form input[name=last_name]', 'کاربر')
    await page.fill('.agent-form input[name=phone]', '0913')
    await page.fill('.agent-form input[name=username]', 'nima')
    await page.click('.agent-form .af__save')
    await page.waitForSelector('.agent-form .af__problem')
    assert.ok(await page.isVisible('.agent-form'))
    assert.equal((await page.textContent('.agent-form .af__problem')).trim().length > 0, true)
    // A new agent without a password is refused before anything is sent.
    assert.match(await page.textContent('.agent-form .af__problem'), /رمز عبور/)
    await page.fill('.agent-form input[name=password]', 'x-pass-1')
    await page.click('.agent-form .af__save')
    // The message is gone while the save is under way; the server's reason then takes its place.
    await page.waitForFunction(() => {
      const p = document.querySelector('.agent-form .af__problem')
      return p && !/رمز عبور/.test(p.textContent)
    })
    assert.match(await page.textContent('.agent-form .af__problem'), /username|نام کاربری|UNIQUE/i)
    assert.equal(await page.textContent('.agents-tab .at__error'), 'خطا در ذخیره اطلاعات مشاور')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.agent-form', { state: 'detached' })
  })

  it('deletes an agent after the confirmation', async () => {
    // The failed save above left its message in place of the table; a reload clears it.
    await page.click('nav.sidebar [data-tab="3"]')
    await page.click('nav.sidebar [data-tab="6"]')
    const row = rowByUser(page, 'نیما', 'پارسا')
    await row.waitFor()
    const message = nextDialog(page)
    await row.locator('button:has-text("حذف")').click()
    assert.equal(await message, 'آیا از حذف مشاور "نیما پارسا" مطمئن هستید؟')
    await row.waitFor({ state: 'detached' })
    assert.equal(await agentRow('nima'), undefined)
    assert.deepEqual(page.errors, [])
  })
})
