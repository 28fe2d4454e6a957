// SMS tab in Chromium against the real server with the demonstration office and a stand-in SMS
// gateway: the account summary, settings that keep the stored key, texts saved and reset, event
// switches, manual and match sending and the log with its filters.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { Server, launchBrowser, openPage, loginOk, ensureOutputDir, missingPrerequisite, serverSourcesPresent, closeToasts, ADMIN_PASSWORD } from './harness.js'
import { startFakeSmsGateway } from './fakeSmsGateway.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

let out
const shot = async (page, name) => {
  await closeToasts(page)
  await page.screenshot({ path: path.join(out, name) })
}
const settle = (page) => page.waitForTimeout(300)
const fa = (n) => new Intl.NumberFormat('fa-IR').format(n)

describe('SMS tab in Chromium', { skip }, () => {
  let server
  let gateway
  let browser
  let page
  let token

  const view = async (label) => {
    await page.click(`.sms-tab [role="tab"]:has-text("${label}")`)
    await settle(page)
  }
  const toast = (text) => page.waitForSelector(`.toast:has-text("${text}")`)
  const confirm = async (button) => {
    await page.waitForSelector('.confirm-dialog')
    await page.click(`.confirm-dialog button:has-text("${button}")`)
  }

  before(async () => {
    out = path.join(ensureOutputDir(), 'sms')
    fs.mkdirSync(out, { recursive: true })
    gateway = await startFakeSmsGateway()
    server = await Server.start({ demo: true, env: { DRAVO_UPDATE_FEED: 'http://127.0.0.1:9/feed.json' } })
    token = await server.adminToken()
    const set = await server.api('PUT', '/api/sms/settings', { enabled: true, username: 'office', password: 'gw-secret', from: '50004001', base_url: gateway.base }, token)
    assert.equal(set.status, 200, set.text)
    browser = await launchBrowser()
    page = await openPage(browser.context, server, { query: '?tab=8', width: 1920, height: 1080 })
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.waitForSelector('.sms__summary')
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
    if (gateway) await gateway.close()
  })

  it('shows the account summary and keeps the stored key when the key field is left empty', async () => {
    assert.equal((await page.textContent('[data-summary="credit"] .sms__v')).trim(), fa(5230))
    assert.equal(await page.locator('[data-summary="credit"].is-low').count(), 0)
    assert.equal((await page.textContent('[data-summary="enabled"] .sms__v')).trim(), 'فعال')
    assert.equal((await page.textContent('[data-summary="configured"] .sms__v')).trim(), 'تکمیل')
    assert.equal(await page.inputValue('#sms-key'), '')
    assert.equal(await page.inputValue('#sms-user'), 'office')
    await page.click('.ss__numbers')
    await toast('2 شماره یافت شد')
    await page.click('.ss__chip:has-text("3000505")')
    assert.equal(await page.inputValue('#sms-from'), '3000505')
    await settle(page)
    await shot(page, 'settings.png')
    const bodies = []
    const listen = (r) => r.url().endsWith('/api/sms/settings') && r.method() === 'PUT' && bodies.push(JSON.parse(r.postData()))
    page.on('request', listen)
    await page.click('.ss__save')
    await toast('تنظیمات پیامک ذخیره شد')
    page.off('request', listen)
    assert.equal(bodies.length, 1)
    assert.deepEqual(bodies[0], { enabled: true, username: 'office', from: '3000505' })
    // The stored key still opens the gateway account.
    gateway.state.calls.length = 0
    const status = (await server.api('GET', '/api/sms/status', undefined, token)).json
    assert.equal(status.from, '3000505')
    assert.equal(status.connected, true)
    assert.ok(gateway.state.calls.every((c) => c.form.password === 'gw-secret'))
  })

  it('marks a low credit', async () => {
    gateway.state.credit = '50'
    await page.click('nav.sidebar [data-tab="9"]')
    await page.click('nav.sidebar [data-tab="8"]')
    await page.waitForSelector('[data-summary="credit"].is-low')
    gateway.state.credit = '5230'
  })

  it('saves a changed text and resets it to the default', async () => {
    await view('قالب‌ها')
    const card = page.locator('[data-event="customer_welcome"]')
    const original = await card.locator('textarea').inputValue()
    await card.locator('textarea').fill('سلام {{name}}، به {{office}} خوش آمدید.')
    await card.locator('.st__save').click()
    await toast('قالب ذخیره شد')
    const stored = (await server.api('GET', '/api/sms/templates', undefined, token)).json.find((x) => x.name === 'customer_welcome')
    assert.equal(stored.body, 'سلام {{name}}، به {{office}} خوش آمدید.')
    await settle(page)
    await shot(page, 'templates.png')
    await card.locator('.st__reset').click()
    await page.waitForSelector('.confirm-dialog:has-text("متن قالب «خوش‌آمدگویی مشتری جدید» به پیش‌فرض بازگردد؟")')
    await confirm('بازنشانی')
    await page.waitForFunction((t0) => document.querySelector('[data-event="customer_welcome"] textarea').value === t0, original)
    const reset = (await server.api('GET', '/api/sms/templates', undefined, token)).json.find((x) => x.name === 'customer_welcome')
    assert.equal(reset.body, original)
  })

  it('stores an event switch and puts a refused one back', async () => {
    const sw = page.locator('[data-event="contract_expiry"] input[role="switch"]')
    const before = await sw.isChecked()
    await sw.click()
    await toast('')
    await page.waitForTimeout(200)
    const stored = (await server.api('GET', '/api/sms/status', undefined, token)).json.triggers.contract_expiry
    assert.equal(stored, !before)
    await page.route('**/api/sms/settings', (route) => route.fulfill({ status: 400, json: { error: 'رد شد' } }))
    await sw.click()
    await toast('رد شد')
    await page.waitForFunction((v) => document.querySelector('[data-event="contract_expiry"] input[role="switch"]').checked === v, !before)
    await page.unroute('**/api/sms/settings')
  })

  it('sends to two typed numbers and both appear in the log; a partial failure warns and clears the numbers', async () => {
    await view('ارسال')
    await page.fill('#sms-text', 'پیام آزمایشی دفتر')
    assert.equal((await page.textContent('.ms__count')).trim(), `${'پیام آزمایشی دفتر'.length} کاراکتر`)
    await page.check('input[type="radio"][value="numbers"]')
    await page.fill('.ms__numbers', '09121234567،\n09121234567\n 09351234568 ,')
    gateway.state.calls.length = 0
    await page.click('.ms__send')
    await page.waitForSelector('.confirm-dialog:has-text("پیامک به 2 شماره ارسال شود؟")')
    await settle(page)
    await shot(page, 'send-confirm.png')
    await confirm('ارسال')
    await toast('پیامک به 2 گیرنده ارسال شد')
    assert.deepEqual(gateway.sends().map((c) => c.form.to).sort(), ['09121234567', '09351234568'])
    assert.equal(await page.inputValue('.ms__numbers'), '')
    assert.equal(await page.inputValue('#sms-text'), 'پیام آزمایشی دفتر')

    gateway.state.failFor.add('09120000002')
    await page.fill('.ms__numbers', '09120000001, 09120000002')
    await page.click('.ms__send')
    await confirm('ارسال')
    await toast('1 ارسال شد، 1 ناموفق')
    gateway.state.failFor.clear()

    await view('تاریخچه')
    await page.waitForSelector('.sms-log tr[data-row]')
    const rows = await page.locator('.sms-log tr[data-row]').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())))
    for (const n of ['09121234567', '09351234568']) {
      assert.ok(rows.some((r) => r[1].includes(n.slice(1)) && r[2] === 'ارسال دستی' && r[3] === 'ارسال شد'), `${n} in ${JSON.stringify(rows)}`)
    }
    await settle(page)
    await shot(page, 'log.png')
  })

  it('asks the log for the failed status only', async () => {
    const asked = []
    const listen = (r) => r.url().includes('/api/sms/log') && asked.push(new URL(r.url()).search)
    page.on('request', listen)
    await page.selectOption('.sl__status', 'failed')
    assert.equal(asked.length, 0)
    await page.click('.sl__reload')
    await page.waitForFunction(() => [...document.querySelectorAll('.sms-log tr[data-row]')].every((tr) => tr.dataset.status === 'failed'))
    page.off('request', listen)
    assert.equal(asked.length, 1)
    const params = new URLSearchParams(asked[0])
    assert.equal(params.get('status'), 'failed')
    assert.equal(params.has('trigger'), false)
    // The log pages on the server.
    assert.equal(params.get('page'), '1')
    assert.ok((await page.locator('.sms-log tr[data-row]').count()) >= 1)
    await page.selectOption('.sl__status', '')
  })

  it('sends a listing to the customers it matches', async () => {
    await view('ارسال')
    assert.ok(await page.locator('.mts__send').isDisabled())
    const options = await page.locator('.mts__pick option').count()
    assert.ok(options > 1, 'the demonstration office has available listings')
    // The picker searches on the server instead of holding every listing.
    const first = await page.locator('.mts__pick option').nth(1).textContent()
    const word = first.split(' — ')[0].trim().split(/\s+/).pop()
    const searched = async (text) => {
      const answered = page.waitForResponse((r) => r.url().includes('/get_all') && new URL(r.url()).searchParams.get('q') === (text || null))
      await page.fill('.mts__search', text)
      const body = await (await answered).json()
      const rows = (body && body.data) || []
      await page.waitForFunction((n) => document.querySelectorAll('.mts__pick option').length === n, rows.length + 1)
      return rows
    }
    const found = await searched(word)
    assert.ok(found.length >= 1 && found.length < options, `${word}: ${found.length} of ${options - 1}`)
    await page.locator('.match-send').scrollIntoViewIfNeeded()
    await shot(page, 'match-search.png')
    assert.deepEqual(await searched('نشانی‌ای-که-نیست'), [])
    await page.waitForSelector('.mts__none')
    await searched('')
    assert.equal(await page.locator('.mts__pick option').count(), options)
    await page.selectOption('.mts__pick', { index: 1 })
    await page.click('.mts__send')
    await page.waitForSelector('.confirm-dialog:has-text("ارسال تطبیقی")')
    await confirm('ارسال')
    await page.waitForSelector('.toast:has-text("مشتری تطبیق‌یافته پیامک ارسال شد")')
    assert.equal(await page.inputValue('.mts__pick'), '')
    assert.deepEqual(page.errors, [])
  })

  it('gives an agent who may only read the SMS tab disabled settings and no sending', async () => {
    await server.createAgent({ username: 'smsreader', password: 'smsreader-pass-1', firstName: 'خواننده', lastName: 'پیامک', permissions: ['tab:sms', 'sms:read'] })
    const reader = await openPage(browser.context, server, { query: '?tab=8', width: 1920, height: 1080 })
    await loginOk(reader, 'smsreader', 'smsreader-pass-1')
    await reader.waitForSelector('.sms__summary')
    assert.ok(await reader.locator('#sms-user').isDisabled())
    assert.ok(await reader.locator('.ss__save').isDisabled())
    assert.equal(await reader.locator('.ss__test').count(), 0)
    await reader.click('.sms-tab [role="tab"]:has-text("ارسال")')
    assert.ok(await reader.locator('.ms__send').isDisabled())
    // The server refuses the same action on its own.
    const readerToken = (await server.api('POST', '/login', { username: 'smsreader', password: 'smsreader-pass-1', database: 'main' })).json.token
    assert.equal((await server.api('PUT', '/api/sms/settings', { enabled: false }, readerToken)).status, 403)
    assert.equal((await server.api('POST', '/api/sms/send', { recipients: ['09120000000'], text: 'x' }, readerToken)).status, 403)
    assert.deepEqual(reader.errors, [])
    await reader.close()
  })
})
