// The accounting tab in Chromium against the real server holding the demonstration office: money
// goes through the screens and the bank balances kept by the server move by exactly those amounts.
import { describe, it, before, after, afterEach } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import moment from 'moment-jalaali'
import { Server, launchBrowser, openPage, loginOk, ensureOutputDir, missingPrerequisite, serverSourcesPresent, ADMIN_PASSWORD } from './harness.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

const settle = (page, ms = 350) => page.waitForTimeout(ms)
const fa = (n) => String(n).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d])
const newest = (rows) => rows.reduce((a, b) => (b.id > a.id ? b : a))
const money = (n) => new Intl.NumberFormat('fa-IR', { maximumFractionDigits: 0 }).format(n)
const MODAL = '#app-overlay .modal'
const SAVE = `${MODAL} .acc-form__actions .acc-btn--primary`

describe('accounting tab', { skip }, () => {
  let server
  let browser
  let page
  let token
  let shots
  let bulkCategory

  const apiGet = async (p) => (await server.api('GET', p, undefined, token)).json
  const balances = async () => Object.fromEntries((await apiGet('/api/bank-accounts')).map((a) => [a.id, a.current_balance]))
  const shot = async (name, target = page) => {
    await settle(target)
    await target.screenshot({ path: path.join(shots, `${name}.png`) })
  }
  const notice = (text) => page.waitForSelector(`.acc-notice:has-text("${text}")`)
  const subTab = async (name) => {
    await page.click(`[data-subtab="${name}"]`)
    await settle(page, 250)
  }
  const row = (text) => page.locator('.acc-panel tr[data-row]', { hasText: text }).first()
  // Answers the next browser dialogs (confirm, prompt) in order; null dismisses.
  const answerDialogs = (answers) => {
    const seen = []
    const handler = async (d) => {
      seen.push(d.message())
      const a = answers.shift()
      if (a === null) await d.dismiss()
      else await d.accept(a === undefined ? undefined : String(a))
      if (answers.length === 0) page.off('dialog', handler)
    }
    page.on('dialog', handler)
    return seen
  }
  // Number fields switch to the raw text when focused; type as a user does, over a selection.
  async function typeNumber(target, value) {
    const field = typeof target === 'string' ? page.locator(target) : target
    await field.click()
    await field.evaluate((el) => new Promise((r) => requestAnimationFrame(() => r(el.select()))))
    await field.pressSequentially(String(value))
  }
  async function pickDate(trigger, date) {
    await page.click(trigger)
    const m = moment(date, 'YYYY-MM-DD')
    await page.selectOption('.date-picker__popup select[aria-label="سال"]', String(m.jYear()))
    await page.selectOption('.date-picker__popup select[aria-label="ماه"]', String(m.jMonth()))
    await page.click(`.date-picker__popup [data-date="${date}"]`)
  }

  before(async () => {
    server = await Server.start({ demo: true })
    browser = await launchBrowser()
    token = await server.adminToken()
    const cat = await server.api('POST', '/api/transaction-categories', { name: 'انبوه آزمون', type: 'income' }, token)
    bulkCategory = (await apiGet('/api/transaction-categories')).find((c) => c.name === 'انبوه آزمون').id
    assert.equal(cat.status, 200)
    // Days 1 to 25 of one month, 400 rows a day, on no bank account.
    const sql = `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
      INSERT INTO transactions (type, category_id, amount, description, transaction_date, bank_account_id, status)
      SELECT 'income', ${bulkCategory}, 1000 + i, 'ردیف انبوه ' || i, printf('2024-01-%02d', (i % 25) + 1), 0, 'confirmed' FROM n;`
    execFileSync('sqlite3', [path.join(server.dbDir, 'database.db'), sql])

    shots = path.join(ensureOutputDir(), 'accounting')
    fs.mkdirSync(shots, { recursive: true })
    page = await openPage(browser.context, server, { width: 1920, height: 1080 })
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.click('nav.sidebar [data-tab="5"]')
    await page.waitForSelector('.acc-card')
    await page.waitForSelector('[data-box="pending-deals"]')
  })

  // A failed step must not leave a window open over the next test.
  afterEach(async () => {
    for (let i = 0; i < 3 && page && (await page.$(MODAL)); i++) {
      await page.keyboard.press('Escape')
      await settle(page, 200)
    }
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
  })

  it('books a transaction on the chosen account and offers only that type’s categories and active accounts', async () => {
    await subTab('transactions')
    const before = await balances()
    await page.keyboard.press('F8')
    await page.waitForSelector('[data-form="transaction"]')
    const form = '[data-form="transaction"]'
    const options = async (name) =>
      page.$$eval(`${form} select[name="${name}"] option`, (os) => os.map((o) => o.textContent.trim()).filter(Boolean))
    assert.deepEqual((await options('category')).sort(), ['انبوه آزمون', 'دریافت فاکتور', 'کمیسیون اجاره', 'کمیسیون فروش'].sort())
    await page.selectOption(`${form} select[name="category"]`, { label: 'کمیسیون فروش' })
    await page.selectOption(`${form} select[name="type"]`, 'expense')
    assert.equal(await page.inputValue(`${form} select[name="category"]`), '', 'the income category is dropped')
    assert.deepEqual((await options('category')).sort(), ['اجاره دفتر', 'پرداخت کمیسیون', 'حقوق و دستمزد', 'قبوض و هزینه ها'].sort())
    const accounts = await options('bank_account')
    assert.equal(accounts[0], 'انتخاب حساب')
    assert.ok(accounts.some((a) => a.startsWith('حساب پس انداز ملی (')), accounts.join())

    await page.selectOption(`${form} select[name="category"]`, { label: 'اجاره دفتر' })
    await typeNumber(`${form} [aria-label="مبلغ"]`, '1234567')
    await page.fill(`${form} input[name="description"]`, 'اجاره آزمون')
    assert.equal(await page.isDisabled(SAVE), true, 'no account chosen yet')
    await page.selectOption(`${form} select[name="bank_account"]`, '2')
    await shot('transaction-form')
    await page.click(SAVE)
    await notice('تراکنش با موفقیت ذخیره شد')
    await page.waitForSelector('[data-form="transaction"]', { state: 'detached' })
    const after = await balances()
    assert.equal(after[2], before[2] - 1234567)
    assert.equal(after[1], before[1])
    await row('اجاره آزمون').waitFor()
    await shot('transactions')

    // Editing keeps the record and moves the balance by the difference only.
    await row('اجاره آزمون').dblclick()
    await page.waitForSelector('[data-form="transaction"]')
    assert.equal(await page.textContent(`${MODAL} .modal__title`), 'ویرایش تراکنش')
    await typeNumber(`${form} [aria-label="مبلغ"]`, '1000000')
    await page.click(SAVE)
    await notice('تراکنش با موفقیت ذخیره شد')
    await page.waitForSelector('[data-form="transaction"]', { state: 'detached' })
    assert.equal((await balances())[2], before[2] - 1000000)
    assert.deepEqual(page.errors, [])
  })

  it('pages and filters a month of 10,000 transactions on the server', async () => {
    const id = bulkCategory
    const asked = []
    const onRequest = (r) => r.url().includes('/api/transactions?') && asked.push(new URL(r.url()).searchParams)
    page.on('request', onRequest)
    await subTab('transactions')
    await page.selectOption('[data-filter="category"]', String(id))
    await page.waitForSelector(`.acc-pager__text:has-text("صفحه ۱ از ۲۰۰ · ۱۰۰۰۰ مورد")`)
    assert.equal(await page.locator('.acc-panel tr[data-row]').count(), 50)
    await page.click('.acc-pager button:has-text("بعدی")')
    await page.waitForSelector(`.acc-pager__text:has-text("صفحه ۲ از ۲۰۰")`)
    // From the 16th: 10 days of 400 rows; a filter change goes back to page 1.
    await pickDate('.acc-toolbar .date-picker:nth-of-type(1) .date-picker__trigger', '2024-01-16')
    await page.waitForSelector(`.acc-pager__text:has-text("صفحه ۱ از ۸۰ · ۴۰۰۰ مورد")`)
    await shot('transactions-filtered')
    page.off('request', onRequest)
    assert.ok(asked.length >= 3)
    for (const q of asked) assert.equal(q.get('page_size'), '50')
    const last = asked[asked.length - 1]
    assert.equal(last.get('category_id'), String(id))
    assert.equal(last.get('start'), '2024-01-16')
    assert.equal(last.get('page'), '1')
    assert.equal(last.has('type'), false)
    assert.equal(last.has('show_drafts'), false)

    // Back to the whole list for the following tests.
    await page.click('.acc-toolbar .date-picker:nth-of-type(1) .date-picker__clear')
    await page.selectOption('[data-filter="category"]', '')
    await page.waitForSelector('.acc-pager__text:has-text("صفحه ۱ از")')
  })

  it('bills an invoice with two items and takes a partial then a full payment, never above the remainder', async () => {
    await subTab('invoices')
    const before = await balances()
    await page.keyboard.press('F9')
    await page.waitForSelector('[data-form="invoice"]')
    // The customer picker takes the focus and opens its list; a click outside closes it.
    await page.click(`${MODAL} .modal__title`)
    await page.click('[data-action="add-item"]')
    await page.click('[data-action="add-item"]')
    const items = page.locator('[data-item]')
    await items.nth(0).locator('[aria-label="شرح"]').fill('مشاوره حقوقی')
    await typeNumber(items.nth(0).locator('[aria-label="تعداد"]'), '2')
    await typeNumber(items.nth(0).locator('[aria-label="قیمت واحد"]'), '1500')
    await items.nth(1).locator('[aria-label="شرح"]').fill('بازدید ملک')
    await typeNumber(items.nth(1).locator('[aria-label="قیمت واحد"]'), '700')
    await page.waitForSelector(`[data-total]:has-text("جمع کل: ${money(3700)}")`)
    await shot('invoice-form')
    await page.click(SAVE)
    await notice('فاکتور با موفقیت ذخیره شد')
    const inv = newest(await apiGet('/api/invoices?show_drafts=true'))
    assert.equal(inv.total_amount, 3700)
    assert.equal(inv.status, 'draft')
    const full = await apiGet(`/api/invoices/${inv.id}`)
    assert.deepEqual(
      full.items.map((i) => [i.description, i.quantity, i.unit_price]),
      [
        ['مشاوره حقوقی', 2, 1500],
        ['بازدید ملک', 1, 700],
      ],
    )

    // Drafts are listed under their own status only.
    const r = row(inv.invoice_number)
    await settle(page)
    assert.equal(await r.count(), 0)
    await page.selectOption('[data-filter="status"]', 'draft')
    await r.waitFor()
    assert.equal(await r.locator('button:has-text("پرداخت")').count(), 0, 'a draft takes no payment')
    await r.locator('select[aria-label="تغییر وضعیت"]').selectOption('issued')
    await notice('وضعیت فاکتور به‌روزرسانی شد')
    await r.waitFor({ state: 'detached' })
    await page.selectOption('[data-filter="status"]', '')
    await r.locator('button:has-text("پرداخت")').waitFor()

    await r.locator('button:has-text("پرداخت")').click()
    await page.waitForSelector('[data-form="payment"]')
    assert.equal(await page.textContent('[data-remaining]'), money(3700))
    await page.selectOption('[data-form="payment"] select[name="bank_account"]', '1')
    const amount = '[data-form="payment"] [aria-label="مبلغ پرداخت"]'
    await typeNumber(amount, '3701')
    assert.equal(await page.isDisabled(SAVE), true, 'one more than the remainder')
    await typeNumber(amount, '0')
    assert.equal(await page.isDisabled(SAVE), true)
    await typeNumber(amount, '1000')
    assert.equal(await page.isDisabled(SAVE), false)
    await shot('invoice-payment')
    await page.click(SAVE)
    await notice('پرداخت با موفقیت ثبت شد')
    await page.waitForSelector('[data-form="payment"]', { state: 'detached' })
    assert.equal((await balances())[1], before[1] + 1000)

    await r.locator('button:has-text("پرداخت")').click()
    await page.waitForSelector('[data-form="payment"]')
    assert.equal(await page.textContent('[data-remaining]'), money(2700))
    assert.equal(await page.inputValue(amount), money(2700), 'prefilled with the remainder')
    await page.selectOption('[data-form="payment"] select[name="bank_account"]', '1')
    await page.click(SAVE)
    await notice('پرداخت با موفقیت ثبت شد')
    assert.equal((await balances())[1], before[1] + 3700)
    const paid = await apiGet(`/api/invoices/${inv.id}`)
    assert.equal(paid.status, 'paid')
    assert.equal(paid.paid_amount, 3700)
    await r.locator('.acc-badge:has-text("پرداخت شده")').waitFor()
    assert.equal(await r.locator('button:has-text("پرداخت")').count(), 0, 'a paid invoice takes no payment')
    await shot('invoices')

    // The standard page prints the items and the remainder.
    const [popup] = await Promise.all([page.context().waitForEvent('page'), r.locator('button:has-text("چاپ")').click()])
    await popup.waitForLoadState()
    await popup.waitForSelector('table')
    const text = await popup.textContent('body')
    assert.ok(text.includes(inv.invoice_number) && text.includes('مشاوره حقوقی') && text.includes('بازدید ملک'), text)
    assert.ok(text.includes(`مانده حساب: ${money(0)}`), text)
    assert.equal(await popup.title(), `فاکتور ${inv.invoice_number}`)
    await shot('invoice-print-standard', popup)
    await popup.close()

    // The office's invoice template, filled with the same invoice.
    const template = (await apiGet('/get_templates?category=invoice'))[0]
    await page.selectOption('[data-filter="template"]', String(template.id))
    const [filled] = await Promise.all([page.context().waitForEvent('page'), r.locator('button:has-text("چاپ")').click()])
    await filled.waitForLoadState()
    await filled.waitForSelector('table')
    const filledText = await filled.textContent('body')
    assert.ok(filledText.includes(inv.invoice_number) && filledText.includes('آژانس املاک') && filledText.includes('بازدید ملک'), filledText)
    assert.ok(!filledText.includes('{{'), 'every token is filled')
    await shot('invoice-print-template', filled)
    await filled.close()
    await page.selectOption('[data-filter="template"]', '0')
  })

  it('approves a commission and pays the agent the commission less the office share', async () => {
    await subTab('commissions')
    const before = await balances()
    await page.keyboard.press('F7')
    const form = '[data-form="commission"]'
    await page.waitForSelector(form)
    // Agent 6 leaves 30 percent of each commission to the office.
    await page.selectOption(`${form} select[name="agent"]`, '6')
    await typeNumber(`${form} [aria-label="مبلغ معامله"]`, '50000000')
    await typeNumber(`${form} [aria-label="درصد کمیسیون"]`, '2')
    await page.locator(`${form} [aria-label="یادداشت"], ${form} input[name="notes"]`).first().fill('کمیسیون آزمون')
    assert.equal(await page.inputValue(`${form} [aria-label="مبلغ کمیسیون"]`), money(1000000))
    await page.click(SAVE)
    await notice('کمیسیون با موفقیت ذخیره شد')
    const c = newest(await apiGet('/api/commissions'))
    assert.equal(c.commission_amount, 1000000)
    assert.equal(c.agency_commission_amount, 300000)

    const r = row(money(50000000))
    await r.locator('button:has-text("تأیید")').click()
    await notice('وضعیت کمیسیون به‌روزرسانی شد')
    await r.locator('button:has-text("پرداخت")').click()
    await page.waitForSelector('[data-form="payout"]')
    assert.equal(await page.textContent('[data-form="payout"] [data-net]'), money(700000))
    assert.equal(await page.isDisabled(SAVE), true, 'the account is required')
    await page.selectOption('[data-form="payout"] select[name="bank_account"]', '2')
    await shot('commission-payout')
    await page.click(SAVE)
    await notice('کمیسیون با موفقیت پرداخت شد')
    assert.equal((await balances())[2], before[2] - 700000)
    await r.locator('.acc-badge:has-text("پرداخت شده")').waitFor()
    assert.equal(await r.locator('button:has-text("پرداخت")').count(), 0)
    assert.ok((await r.textContent()).includes(money(700000)))
    await shot('commissions')
  })

  it('creates a salary month from the filters and prompts, and pays its net from the default account', async () => {
    await subTab('salaries')
    await shot('salary-settings')
    // Over an open form the new-record keys still switch forms.
    await page.keyboard.press('F6')
    await page.waitForSelector('[data-form="salary-config"]')
    assert.equal(await page.textContent(`${MODAL} .modal__title`), 'تنظیمات حقوق جدید')
    await page.keyboard.press('F7')
    await page.waitForSelector('[data-form="commission"]')
    assert.equal(await page.$('[data-form="salary-config"]'), null)
    await page.keyboard.press('Escape')
    await page.waitForSelector('[data-form="commission"]', { state: 'detached' })
    await page.click('[data-salary-view="monthly"]')
    const year = moment().jYear()
    const month = moment().jMonth() + 1

    // A cancelled prompt sends nothing.
    let seen = answerDialogs([null])
    await page.click('[data-action="create-month"]')
    await notice('لطفاً سال، ماه و مشاور را انتخاب کنید')
    assert.deepEqual(seen, ['شناسه مشاور را وارد کنید:'])

    await page.selectOption('.acc-panel [data-filter="agent"]', '3')
    seen = answerDialogs([year, month])
    await page.click('[data-action="create-month"]')
    await notice('حقوق با موفقیت ایجاد شد')
    assert.deepEqual(seen, ['سال را وارد کنید:', 'ماه را وارد کنید:'])
    const created = (await apiGet(`/api/salaries?page=1&agent_id=3`)).data[0]
    assert.equal(created.year, year)
    assert.equal(created.month, month)

    const r = row('فاطمه نوری')
    await r.waitFor()
    await r.locator('button:has-text("ویرایش")').click()
    await page.waitForSelector('[data-form="salary-edit"]')
    await typeNumber('[data-form="salary-edit"] [aria-label="پاداش"]', '1000000')
    await page.click(SAVE)
    await notice('حقوق با موفقیت به‌روزرسانی شد')
    const edited = (await apiGet(`/api/salaries?page=1&agent_id=3`)).data[0]
    assert.equal(edited.net_payable, created.net_payable + 1000000)

    const before = await balances()
    seen = answerDialogs([true])
    await r.locator('button:has-text("پرداخت")').click()
    await notice('حقوق پرداخت شد')
    assert.deepEqual(seen, ['آیا از پرداخت این حقوق مطمئن هستید؟'])
    assert.equal((await balances())[1], before[1] - edited.net_payable)
    await r.locator('.acc-badge:has-text("پرداخت شده")').waitFor()
    assert.equal(await r.locator('button').count(), 0, 'a paid month has no actions')
    await r.dblclick()
    await settle(page)
    assert.equal(await page.$('[data-form="salary-edit"]'), null, 'a paid month opens nothing')
    await shot('salaries-monthly')

    await page.click('[data-salary-view="advances"]')
    await page.click('.acc-panel button:has-text("+ پیش‌پرداخت جدید")')
    await page.waitForSelector('[data-form="advance"]')
    assert.equal(await page.inputValue('[data-form="advance"] select[name="repay_month"]'), String(month))
    assert.equal(await page.inputValue('[data-form="advance"] select[name="repay_year"]'), String(year))
    await page.selectOption('[data-form="advance"] select[name="agent"]', '4')
    await typeNumber('[data-form="advance"] [aria-label="مبلغ"]', '2500000')
    await page.click(SAVE)
    await notice('پیش‌پرداخت با موفقیت ذخیره شد')
    const adv = row(money(2500000))
    await adv.locator('button:has-text("تأیید")').click()
    await notice('وضعیت پیش‌پرداخت به‌روزرسانی شد')
    await adv.locator('button:has-text("کسردن")').waitFor()
    await shot('salaries-advances')
  })

  it('confirms one pending deal with a recomputed commission and drops another', async () => {
    await subTab('dashboard')
    const deals = await apiGet('/api/deals/pending')
    const count = () => page.textContent('.acc-pending__title')
    assert.equal(await count(), `📋 معاملات در انتظار ثبت (${fa(deals.length)})`)
    const first = deals[0]
    await row(first.invoice_number).locator('button:has-text("بررسی")').click()
    await page.waitForSelector(`${MODAL} .modal__title:has-text("بررسی و تأیید معامله")`)
    await typeNumber(`${MODAL} [aria-label="مبلغ معامله"]`, '100000000')
    await typeNumber(`${MODAL} [aria-label="درصد کمیسیون"]`, '3')
    assert.equal(await page.inputValue(`${MODAL} [aria-label="مبلغ کمیسیون"]`), money(3000000))
    await shot('deal-review')
    await page.click(SAVE)
    await notice('معامله با موفقیت ثبت نهایی شد')
    const confirmed = await apiGet(`/api/invoices/${first.invoice_id}`)
    assert.equal(confirmed.status, 'issued')
    assert.equal(confirmed.total_amount, 3000000)

    const second = deals[1]
    const seen = answerDialogs([true])
    await row(second.invoice_number).locator('button:has-text("حذف")').click()
    await notice('پیش‌نویس معامله حذف شد')
    assert.deepEqual(seen, ['آیا از حذف این پیش‌نویس معامله مطمئن هستید؟'])
    await page.waitForFunction((t) => document.querySelector('.acc-pending__title').textContent === t, `📋 معاملات در انتظار ثبت (${fa(deals.length - 2)})`)
    assert.equal((await server.api('GET', `/api/invoices/${second.invoice_id}`, undefined, token)).status, 404)
    await shot('dashboard')
  })

  it('keeps bank accounts: creating, editing with is_active as 1 or 0, hiding inactive ones, listing an account’s transactions', async () => {
    await subTab('bankAccounts')
    await page.keyboard.press('F5')
    const form = '[data-form="bank-account"]'
    await page.waitForSelector(form)
    assert.equal(await page.inputValue(`${form} input[name="currency"]`), 'IRR')
    assert.equal(await page.isChecked(`${form} input[name="active"]`), true)
    await page.fill(`${form} input[name="name"]`, 'صندوق آزمون')
    await typeNumber(`${form} [aria-label="موجودی اولیه"]`, '5000000')
    await page.click(SAVE)
    await notice('حساب بانکی با موفقیت ذخیره شد')
    const r = row('صندوق آزمون')
    await r.waitFor()
    assert.ok((await r.textContent()).includes(money(5000000)))

    const bodies = []
    const onRequest = (req) => req.method() === 'PUT' && req.url().includes('/api/bank-accounts/') && bodies.push(JSON.parse(req.postData()))
    page.on('request', onRequest)
    await r.dblclick()
    await page.waitForSelector(form)
    await page.click(SAVE)
    await notice('حساب بانکی با موفقیت ذخیره شد')
    await r.dblclick()
    await page.waitForSelector(form)
    await page.uncheck(`${form} input[name="active"]`)
    await page.click(SAVE)
    await page.waitForSelector(form, { state: 'detached' })
    page.off('request', onRequest)
    assert.deepEqual(
      bodies.map((b) => b.is_active),
      [1, 0],
    )
    await page.waitForFunction(() => ![...document.querySelectorAll('.acc-panel tr[data-row]')].some((tr) => tr.textContent.includes('صندوق آزمون')))
    await page.check('[data-filter="inactive"]')
    await r.locator('.acc-badge:has-text("غیرفعال")').waitFor()
    await page.uncheck('[data-filter="inactive"]')

    await row('حساب پس انداز ملی').locator('button:has-text("تراکنش‌ها")').click()
    await page.waitForSelector('[data-form="account-transactions"] tr[data-row]')
    assert.equal(await page.textContent(`${MODAL} .modal__title`), 'تراکنش‌های حساب: حساب پس انداز ملی')
    const txt = await page.textContent('[data-form="account-transactions"]')
    assert.ok(txt.includes(`موجودی جاری: ${money((await balances())[2])}`))
    await shot('bank-account-transactions')
    await page.click(`${MODAL} .acc-form__actions button:has-text("بستن")`)
    await shot('bank-accounts')
  })

  it('manages categories and generates the profit-and-loss and commission reports', async () => {
    await subTab('categories')
    await page.click('.acc-panel button:has-text("+ دسته جدید")')
    await page.fill(`${MODAL} input[name="name"]`, 'هزینه آزمون')
    await page.selectOption(`${MODAL} select[name="type"]`, 'expense')
    await page.click(SAVE)
    await notice('دسته‌بندی با موفقیت ذخیره شد')
    await page.locator('[data-group="expense"] tr[data-row]', { hasText: 'هزینه آزمون' }).waitFor()
    await shot('categories')

    await subTab('reports')
    await page.click('[data-action="generate"]')
    await notice('گزارش سود و زیان تولید شد')
    const pnl = await apiGet('/api/reports/pnl')
    assert.equal((await page.textContent('[data-card="income"] strong')).trim(), money(pnl.total_income))
    assert.equal((await page.textContent('[data-card="net"] strong')).trim(), money(pnl.net_profit))
    await shot('reports-pnl')
    await page.selectOption('[data-filter="report"]', 'commission')
    assert.equal(await page.$('[data-card="income"]'), null, 'changing the report clears the result')
    await page.click('[data-action="generate"]')
    await notice('گزارش کمیسیون تولید شد')
    await page.waitForSelector('[data-report="commission"] tbody tr')
    await shot('reports-commission')
  })

  it('exports the chosen sheets with the transactions filters and downloads a workbook a reader opens', async () => {
    await subTab('transactions')
    await page.selectOption('[data-filter="type"]', 'expense')
    await page.selectOption('[data-filter="category"]', '5')
    await subTab('dashboard')
    await page.click('[data-action="export"]')
    await page.waitForSelector('[data-count]')
    assert.equal(await page.textContent('[data-count]'), '14 از 14 برگه')
    await page.click('[data-action="none"]')
    assert.equal(await page.textContent('[data-count]'), '0 از 14 برگه')
    assert.equal(await page.isDisabled(SAVE), true)
    await page.check('[data-sheet="transactions"] input')
    await page.check('[data-sheet="pnl"] input')
    await page.check('[data-sheet="bank_accounts"] input')
    assert.equal(await page.textContent('[data-count]'), '3 از 14 برگه')
    await shot('export-dialog')

    const [request, download] = await Promise.all([
      page.waitForRequest((r) => r.url().endsWith('/api/accounting/export')),
      page.waitForEvent('download'),
      page.click(SAVE),
    ])
    const body = JSON.parse(request.postData())
    assert.deepEqual(body.sections, ['transactions', 'pnl', 'bank_accounts'])
    assert.equal(body.apply_filters, true)
    assert.deepEqual(body.filters.transactions, { type: 'expense', category_id: '5', start: '', end: '', show_drafts: false })
    assert.match(download.suggestedFilename(), /\.xlsx$/)
    const file = path.join(shots, 'export.xlsx')
    await download.saveAs(file)
    await notice('فایل اکسل دانلود شد')
    await page.waitForSelector('[data-count]', { state: 'detached' })
    const sheets = JSON.parse(
      execFileSync('/usr/bin/python3', ['-c', 'import json,sys,openpyxl; print(json.dumps(openpyxl.load_workbook(sys.argv[1]).sheetnames))', file], { encoding: 'utf8' }),
    )
    assert.equal(sheets.length, 3, sheets.join())

    // The choice is remembered while the tab stays open.
    await page.click('[data-action="export"]')
    assert.equal(await page.textContent('[data-count]'), '3 از 14 برگه')
    await page.click(`${MODAL} .acc-form__actions button:has-text("انصراف")`)
    await subTab('transactions')
    await page.selectOption('[data-filter="type"]', '')
    await page.selectOption('[data-filter="category"]', '')
  })

  it('hands the export to the desktop shell, which saves it', async () => {
    const desk = await browser.context.newPage()
    await desk.setViewportSize({ width: 1920, height: 1080 })
    await desk.route('**/web-config', (route) => route.fulfill({ status: 404, body: '' }))
    await desk.addInitScript((serverUrl) => {
      const ids = { 2554697378: 'GetSettings', 1049863377: 'GetVersion', 2675659504: 'CheckForUpdates', 3879504447: 'SaveAccountingExport' }
      window.__saves = []
      window.__saveAnswers = ['/home/office/accounting.xlsx', '']
      localStorage.setItem('dravo_seen_version', '3.8.6')
      window.dravoBridge = {
        call(id, argsJson) {
          const name = ids[id]
          const args = JSON.parse(argsJson)
          const answers = {
            GetSettings: () => ({ server_url: serverUrl }),
            GetVersion: () => '3.8.6',
            CheckForUpdates: () => ({ current_version: '3.8.6', available: false }),
            SaveAccountingExport: () => (window.__saves.push(args[0]), window.__saveAnswers.shift()),
          }
          if (!answers[name]) return Promise.reject(`unknown method ${id}`)
          return Promise.resolve(JSON.stringify(answers[name]()))
        },
        on: () => () => {},
      }
    }, server.base)
    await desk.goto(`${server.base}/`)
    await desk.waitForSelector('.login-card')
    await loginOk(desk, 'admin', ADMIN_PASSWORD)
    await desk.click('nav.sidebar [data-tab="5"]')
    await desk.waitForSelector('.acc-card')
    await desk.click('[data-action="export"]')
    await desk.click(SAVE)
    await desk.waitForSelector('.acc-notice:has-text("فایل اکسل ذخیره شد")')
    await desk.waitForSelector('[data-count]', { state: 'detached' })
    const [saved] = await desk.evaluate(() => window.__saves)
    assert.equal(saved.server_url, server.base)
    assert.equal(saved.database, 'main')
    assert.match(saved.token, /^[0-9a-f]{64}$/)
    const payload = JSON.parse(saved.payload)
    assert.equal(payload.sections.length, 14)
    assert.deepEqual(Object.keys(payload.filters), ['transactions', 'invoices', 'commissions', 'salaries', 'reports'])

    // The user closed the save dialog: nothing is reported, the dialog closes.
    await desk.waitForSelector('.acc-notice', { state: 'detached' })
    await desk.click('[data-action="export"]')
    await desk.click(SAVE)
    await desk.waitForSelector('[data-count]', { state: 'detached' })
    await settle(desk)
    assert.equal(await desk.$('.acc-notice'), null)
    assert.equal(await desk.evaluate(() => window.__saves.length), 2)
    await desk.close()
  })

  it('shows a read-only user the lists without write controls', async () => {
    await server.createAgent({
      username: 'reader',
      password: 'reader-pass-1',
      firstName: 'رضا',
      lastName: 'خواننده',
      permissions: ['tab:accounting', 'accounting:read', 'bank_account:read', 'agent:read', 'contract:read'],
    })
    const p = await openPage(browser.context, server, { width: 1920, height: 1080 })
    await loginOk(p, 'reader', 'reader-pass-1')
    await p.click('nav.sidebar [data-tab="5"]')
    await p.waitForSelector('.acc-card')
    for (const label of ['+ تراکنش جدید (F8)', '+ فاکتور جدید (F9)']) assert.equal(await p.isDisabled(`button:has-text("${label}")`), true)
    await p.keyboard.press('F8')
    await settle(p)
    assert.equal(await p.$('[data-form="transaction"]'), null, 'the shortcut needs accounting:create')
    await p.click('[data-subtab="invoices"]')
    await p.waitForSelector('.acc-panel tr[data-row]')
    const first = p.locator('.acc-panel tr[data-row]').first()
    assert.equal(await first.locator('button:has-text("چاپ")').count(), 1)
    for (const label of ['ویرایش', 'حذف', 'پرداخت']) assert.equal(await first.locator(`button:has-text("${label}")`).count(), 0, label)
    assert.equal(await first.locator('select').count(), 0)
    assert.equal(await p.isEnabled('[data-action="export"]'), true)
    assert.deepEqual(p.errors, [])
    await p.close()
  })
})
