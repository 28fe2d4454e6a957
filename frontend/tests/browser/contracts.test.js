// Contracts tab, rentals and the contract template manager in Chromium against the real server
// with the demonstration office.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { Server, launchBrowser, openPage, loginOk, ensureOutputDir, missingPrerequisite, serverSourcesPresent, ADMIN_PASSWORD } from './harness.js'
import { capturePrints, printedPages, clearPrinted } from './printCapture.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

const settle = (page) => page.waitForTimeout(400)
let out
const shot = (page, name) => page.screenshot({ path: path.join(out, name) })

// Answers the next browser dialogs in order (prompt answers, or true/false for confirmations);
// resolves with the messages once all were seen.
function answerDialogs(page, answers) {
  const messages = []
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      page.off('dialog', handler)
      reject(new Error(`expected ${answers.length} dialogs, saw ${JSON.stringify(messages)}`))
    }, 15000)
    const handler = async (d) => {
      messages.push(d.message())
      const a = answers[messages.length - 1]
      if (a === null || a === false) await d.dismiss()
      else if (d.type() === 'prompt') await d.accept(String(a))
      else await d.accept()
      if (messages.length >= answers.length) {
        clearTimeout(timer)
        page.off('dialog', handler)
        resolve(messages)
      }
    }
    page.on('dialog', handler)
  })
}

// A number field shows its value formatted and swaps in the raw text on focus; select and type
// after that swap instead of filling over it.
async function typeNumber(page, selector, text) {
  await page.click(selector)
  await page.waitForTimeout(50)
  await page.keyboard.press('Control+a')
  await page.keyboard.type(text)
}

const isoDay = (offset) => {
  const d = new Date()
  d.setDate(d.getDate() + offset)
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
}

