// Browser suite: the built web UI served by the real backend server, driven in Chromium.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import {
  Server,
  launchBrowser,
  openPage,
  login,
  loginOk,
  sidebarTabs,
  currentTab,
  contextLabel,
  ensureOutputDir,
  missingPrerequisite,
  serverSourcesPresent,
  ADMIN_PASSWORD,
} from './harness.js'

const missing = missingPrerequisite()
// Before the server exists in the tree there is nothing to run against; once it does, a missing
// binary is a failure, not a skip.
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

// Lets fade-in transitions finish so screenshots show the settled state.
const settle = (page) => page.waitForTimeout(400)

const AGENT = { username: 'sara', password: 'sara-pass-1', firstName: 'سارا', lastName: 'رضایی' }
const AGENT_PERMISSIONS = ['tab:map', 'tab:customers', 'tab:sms', 'tab:support', 'customer:read']

describe('web UI frame in Chromium', { skip }, () => {
  let server
  let browser

  before(async () => {
    server = await Server.start()
    browser = await launchBrowser()
    await server.createAgent({ ...AGENT, permissions: AGENT_PERMISSIONS })
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
  })

  it('serves one page with one script, one stylesheet and the fonts, scaled to a 1366 × 768 window', async () => {
    const page = await openPage(browser.context, server)
    const doc = await page.evaluate(async () => {
      await document.fonts.ready
      const canvas = document.getElementById('app-canvas').getBoundingClientRect()
      return {
        lang: document.documentElement.lang,
        dir: document.documentElement.dir,
        title: document.title,
        scripts: [...document.querySelectorAll('script')].map((s) => [s.type, new URL(s.src).pathname]),
        styles: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => new URL(l.href).pathname),
        zoom: getComputedStyle(document.documentElement).getPropertyValue('--ui-zoom').trim(),
        canvas: [canvas.left, canvas.top, canvas.width, canvas.height],
        vazir: document.fonts.check('16px Vazirmatn') && document.fonts.check('bold 16px Vazirmatn'),
        tree: [...document.getElementById('app-canvas').children].map((c) => c.id),
        background: getComputedStyle(document.documentElement).backgroundColor,
      }
    })
    assert.equal(doc.lang, 'fa')
    assert.equal(doc.dir, 'rtl')
    assert.equal(doc.title, 'ولکارم — مدیریت املاک')
    assert.equal(doc.scripts.length, 1)
    assert.equal(doc.scripts[0][0], 'module')
    assert.match(doc.scripts[0][1], /^\/assets\/index-[\w-]+\.js$/)
    assert.equal(doc.styles.length, 1)
    assert.match(doc.styles[0], /^\/assets\/.+\.css$/)
    assert.deepEqual(doc.tree, ['app', 'app-overlay'])
    assert.ok(Math.abs(Number(doc.zoom) - 768 / 1080) < 1e-9, `zoom ${doc.zoom}`)
    const [left, top, width, height] = doc.canvas
    assert.ok(Math.abs(width - 1920 * (768 / 1080)) < 0.5 && Math.abs(height - 768) < 0.5, `canvas ${doc.canvas}`)
    assert.ok(Math.abs(left - (1366 - width) / 2) < 0.5 && Math.abs(top) < 0.5, `canvas ${doc.canvas}`)
    assert.ok(doc.vazir, 'Vazirmatn regular and bold are loaded')
    assert.equal(doc.background, 'rgb(27, 38, 54)')
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('shrinks no further than half at 800 × 400 and clips instead of scrolling', async () => {
    const page = await openPage(browser.context, server, { width: 800, height: 400 })
    const r = await page.evaluate(() => {
      const c = document.getElementById('app-canvas').getBoundingClientRect()
      return {
        zoom: getComputedStyle(document.documentElement).getPropertyValue('--ui-zoom').trim(),
        size: [c.width, c.height],
        scroll: [document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight],
      }
    })
    assert.equal(r.zoom, '0.5')
    assert.deepEqual(r.size, [960, 540])
    assert.deepEqual(r.scroll, [800, 400])
    // Growing the window rescales without a reload.
    await page.setViewportSize({ width: 1920, height: 1080 })
    await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--ui-zoom').trim() === '1')
    await page.close()
  })

  it('refuses a wrong password with the server message, then logs the manager in with every tab', async () => {
    const page = await openPage(browser.context, server)
    await login(page, 'admin', 'wrong-password')
    await page.waitForSelector('.error-message')
    assert.equal(await page.textContent('.error-message'), 'نام کاربری یا رمز عبور اشتباه است')
    assert.equal(await page.$('.app-layout'), null)

    await loginOk(page, 'admin', ADMIN_PASSWORD)
    assert.deepEqual(await sidebarTabs(page), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10])
    assert.equal(await currentTab(page), 1)
    assert.equal(await contextLabel(page), 'نقشه')
    assert.equal(await page.$('.archive-banner'), null)
    assert.equal(await page.textContent('.header__name'), 'مدیر سیستم')
    assert.equal(await page.textContent('.header__avatar'), 'م')
    // Tab 1 is the map.
    await page.waitForSelector('[data-tab-screen="1"] .map-view')
    // A LAN browser has no desktop client to minimise or close.
    assert.equal(await page.$('[aria-label="کوچک‌سازی"]'), null)

    await page.evaluate(() => document.fonts.ready)
    await settle(page)
    await page.screenshot({ path: path.join(ensureOutputDir(), 'layout-manager-1366x768.png') })
    const layout = await page.evaluate(() => {
      const nav = document.querySelector('nav.sidebar').getBoundingClientRect()
      const header = document.querySelector('.header').getBoundingClientRect()
      return { navRight: nav.right, navLeft: nav.left, headerRight: header.right, width: window.innerWidth, dir: getComputedStyle(document.querySelector('.app-layout')).direction }
    })
    // Right-to-left: the sidebar sits at the right edge, the header to its left.
    assert.equal(layout.dir, 'rtl')
    assert.ok(Math.abs(layout.navRight - layout.width) < 1, JSON.stringify(layout))
    assert.ok(layout.headerRight <= layout.navLeft + 1, JSON.stringify(layout))
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('shows an agent exactly the tabs and menu entries that the permissions allow', async () => {
    const page = await openPage(browser.context, server)
    await loginOk(page, AGENT.username, AGENT.password)
    assert.deepEqual(await sidebarTabs(page), [1, 3, 8, 10])
    assert.equal(await page.textContent('.header__name'), 'سارا رضایی')
    await page.click('.header__user')
    await page.waitForSelector('[role="menu"][aria-label="منوی کاربر"]')
    const menu = await page.$$eval('.user-menu .user-menu__item', (els) => els.map((e) => e.textContent.trim()))
    assert.deepEqual(menu, ['پیامک', 'خروج از سیستم'])
    assert.equal(await page.textContent('.user-menu__role'), 'مشاور')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.user-menu', { state: 'detached' })

    // Alt+2 names a tab the agent may not see: nothing happens. Alt+3 works.
    await page.keyboard.press('Alt+2')
    assert.equal(await currentTab(page), 1)
    await page.keyboard.press('Alt+3')
    assert.equal(await currentTab(page), 3)
    assert.equal(await contextLabel(page), 'مشتریان')
    await settle(page)
    await page.screenshot({ path: path.join(ensureOutputDir(), 'layout-agent-1366x768.png') })
    await page.close()
  })

  it('logs into the archive with the banner, without the SMS tab, sending X-Database on every request', async () => {
    const page = await openPage(browser.context, server)
    const headers = []
    page.on('request', (r) => {
      const p = new URL(r.url()).pathname
      if (['/login', '/my-permissions'].includes(p)) headers.push([p, r.headers()['x-database']])
    })
    await loginOk(page, 'admin', ADMIN_PASSWORD, 'archive')
    assert.equal(await page.textContent('.archive-banner'), 'حالت بایگانی — ویرایش در پایگاه بایگانی (قابل ویرایش با هشدار)')
    const banner = await page.$eval('.archive-banner', (e) => {
      const s = getComputedStyle(e)
      return [s.backgroundColor, s.color, s.fontSize, s.fontWeight]
    })
    assert.deepEqual(banner, ['rgb(245, 158, 11)', 'rgb(17, 24, 39)', '13px', '700'])
    assert.deepEqual(await sidebarTabs(page), [1, 2, 3, 4, 5, 6, 7, 9, 10])
    assert.deepEqual(headers, [
      ['/login', 'archive'],
      ['/my-permissions', 'archive'],
    ])
    assert.equal(await page.evaluate(() => localStorage.getItem('dravo_active_db')), 'archive')
    await page.keyboard.press('Alt+8')
    assert.equal(await currentTab(page), 1)

    // The palette offers no property creation on the archive, and the toast refuses it from F9 paths.
    await page.keyboard.press('Control+k')
    await page.waitForSelector('.palette')
    const ops = await page.$$eval('.palette__title', (els) => els.map((e) => e.textContent))
    assert.ok(!ops.includes('افزودن ملک جدید') && ops.includes('ایجاد قرارداد جدید'), ops.join('|'))
    assert.ok(!ops.includes('رفتن به پیامک'))
    await page.keyboard.press('Escape')
    await page.close()
  })

  it('cycles tabs with Ctrl+Tab, keeps F5 from reloading, and finds a tab through the Ctrl+K palette', async () => {
    const page = await openPage(browser.context, server)
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.evaluate(() => {
      window.__stillHere = true
      window.__f5 = []
      window.addEventListener('keydown', (e) => e.key === 'F5' && window.__f5.push(e.defaultPrevented))
    })
    await page.keyboard.press('Control+Tab')
    assert.equal(await currentTab(page), 2)
    await page.keyboard.press('Control+Shift+Tab')
    await page.keyboard.press('Control+Shift+Tab')
    assert.equal(await currentTab(page), 10)
    await page.keyboard.press('Control+Tab')
    assert.equal(await currentTab(page), 1)

    await page.keyboard.press('F5')
    await page.waitForTimeout(300)
    assert.equal(await page.evaluate(() => window.__stillHere), true)
    assert.deepEqual(await page.evaluate(() => window.__f5), [true])

    // F5 on the accounting tab asks that tab for a new bank account.
    await page.keyboard.press('Alt+5')
    await page.evaluate(() => {
      window.__entities = []
      window.addEventListener('global:new-entity', (e) => window.__entities.push(e.detail))
    })
    await page.keyboard.press('F5')
    await page.keyboard.press('F9')
    assert.deepEqual(await page.evaluate(() => window.__entities), [
      { tab: 5, kind: 'bank-account' },
      { tab: 5, kind: 'invoice' },
    ])
    // The accounting tab answered with its new-invoice form. Esc closes the customer list the form
    // opens with, then the form.
    await page.waitForSelector('[data-form="invoice"]')
    await page.keyboard.press('Escape')
    await page.waitForTimeout(200)
    await page.keyboard.press('Escape')
    await page.waitForSelector('[data-form="invoice"]', { state: 'detached' })

    await page.keyboard.press('Control+k')
    await page.waitForSelector('.palette__input')
    assert.equal(await page.evaluate(() => document.activeElement.className), 'palette__input')
    assert.equal(await page.getAttribute('.palette__input', 'placeholder'), 'جستجو در املاک، مشتریان، قرارداد‌ها...')
    await settle(page)
    await page.screenshot({ path: path.join(ensureOutputDir(), 'palette.png') })
    await page.keyboard.type('مشتریان')
    await page.waitForFunction(() => !document.querySelector('.palette__status'))
    const titles = await page.$$eval('.palette__title', (els) => els.map((e) => e.textContent))
    assert.deepEqual(titles, ['رفتن به مشتریان'])
    await page.keyboard.press('Enter')
    await page.waitForSelector('.palette', { state: 'detached' })
    assert.equal(await currentTab(page), 3)

    // F1 opens the shortcut help; its search narrows the rows.
    await page.keyboard.press('F1')
    await page.waitForSelector('.sh-search')
    assert.equal(await page.textContent('.modal__title'), 'میانبرهای صفحه‌کلید')
    await settle(page)
    await page.screenshot({ path: path.join(ensureOutputDir(), 'shortcut-help.png') })
    await page.keyboard.type('F7')
    assert.deepEqual(await page.$$eval('.sh-row__label', (els) => els.map((e) => e.textContent)), ['کمیسیون جدید'])
    await page.keyboard.press('Escape')
    await page.waitForSelector('.sh-search', { state: 'detached' })

    // Ctrl+1 folds the sidebar and remembers it.
    await page.keyboard.press('Control+1')
    await page.waitForSelector('nav.sidebar--collapsed')
    assert.equal(await page.evaluate(() => localStorage.getItem('dravo_sidebar_collapsed')), 'true')
    await page.keyboard.press('Control+1')
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('returns to the login screen when the server answers 401 (its sessions were lost)', async () => {
    const page = await openPage(browser.context, server)
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await server.restart()
    await page.keyboard.press('Control+k')
    // A background request may meet the 401 first; otherwise the palette's search does.
    const shown = await page.waitForSelector('.palette__input, .login-card')
    if (await shown.evaluate((el) => el.classList.contains('palette__input'))) await page.keyboard.type('09')
    await page.waitForSelector('.login-card', { timeout: 10000 })
    assert.equal(await page.$('.app-layout'), null)
    assert.equal(await page.$('.palette'), null)
    // The frame's keys do nothing on the login screen.
    for (const key of ['Control+k', 'F1', 'Alt+3']) await page.keyboard.press(key)
    assert.equal(await page.$('.palette'), null)
    assert.equal(await page.$('.sh-search'), null)
    // And the next login works as usual.
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.close()
  })

  it('opens the tab named in the address once per page, and offers the demonstration entry with demo=1', async () => {
    const page = await openPage(browser.context, server, { query: '?tab=5&demo=1' })
    assert.equal(await page.textContent('.login-header p'), 'نسخه نمایشی آنلاین')
    assert.equal(await page.textContent('.demo-note'), ' این یک نسخه نمایشی با داده‌های آزمایشی است. همه امکانات فعال‌اند و هر تغییری بدهید به‌صورت دوره‌ای بازنشانی می‌شود. ')
    assert.equal(await page.textContent('.login-button'), 'ورود به نسخه دمو')
    await page.click('.link-button')
    assert.equal(await page.textContent('.login-header p'), 'ورود به سیستم')
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    assert.equal(await currentTab(page), 5)
    assert.equal(await contextLabel(page), 'حسابداری')
    await page.keyboard.press('Alt+2')
    await page.click('.header__user')
    await page.click('text=خروج از سیستم')
    await page.locator('.confirm__actions button').nth(1).click()
    await page.waitForSelector('.login-card')
    await page.click('.link-button')
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    assert.equal(await currentTab(page), 2)
    await page.close()
  })

  it('logs out through the user menu after confirming', async () => {
    const page = await openPage(browser.context, server)
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.click('.header__user')
    await page.click('text=خروج از سیستم')
    await page.waitForSelector('.confirm-dialog')
    assert.equal(await page.textContent('.confirm-dialog .modal__title'), 'خروج از سیستم')
    assert.equal(await page.textContent('.confirm__message'), 'آیا از سیستم خارج می‌شوید؟')
    const buttons = await page.$$eval('.confirm__actions button', (els) => els.map((e) => e.textContent.trim()))
    assert.deepEqual(buttons, ['لغو', 'خروج'])
    await settle(page)
    await page.screenshot({ path: path.join(ensureOutputDir(), 'logout-confirm.png') })
    await page.locator('.confirm__actions button', { hasText: 'لغو' }).click()
    await page.waitForSelector('.confirm-dialog', { state: 'detached' })
    assert.ok(await page.$('.app-layout'))
    await page.click('.header__user')
    await page.click('text=خروج از سیستم')
    await page.locator('.confirm__actions button').nth(1).click()
    await page.waitForSelector('.login-card')
    await page.close()
  })
})
