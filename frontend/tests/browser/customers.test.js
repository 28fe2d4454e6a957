// Customers tab in Chromium against the real server holding the demonstration office.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { Server, launchBrowser, openPage, loginOk, currentTab, ensureOutputDir, missingPrerequisite, serverSourcesPresent, ADMIN_PASSWORD } from './harness.js'
import { capturePrints, printedPages, clearPrinted } from './printCapture.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

const fa = (n) => new Intl.NumberFormat('fa-IR').format(n)
const settle = (page) => page.waitForTimeout(400)
const pageInfo = (page) => page.$eval('.ct__pageinfo', (e) => e.textContent.trim())
const rowNames = (page) => page.$$eval('.customers-tab tr[data-row]', (rows) => rows.map((r) => [r.children[1].textContent.trim(), r.children[2].textContent.trim()]))

let out
const shot = (page, name) => page.screenshot({ path: path.join(out, name) })

// The row of the table whose phone cell holds this number.
const rowByPhone = (page, phone) => page.locator('.customers-tab tr[data-row]', { has: page.locator(`td:text-is("${phone}")`) })

describe('customers tab in Chromium', { skip }, () => {
  let server
  let browser
  let page
  let token
  const customerRequests = []

  before(async () => {
    out = path.join(ensureOutputDir(), 'customers')
    fs.mkdirSync(out, { recursive: true })
    server = await Server.start({ demo: true })
    browser = await launchBrowser()
    token = await server.adminToken()
    page = await openPage(browser.context, server, { query: '?tab=3', width: 1920, height: 1080 })
    page.on('request', (r) => {
      if (r.url().includes('/get_all_customers')) customerRequests.push(new URL(r.url()))
    })
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.waitForSelector('.customers-tab tr[data-row]')
    await capturePrints(page)
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
  })

  it('pages on the server, searches once typing stops, and filters at once', async () => {
    assert.equal(await pageInfo(page), `صفحه ${fa(1)} از ${fa(3)} · ${fa(110)} مشتری`)
    assert.equal((await rowNames(page)).length, 50)
    assert.ok(await page.isDisabled('.ct__pager button:has-text("قبلی")'))
    await settle(page)
    await shot(page, 'list.png')

    await page.click('.ct__pager button:has-text("بعدی")')
    await page.waitForFunction((t) => document.querySelector('.ct__pageinfo').textContent.includes(t), `صفحه ${fa(2)}`)
    assert.equal(await page.$eval('.customers-tab tr[data-row] td', (td) => td.textContent.trim()), fa(51))
    assert.equal(customerRequests.at(-1).searchParams.get('page'), '2')
    assert.equal(customerRequests.at(-1).searchParams.get('page_size'), '50')

    const before = customerRequests.length
    await page.type('.cflt__search', 'رحیمی', { delay: 40 })
    await page.waitForFunction(() => [...document.querySelectorAll('.customers-tab tr[data-row]')].every((r) => r.children[2].textContent.includes('رحیمی')))
    await page.waitForTimeout(350)
    const searches = customerRequests.slice(before)
    assert.equal(searches.length, 1, 'one request after the typing stopped')
    assert.equal(searches[0].searchParams.get('q'), 'رحیمی')
    assert.equal(searches[0].searchParams.get('page'), '1')

    await page.selectOption('.cflt select[aria-label="نوع معامله"]', 'sale')
    await page.waitForFunction(() => !document.querySelector('.ct__loading'))
    const filtered = customerRequests.at(-1).searchParams
    assert.equal(filtered.get('deal_type'), 'sale')
    assert.equal(filtered.get('q'), 'رحیمی')
    assert.equal(filtered.get('min_budget'), null, 'empty filters are not sent')

    await page.click('button:has-text("پاک کردن فیلترها")')
    await page.waitForFunction((t) => document.querySelector('.ct__pageinfo').textContent.includes(t), `${fa(110)} مشتری`)
    assert.deepEqual([...customerRequests.at(-1).searchParams.keys()].sort(), ['page', 'page_size'])
    assert.equal(await page.inputValue('.cflt__search'), '')
    assert.equal(await page.inputValue('.cflt select[aria-label="نوع معامله"]'), '')
  })

  it('creates a customer with F9, keeping the purchase budget across a deal-type switch', async () => {
    await page.keyboard.press('F9')
    await page.waitForSelector('.cf')
    assert.equal(await page.evaluate(() => document.activeElement.name), 'first', 'the first field has the focus')
    await page.fill('.cf input[name=first]', 'کاوه')
    await page.fill('.cf input[name=last]', 'آزمایشی')
    await page.fill('.cf input[name=phone1]', '09350000001')
    await page.fill('.cf input[name=desired_location]', 'یوسف آباد')
    await page.selectOption('.cf select[name=desired_type]', '1')
    await page.fill('[aria-label="حداقل بودجه (ریال)"]', '6000000000')
    await page.fill('[aria-label="حداکثر بودجه (ریال)"]', '17000000000')
    await page.fill('[aria-label="حداقل متراژ (م²)"]', '80')
    await page.fill('[aria-label="حداکثر متراژ (م²)"]', '120')

    await page.selectOption('.cf select[name=desired_deal_type]', 'rental')
    assert.equal(await page.$('[aria-label="حداقل بودجه (ریال)"]'), null)
    assert.ok(await page.$('[aria-label="حداقل پیش‌پرداخت (ریال)"]'))
    assert.ok(await page.$('[aria-label="حداکثر اجاره ماهانه (ریال)"]'))
    await settle(page)
    await shot(page, 'form-rental.png')
    await page.selectOption('.cf select[name=desired_deal_type]', 'sale')
    assert.equal(await page.inputValue('[aria-label="حداقل بودجه (ریال)"]'), fa(6000000000))
    await settle(page)
    await shot(page, 'form-sale.png')

    await page.click('.cf__save')
    await page.waitForSelector('.cf', { state: 'detached' })
    const row = rowByPhone(page, '09350000001')
    await row.waitFor()
    const cells = await row.locator('td').allTextContents()
    assert.equal(cells[1].trim(), 'کاوه')
    assert.equal(cells[5].trim(), `${fa(6000000000)} - ${fa(17000000000)}`)
    assert.equal(cells[7].trim(), 'آپارتمان')
    assert.equal(cells[8].trim(), 'فروش')
    assert.equal(cells[9].trim(), `${fa(80)} - ${fa(120)}`)
  })

  it("keeps the form open and shows the server's reason when a phone is already taken", async () => {
    await page.click('.ct__add')
    await page.waitForSelector('.cf')
    await page.fill('.cf input[name=first]', 'تکرار')
    await page.fill('.cf input[name=last]', 'شماره')
    await page.fill('.cf input[name=phone1]', '09350000001')
    const message = new Promise((resolve) => page.once('dialog', (d) => d.accept().then(() => resolve(d.message()))))
    await page.click('.cf__save')
    assert.equal(await message, 'خطا در ذخیره مشتری\nمشتری با این شماره تماس قبلاً ثبت شده است')
    assert.ok(await page.isVisible('.cf'), 'the form stays open')
    assert.equal(await page.inputValue('.cf input[name=first]'), 'تکرار')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.cf', { state: 'detached' })
  })

  it('matches one customer, prints the standard report and a template, and jumps to the map', async () => {
    // The office's default template was deleted: the picker falls back to the standard report.
    assert.equal((await server.api('PUT', '/api/settings', { default_match_report_template_id: 999 }, token)).status, 200)
    await rowByPhone(page, '09350000001').locator('button:has-text("تطابق")').click()
    await page.waitForSelector('.match-one .lc')
    assert.equal(await page.$eval('.match-one .modal__title', (e) => e.textContent.trim()), 'نتایج تطابق برای کاوه آزمایشی')
    assert.equal(await page.$eval('.match-one .mm__status', (e) => e.textContent.trim()), `${fa(3)} ملک مطابق با مشخصات مشتری یافت شد.`)
    assert.equal(await page.locator('.match-one .lc').count(), 3)
    assert.equal(await page.inputValue('.match-one .rtp__select'), '0')
    await settle(page)
    await shot(page, 'match-one.png')

    await page.click('.match-one .rtp__print')
    const [standard] = await printedPages(page, 1)
    assert.equal(standard.title, 'گزارش تطابق مشتری - کاوه آزمایشی')
    assert.match(standard.html, /<html lang="fa" dir="rtl">/)
    assert.ok(standard.text.includes('گزارش ملک‌های مطابق با مشتری'))
    assert.ok(standard.text.includes('نام: کاوه آزمایشی'))
    assert.ok(standard.text.includes(`${fa(3)} ملک مطابق یافت شد`))
    assert.ok(standard.text.includes(`بودجه: ${fa(6000000000)} - ${fa(17000000000)} تومان`))
    assert.equal((standard.html.match(/class="mr-card"/g) || []).length, 3)

    await clearPrinted(page)
    const templateValue = await page.$eval('.match-one .rtp__select', (s) => [...s.options].find((o) => o.value !== '0').value)
    await page.selectOption('.match-one .rtp__select', templateValue)
    await page.click('.match-one .rtp__print')
    const [filled] = await printedPages(page, 1)
    assert.equal(filled.title, 'گزارش تطابق مشتری - کاوه آزمایشی')
    assert.ok(!filled.html.includes('{{'), 'every token was filled')
    assert.ok(filled.text.includes('کاوه'))
    assert.equal((filled.html.match(/class="mr-card"/g) || []).length, 3)

    // A browser that refuses the window: nothing printed, nothing reported.
    await clearPrinted(page)
    await page.evaluate(() => (window.__refusePrintWindow = true))
    await page.click('.match-one .rtp__print')
    await page.waitForTimeout(200)
    assert.deepEqual(await page.evaluate(() => window.__printed), [])
    await page.evaluate(() => (window.__refusePrintWindow = false))

    await page.locator('.match-one .lc__map').first().click()
    await page.waitForSelector('.match-one', { state: 'detached' })
    assert.equal(await currentTab(page), 1)
    await page.click('nav.sidebar [data-tab="3"]')
    await page.waitForSelector('.customers-tab tr[data-row]')
  })

  it('matches every customer, opens a row, and prints only customers with matches', async () => {
    const answer = (await server.api('GET', '/match_all', undefined, token)).json
    await page.click('.ct__match-all')
    await page.waitForSelector('.match-all .ma__row')
    assert.equal(
      await page.$eval('.match-all .ma__summary', (e) => e.textContent.trim()),
      `${fa(answer.total_customers)} مشتری | ${fa(answer.customers_with_matches)} مشتری با تطابق | ${fa(answer.total_matches)} ملک مطابق`,
    )
    const first = page.locator('.match-all .ma__row').first()
    assert.equal((await first.locator('.ma__caret').textContent()).trim(), '▶')
    await first.locator('.ma__head').click()
    assert.equal((await first.locator('.ma__caret').textContent()).trim(), '▼')
    assert.equal(await first.locator('.lc').count(), answer.results[0].match_count)
    await settle(page)
    await shot(page, 'match-all.png')

    // One page of customers at a time, in the order of the whole answer; the totals stay those of everyone.
    const pages = Math.ceil(answer.results.length / 50)
    assert.ok(pages > 1, 'the office has more customers than one page')
    const names = (from, to) => answer.results.slice(from, to).map((r) => `${r.customer.First_name} ${r.customer.Last_name}`)
    const shownNames = () => page.$$eval('.match-all .ma__name', (els) => els.map((e) => e.textContent.trim()))
    assert.deepEqual(await shownNames(), names(0, 50))
    assert.equal(await page.$eval('.match-all .ma__pageinfo', (e) => e.textContent.trim()), `صفحه ${fa(1)} از ${fa(pages)}`)
    assert.ok(await page.isDisabled('.match-all .ma__pager button:has-text("قبلی")'))
    const pageAsked = page.waitForRequest((r) => r.url().includes('/match_all?page=2&page_size=50'))
    await page.click('.match-all .ma__pager button:has-text("بعدی")')
    await pageAsked
    await page.waitForFunction((t) => document.querySelector('.match-all .ma__pageinfo').textContent.includes(t), `صفحه ${fa(2)}`)
    assert.deepEqual(await shownNames(), names(50, 100))
    await page.click('.match-all .ma__pager button:has-text("بعدی")')
    await page.waitForFunction((t) => document.querySelector('.match-all .ma__pageinfo').textContent.includes(t), `صفحه ${fa(3)}`)
    assert.deepEqual(await shownNames(), names(100, 150))
    assert.ok(await page.isDisabled('.match-all .ma__pager button:has-text("بعدی")'))
    assert.equal(
      await page.$eval('.match-all .ma__summary', (e) => e.textContent.trim()),
      `${fa(answer.total_customers)} مشتری | ${fa(answer.customers_with_matches)} مشتری با تطابق | ${fa(answer.total_matches)} ملک مطابق`,
    )
    // Nothing of the window runs out of its box, right to left as the page.
    const clipped = await page.$eval('.match-all', (box) => {
      const frame = box.getBoundingClientRect()
      return [...box.querySelectorAll('.ma__summary, .ma__name, .ma__badge, .ma__pager button, .ma__pageinfo')]
        .filter((e) => {
          const r = e.getBoundingClientRect()
          return r.left < frame.left - 1 || r.right > frame.right + 1 || e.scrollWidth > e.clientWidth + 1
        })
        .map((e) => e.className)
    })
    assert.deepEqual(clipped, [])
    assert.equal(await page.$eval('.match-all .ma__row', (e) => getComputedStyle(e).direction), 'rtl')
    await page.locator('.match-all .ma__pager').scrollIntoViewIfNeeded()
    await settle(page)
    await shot(page, 'match-all-last-page.png')

    await clearPrinted(page)
    await page.click('.match-all .rtp__print')
    const [report] = await printedPages(page, 1)
    assert.equal(report.title, 'گزارش تطابق همگانی مشتریان')
    assert.ok(report.text.includes('گزارش تطابق همگانی تمام مشتریان'))
    const printedIds = [...report.html.matchAll(/<div class="mr-section__head"><b>([^<]*)<\/b>/g)].map((m) => m[1])
    const withMatches = answer.results.filter((r) => r.has_criteria && r.match_count > 0)
    assert.ok(withMatches.length < answer.results.length, 'the office has customers without matches')
    assert.deepEqual(printedIds, withMatches.map((r) => `${r.customer.First_name} ${r.customer.Last_name}`))
    await page.keyboard.press('Escape')
    await page.waitForSelector('.match-all', { state: 'detached' })
  })

  it('opens the history file of a customer with deals and prints it on one page', async () => {
    const history = (await server.api('GET', '/api/customers/49/history', undefined, token)).json
    const name = `${history.customer.First_name} ${history.customer.Last_name}`
    await page.fill('.cflt__search', history.customer.Phone1)
    const row = rowByPhone(page, history.customer.Phone1)
    await row.waitFor()
    await row.locator('button:has-text("پرونده")').click()
    await page.waitForSelector('.customer-history .ch__cards')
    assert.equal(await page.$eval('.ch__title', (e) => e.textContent.trim()), `پرونده مشتری: ${name}`)
    const tabs = await page.$$eval('.customer-history [role="tab"]', (t) => t.map((x) => x.textContent.trim()))
    assert.deepEqual(tabs, [
      'معاملات',
      `املاک (${fa(history.owned.length + history.acquired.length)})`,
      `فاکتور‌ها (${fa(history.invoices.length)})`,
      `قرارداد‌ها (${fa(history.contracts.length)})`,
      `رویداد‌ها (${fa(history.activity.length)})`,
      `پیامک‌ها (${fa(history.sms.length)})`,
      `بازدیدها (${fa(history.visits.length)})`,
    ])
    assert.ok(await page.$('.ch__card[data-card="outstanding"]'))
    assert.ok((await page.locator('.ch__deal').count()) >= 1)
    await settle(page)
    await shot(page, 'history-deals.png')
    await page.click('.customer-history [role="tab"]:has-text("فاکتور‌ها")')
    await page.waitForSelector('.customer-history .hr__card')
    await shot(page, 'history-invoices.png')

    await clearPrinted(page)
    await page.click('.ch__print')
    const [printed] = await printedPages(page, 1)
    assert.equal(printed.title, `پرونده مشتری - ${name}`)
    assert.ok(printed.text.includes(`پرونده مشتری: ${name}`))
    assert.ok(printed.text.includes('تاریخ چاپ:'))
    for (const label of ['خلاصه معاملات', 'کل فاکتور‌ها', 'فاکتور‌ها', 'قرارداد‌ها', 'املاک']) assert.ok(printed.text.includes(label), label)
    await page.keyboard.press('Escape')
    await page.waitForSelector('.customer-history', { state: 'detached' })

    // The customer made in this run has no deals yet.
    await page.fill('.cflt__search', '09350000001')
    await rowByPhone(page, '09350000001').locator('button:has-text("پرونده")').click()
    await page.waitForSelector('.customer-history .empty-state')
    assert.ok((await page.textContent('.customer-history')).includes('معامله‌ای ثبت نشده'))
    await page.click('.ch__close')
    await page.fill('.cflt__search', '')
  })

  it('deletes the only customer on the last page and shows the page before it', async () => {
    for (let i = 0; i < 40; i++) {
      const r = await server.api('POST', '/create_customer', { first: `انبوه${i}`, last: 'آزمون', phone1: `0936000${String(i).padStart(4, '0')}` }, token)
      assert.equal(r.status, 200, r.text)
    }
    // The search is cleared and the list refreshed at once: the search still waiting for its pause
    // must not throw the pager back to page 1 later.
    await page.fill('.cflt__search', 'انبوه')
    await page.fill('.cflt__search', '')
    await page.click('button:has-text("بروزرسانی")')
    await page.waitForFunction((t) => document.querySelector('.ct__pageinfo').textContent.includes(t), `${fa(151)} مشتری`)
    for (let p = 2; p <= 4; p++) {
      await page.click('.ct__pager button:has-text("بعدی")')
      await page.waitForFunction((t) => document.querySelector('.ct__pageinfo').textContent.startsWith(t), `صفحه ${fa(p)} از`)
    }
    await page.waitForTimeout(400)
    assert.equal(await pageInfo(page), `صفحه ${fa(4)} از ${fa(4)} · ${fa(151)} مشتری`)
    assert.equal((await rowNames(page)).length, 1)
    page.once('dialog', (d) => {
      assert.match(d.message(), /^آیا از حذف .+ مطمئن هستید؟$/)
      d.accept()
    })
    await page.click('.customers-tab tr[data-row] button:has-text("حذف")')
    await page.waitForFunction((t) => document.querySelector('.ct__pageinfo').textContent === t, `صفحه ${fa(3)} از ${fa(3)} · ${fa(150)} مشتری`)
    assert.equal((await rowNames(page)).length, 50)
  })

  it('offers no creating, editing or deleting in the archive', async () => {
    const archive = await openPage(browser.context, server, { query: '?tab=3', width: 1920, height: 1080 })
    await loginOk(archive, 'admin', ADMIN_PASSWORD, 'archive')
    await archive.waitForSelector('.customers-tab .ct__pageinfo')
    await archive.waitForFunction(() => !document.querySelector('.ct__loading'))
    assert.equal(await archive.$('.ct__add'), null)
    assert.equal(await archive.locator('.customers-tab button:has-text("ویرایش")').count(), 0)
    assert.equal(await archive.locator('.customers-tab button:has-text("حذف")').count(), 0)
    await archive.keyboard.press('F9')
    await archive.waitForTimeout(200)
    assert.equal(await archive.$('.cf'), null)
    assert.deepEqual(archive.errors, [])
    await archive.close()
  })

  it('gives a reader no add, edit or delete controls and no accounting in the history file', async () => {
    await server.createAgent({ username: 'reader', password: 'reader-pass-1', firstName: 'خواننده', lastName: 'مشتری', permissions: ['tab:customers', 'customer:read'] })
    const reader = await openPage(browser.context, server, { width: 1920, height: 1080 })
    await loginOk(reader, 'reader', 'reader-pass-1')
    await reader.waitForSelector('.customers-tab tr[data-row]')
    assert.equal(await reader.$('.ct__add'), null)
    assert.equal(await reader.locator('.customers-tab button:has-text("ویرایش")').count(), 0)
    assert.equal(await reader.locator('.customers-tab button:has-text("حذف")').count(), 0)
    assert.ok((await reader.locator('.customers-tab button:has-text("تطابق")').count()) > 0)
    await reader.keyboard.press('F9')
    await reader.dblclick('.customers-tab tr[data-row] td:nth-child(2)')
    await reader.waitForTimeout(200)
    assert.equal(await reader.$('.cf'), null, 'neither F9 nor a double click opens the form')

    const history = (await server.api('GET', '/api/customers/49/history', undefined, token)).json
    await reader.fill('.cflt__search', history.customer.Phone1)
    const row = rowByPhone(reader, history.customer.Phone1)
    await row.waitFor()
    await row.locator('button:has-text("پرونده")').click()
    await reader.waitForSelector('.customer-history .ch__cards')
    const tabs = await reader.$$eval('.customer-history [role="tab"]', (t) => t.map((x) => x.textContent.trim()))
    assert.ok(!tabs.some((t) => t.startsWith('فاکتور‌ها')), tabs.join(','))
    assert.equal(await reader.$('.ch__card[data-card="total_invoiced"]'), null)
    await capturePrints(reader)
    await reader.click('.ch__print')
    const [printed] = await printedPages(reader, 1)
    assert.ok(!printed.text.includes('کل فاکتور‌ها'))
    assert.deepEqual(reader.errors, [])
    await reader.close()
    assert.deepEqual(page.errors, [])
  })
})