describe('contracts tab in Chromium', { skip }, () => {
  let server
  let browser
  let page
  let token
  const contractWrites = []

  before(async () => {
    out = path.join(ensureOutputDir(), 'contracts')
    fs.mkdirSync(out, { recursive: true })
    server = await Server.start({ demo: true })
    browser = await launchBrowser()
    token = await server.adminToken()
    page = await openPage(browser.context, server, { query: '?tab=4', width: 1920, height: 1080 })
    page.on('request', (r) => {
      if (/\/(create_contract|update_contract\/\d+)$/.test(new URL(r.url()).pathname)) contractWrites.push({ method: r.method(), path: new URL(r.url()).pathname, body: r.postData() })
    })
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.waitForSelector('.contracts-tab tr[data-row]')
    await capturePrints(page)
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
  })

  it('lists contracts with their template names, searches them and prints a stored one', async () => {
    const first = (await server.api('GET', '/get_all_contracts?page=1&page_size=50', undefined, token)).json.data[0]
    const cells = (await page.locator('.contracts-tab tr[data-row]').first().locator('td').allTextContents()).map((t) => t.trim())
    assert.equal(cells[1], `قالب ${first.template_id}`)
    assert.equal(cells[2], first.property_address || '-')
    await settle(page)
    await shot(page, 'list.png')

    await page.fill('.kl__input', first.customer_name)
    const names = await page.$$eval('.contracts-tab tr[data-row]', (rows) => rows.map((r) => r.children[3].textContent.trim()))
    assert.ok(names.length >= 1 && names.every((n) => n === first.customer_name), names.join(','))
    await page.click('.kl__clear')

    await clearPrinted(page)
    await page.locator('.contracts-tab tr[data-row]').first().locator('button:has-text("پرینت")').click()
    const [printed] = await printedPages(page, 1)
    assert.ok(printed.html.includes(first.content.slice(0, 20)))
    assert.match(printed.html, /line-height: 2;/)
    assert.match(printed.html, /padding: 20mm;/)
  })

  it('generates a contract from a template and a listing, edits it with a table and prints it', async () => {
    await page.keyboard.press('F9')
    await page.waitForSelector('.contract-wizard')
    assert.ok(await page.isDisabled('.cw__next'))
    const template = (await server.api('GET', '/get_all_contract_templates', undefined, token)).json[0]
    await page.selectOption('.contract-wizard select', String(template.id))
    await page.click('.cw__next')
    assert.ok(await page.isDisabled('.cw__preview'))
    await page.type('.cw__search', 'یوسف آباد', { delay: 20 })
    await page.waitForSelector('.cw__result')
    const chosen = (await page.locator('.cw__result').first().textContent()).trim()
    await page.locator('.cw__result').first().click()
    assert.ok(await page.locator('.cw__result').first().evaluate((e) => e.classList.contains('is-selected')))
    await settle(page)
    await shot(page, 'wizard-listing.png')
    await page.click('.cw__preview')
    await page.waitForSelector('.contract-wizard .rte__area')
    const preview = await page.textContent('.contract-wizard .rte__area')
    assert.ok(!preview.includes('{{'), 'the server filled every token')
    assert.ok(preview.includes(chosen.split(' - ')[0]), 'the chosen address is in the preview')
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains('rte__area')), 'the editor has the focus')

    // A cancelled or out-of-range prompt inserts no table (the template may hold tables of its own).
    const tables = () => page.locator('.contract-wizard .rte__area table').count()
    const tablesBefore = await tables()
    let seen = answerDialogs(page, [null])
    await page.click('.contract-wizard .rte__btn--table')
    assert.deepEqual(await seen, ['تعداد سطرها:'])
    seen = answerDialogs(page, ['2', '21'])
    await page.click('.contract-wizard .rte__btn--table')
    assert.deepEqual(await seen, ['تعداد سطرها:', 'تعداد ستون‌ها:'])
    assert.equal(await tables(), tablesBefore)

    await page.click('.contract-wizard .rte__area')
    await page.keyboard.press('Control+End')
    await page.keyboard.type('بند الحاقی آزمایشی')
    seen = answerDialogs(page, ['2', '3'])
    await page.click('.contract-wizard .rte__btn--table')
    await seen
    assert.equal(await tables(), tablesBefore + 1)
    const inserted = page.locator('.contract-wizard .rte__area table').last()
    assert.equal(await inserted.locator('tr').count(), 2)
    assert.equal(await inserted.locator('td').count(), 6)
    await settle(page)
    await shot(page, 'wizard-editor.png')

    await clearPrinted(page)
    contractWrites.length = 0
    await page.click('.cw__save')
    await page.waitForSelector('.contract-wizard', { state: 'detached' })
    const [printed] = await printedPages(page, 1)
    assert.ok(printed.text.includes('بند الحاقی آزمایشی'))
    assert.ok(printed.html.includes('<table'))
    assert.deepEqual(contractWrites.map((w) => w.method), ['POST', 'PUT'])
    const created = (await server.api('GET', '/get_all_contracts?page=1&page_size=1', undefined, token)).json.data[0]
    assert.equal(JSON.parse(contractWrites[1].body).content.includes('بند الحاقی آزمایشی'), true)
    assert.ok(created.content.includes('بند الحاقی آزمایشی'))
    assert.ok(created.content.includes('<table'))
    assert.equal(created.template_id, template.id)

    // The wizard starts again from step 1 after a save.
    await page.click('.kt__new')
    await page.waitForSelector('.contract-wizard')
    assert.equal(await page.inputValue('.contract-wizard select'), '0')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.contract-wizard', { state: 'detached' })
  })

  it('sends no text change when the preview is saved untouched, and keeps the choices when merely closed', async () => {
    await page.click('.kt__new')
    await page.waitForSelector('.contract-wizard')
    const template = (await server.api('GET', '/get_all_contract_templates', undefined, token)).json[0]
    await page.selectOption('.contract-wizard select', String(template.id))
    await page.click('.cw__next')
    await page.type('.cw__search', 'نارمک', { delay: 20 })
    await page.waitForSelector('.cw__result')
    await page.locator('.cw__result').first().click()
    await page.click('.contract-wizard .modal__close')
    await page.waitForSelector('.contract-wizard', { state: 'detached' })
    await page.click('.kt__new')
    await page.waitForSelector('.cw__preview')
    assert.ok(!(await page.isDisabled('.cw__preview')), 'the listing is still chosen')
    await page.click('.cw__preview')
    await page.waitForSelector('.contract-wizard .rte__area')
    contractWrites.length = 0
    await clearPrinted(page)
    await page.click('.cw__save')
    await page.waitForSelector('.contract-wizard', { state: 'detached' })
    await printedPages(page, 1)
    assert.deepEqual(contractWrites.map((w) => w.method), ['POST'])
  })

  it('opens a stored contract, cancels an edit, then saves a changed text', async () => {
    const row = page.locator('.contracts-tab tr[data-row]').first()
    await row.locator('button:has-text("مشاهده")').click()
    await page.waitForSelector('.contract-document .cd__content')
    assert.equal(await page.textContent('.contract-document .modal__title'), 'مشاهده قرارداد')
    const original = await page.textContent('.cd__content')
    await page.click('.cd__edit')
    assert.equal(await page.textContent('.contract-document .modal__title'), 'ویرایش قرارداد')
    await page.click('.contract-document .rte__area')
    await page.keyboard.press('Control+End')
    await page.keyboard.type(' متن لغوشده')
    await page.click('.cd__cancel')
    assert.equal(await page.textContent('.cd__content'), original)

    await page.click('.cd__edit')
    await page.click('.contract-document .rte__area')
    await page.keyboard.press('Control+End')
    await page.keyboard.type(' اصلاحیه نهایی')
    await page.click('.contract-document .rte__btn--bold')
    await page.click('.cd__save')
    await page.waitForSelector('.contract-document .cd__content')
    assert.ok((await page.textContent('.cd__content')).includes('اصلاحیه نهایی'))
    await settle(page)
    await shot(page, 'document.png')
    const stored = (await server.api('GET', '/get_all_contracts?page=1&page_size=1', undefined, token)).json.data[0]
    assert.ok(stored.content.includes('اصلاحیه نهایی'))
    await page.click('.contract-document .modal__close')
  })

  it('shows remaining days with warning styles and edits a rental period', async () => {
    const rentals = (await server.api('GET', '/api/rental-contracts?page=1&page_size=100', undefined, token)).json.data
    assert.ok(rentals.length >= 3)
    // The server counts whole days from now to the end date's midnight: an end 4 days ahead has
    // 3 whole days left. Ended yesterday, 3 days left, 4 days left.
    const plan = [
      [rentals[0], isoDay(-366), 'منقضی شده', 'overdue'],
      [rentals[1], isoDay(-361), '3 روز مانده', 'danger'],
      [rentals[2], isoDay(-360), '4 روز مانده', 'plain'],
    ]
    for (const [r, start] of plan) {
      const res = await server.api('PUT', `/api/rental-contracts/${r.id}`, { rent_start_date: start, rent_duration_days: 365, notification_days_before: 30 }, token)
      assert.equal(res.status, 200, res.text)
    }
    await page.click('.kt__view:has-text("اجاره‌ها")')
    await page.waitForSelector('.rentals-list tr[data-row]')
    for (const [r, , text, tone] of plan) {
      const row = page.locator('.rentals-list tr[data-row]', { has: page.locator(`td:text-is("${r.property_address}")`) }).first()
      const cell = row.locator(`.rl__days`)
      assert.equal((await cell.textContent()).trim(), text)
      assert.ok(await cell.evaluate((e, t) => e.classList.contains(`rl__days--${t}`), tone), `${text} is ${tone}`)
    }
    const soon = page.locator('.rentals-list tr[data-row]', { has: page.locator(`td:text-is("${plan[1][0].property_address}")`) }).first()
    assert.equal((await soon.locator('.rl__badge').textContent()).trim(), 'به زودی پایان میابد')
    await settle(page)
    await shot(page, 'rentals.png')

    await soon.dblclick()
    await page.waitForSelector('.rental-period')
    assert.equal(await page.inputValue('[aria-label="مدت اجاره (روز)"]'), new Intl.NumberFormat('fa-IR').format(365))
    await typeNumber(page, '[aria-label="مدت اجاره (روز)"]', '0')
    const refused = answerDialogs(page, [true])
    await page.click('.rp__save')
    assert.deepEqual(await refused, ['مدت اجاره باید بیشتر از صفر باشد'])
    await typeNumber(page, '[aria-label="مدت اجاره (روز)"]', '375')
    await page.keyboard.press('Tab')
    const expectedEnd = await page.evaluate(
      ([start]) => {
        const d = new Date(`${start}T00:00:00Z`)
        d.setUTCDate(d.getUTCDate() + 375)
        return d.toISOString().slice(0, 10)
      },
      [plan[1][1]],
    )
    await settle(page)
    await shot(page, 'period-editor.png')
    await page.click('.rp__save')
    await page.waitForSelector('.rental-period', { state: 'detached' })
    const stored = (await server.api('GET', '/api/rental-contracts?page=1&page_size=100', undefined, token)).json.data.find((r) => r.id === plan[1][0].id)
    assert.equal(stored.rent_duration_days, 375)
    assert.equal(stored.rent_end_date, expectedEnd)
    await page.click('.kt__view:has-text("قرارداد‌ها")')
  })

  it('manages contract templates: creates one with a variable, then deletes it', async () => {
    await page.click('.kt__templates')
    await page.waitForSelector('.tm .tm__item')
    await page.click('.tm button:has-text("+ قالب جدید")')
    await page.fill('.tm__input[type=text]', 'قالب آزمایشی')
    await page.selectOption('.tm select.tm__input', 'rental')
    await page.click('.tm .rte__area')
    await page.keyboard.type('مستأجر: ')
    await page.selectOption('.tm .rte__vars', '{{buyer.first_name}}')
    await page.selectOption('.tm .rte__block', 'h2')
    assert.equal(await page.inputValue('.tm .rte__vars'), '', 'the menus return to their captions')
    assert.equal(await page.inputValue('.tm .rte__block'), '')
    await settle(page)
    await shot(page, 'template-manager.png')
    await page.click('.tm button:has-text("ذخیره قالب")')
    await page.waitForSelector('.tm .tm__item:has-text("قالب آزمایشی")')
    const saved = (await server.api('GET', '/get_templates?category=contract', undefined, token)).json.find((t) => t.name === 'قالب آزمایشی')
    assert.equal(saved.type, 'rental')
    assert.equal(saved.category, 'contract')
    assert.match(saved.body, /<h2>مستأجر: \{\{buyer\.first_name\}\}<\/h2>/)

    await page.click('.tm .tm__item:has-text("قالب آزمایشی")')
    const confirmed = answerDialogs(page, [true])
    await page.click('.tm button:has-text("حذف قالب")')
    assert.deepEqual(await confirmed, ['حذف این قالب؟'])
    await page.waitForSelector('.tm .tm__item:has-text("قالب آزمایشی")', { state: 'detached' })
    await page.click('.tm .modal__close')
    assert.deepEqual(page.errors, [])
  })

  it('gives a reader of contracts no create, edit or delete controls', async () => {
    await server.createAgent({ username: 'kreader', password: 'kreader-pass-1', firstName: 'خواننده', lastName: 'قرارداد', permissions: ['tab:contracts', 'contract:read'] })
    const reader = await openPage(browser.context, server, { width: 1920, height: 1080 })
    await loginOk(reader, 'kreader', 'kreader-pass-1')
    await reader.waitForSelector('.contracts-tab tr[data-row]')
    assert.equal(await reader.$('.kt__new'), null)
    assert.equal(await reader.locator('.contracts-tab button:has-text("حذف")').count(), 0)
    await reader.keyboard.press('F9')
    await reader.locator('.contracts-tab tr[data-row]').first().locator('button:has-text("مشاهده")').click()
    await reader.waitForSelector('.contract-document')
    assert.equal(await reader.$('.cd__edit'), null)
    assert.equal(await reader.$('.contract-wizard'), null)
    assert.deepEqual(reader.errors, [])
    await reader.close()
  })
})
