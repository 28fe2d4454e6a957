// Desktop mode: the page as the desktop client shows it, with the client's bridge injected and no
// LAN web server answering /web-config. The backend server is the real one.
import { describe, it, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { Server, launchBrowser, loginOk, ensureOutputDir, missingPrerequisite, serverSourcesPresent, ADMIN_PASSWORD } from './harness.js'

const missing = missingPrerequisite()
const skip = missing && !serverSourcesPresent() ? missing : false
if (missing && !skip) throw new Error(missing)

const settle = (page) => page.waitForTimeout(400)

// Stand-in for the desktop client's injected bridge, following the contract in src/platform/bridge.js.
function installBridge({ serverUrl, version, update, installAnswer }) {
  const ids = {
    2554697378: 'GetSettings',
    1949631069: 'SaveSettings',
    2309664547: 'ExitProgram',
    2874904955: 'MinimizeProgram',
    3362740399: 'OpenExternalURL',
    2675659504: 'CheckForUpdates',
    1210442025: 'DownloadAndInstall',
    1049863377: 'GetVersion',
  }
  const listeners = {}
  window.__bridgeCalls = []
  window.__emit = (name, data) => (listeners[name] || []).forEach((cb) => cb(JSON.stringify(data)))
  window.dravoBridge = {
    call(id, argsJson) {
      const name = ids[id]
      window.__bridgeCalls.push([name, JSON.parse(argsJson)])
      const answers = {
        GetSettings: { server_url: serverUrl, language: 'fa', theme: 'light', default_city: '', default_city_lat: 0, default_city_lng: 0, default_zoom: 13, is_server: true, show_archived_on_map: false },
        GetVersion: version,
        CheckForUpdates: update,
        DownloadAndInstall: installAnswer,
        MinimizeProgram: null,
        ExitProgram: null,
      }
      if (!(name in answers)) return Promise.reject(`unknown method ${id}`)
      return Promise.resolve(JSON.stringify(answers[name]))
    },
    on(name, cb) {
      ;(listeners[name] ||= []).push(cb)
      return () => {}
    },
  }
}

describe('web UI frame in the desktop window', { skip }, () => {
  let server
  let browser

  before(async () => {
    server = await Server.start()
    browser = await launchBrowser()
  })

  after(async () => {
    if (browser) await browser.close()
    if (server) await server.dispose()
  })

  async function desktopPage(bridge) {
    const page = await browser.context.newPage()
    page.errors = []
    page.on('pageerror', (e) => page.errors.push(e.message))
    // The desktop client serves the page from its embedded files: there is no /web-config there.
    await page.route('**/web-config', (route) => route.fulfill({ status: 404, body: '' }))
    await page.addInitScript(installBridge, bridge)
    await page.goto(`${server.base}/`)
    await page.evaluate(() => localStorage.clear())
    await page.reload()
    await page.waitForSelector('.login-card')
    return page
  }

  it('shows the changelog once after the first login, offers the update and runs the App service', async () => {
    const update = {
      current_version: '3.8.6',
      available_version: '3.9.0',
      available: true,
      release_notes: 'نقشه سریع‌تر',
      published_at: '2026-12-01',
      download_url: '',
      message: '',
    }
    const page = await desktopPage({ serverUrl: server.base, version: 'v3.8.6', update, installAnswer: '' })
    await loginOk(page, 'admin', ADMIN_PASSWORD)

    await page.waitForSelector('.changelog')
    assert.equal(await page.textContent('.changelog .modal__title'), 'تغییرات جدید در نسخه 3.8.6')
    assert.deepEqual(await page.$$eval('.cl-version', (els) => els.map((e) => e.getAttribute('aria-label'))), ['نسخه 3.8.6'])
    assert.equal(await page.textContent('.cl-date'), '1405/08/22')
    assert.equal(await page.$eval('.modal-backdrop:has(.changelog)', (e) => getComputedStyle(e).zIndex), '3500')

    assert.equal(await page.textContent('.update-banner__title'), ' نسخه جدید v3.9.0 در دسترس است ')
    assert.equal(await page.textContent('.update-banner__hint'), 'نقشه سریع‌تر')
    await settle(page)
    await page.screenshot({ path: path.join(ensureOutputDir(), 'desktop-changelog-and-update.png') })

    await page.click('.changelog .modal__footer button')
    await page.waitForSelector('.changelog', { state: 'detached' })
    assert.equal(await page.evaluate(() => localStorage.getItem('dravo_seen_version')), '3.8.6')

    // The window buttons reach the desktop client.
    await page.click('[aria-label="کوچک‌سازی"]')
    await page.click('.update-banner button')
    await page.waitForSelector('.toast--info')
    assert.equal(await page.textContent('.toast--info .toast__text'), 'به‌روزرسان راه‌اندازی شد؛ برنامه پس از نصب نسخه جدید دوباره باز می‌شود…')
    const calls = await page.evaluate(() => window.__bridgeCalls.map((c) => c[0]))
    for (const name of ['GetSettings', 'GetVersion', 'CheckForUpdates', 'MinimizeProgram', 'DownloadAndInstall']) assert.ok(calls.includes(name), `${name} in ${calls}`)
    assert.ok(!calls.includes('ExitProgram'))

    // A second login in the same page shows no changelog.
    await page.click('.header__user')
    await page.click('text=خروج از سیستم')
    await page.locator('.confirm__actions button').nth(1).click()
    await page.waitForSelector('.login-card')
    await loginOk(page, 'admin', ADMIN_PASSWORD)
    await page.waitForTimeout(900)
    assert.equal(await page.$('.changelog'), null)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  it('hides the banner for a skipped version and shows it when the client reports a newer one', async () => {
    const update = { current_version: '3.8.6', available_version: '4.0.0', available: true, release_notes: '', published_at: '', download_url: '', message: '' }
    const page = await desktopPage({ serverUrl: server.base, version: '3.8.6', update, installAnswer: 'دانلود ناموفق بود' })
    await page.evaluate(() => {
      localStorage.setItem('dravo_skip_update', '4.0.0')
      localStorage.setItem('dravo_seen_version', '3.8.6')
    })
    await page.reload()
    await page.waitForSelector('.login-card')
    await page.waitForTimeout(300)
    assert.equal(await page.$('.update-banner'), null)
    await page.evaluate(() => window.__emit('update-checked', { current_version: '3.8.6', available_version: '4.0.1', available: true }))
    await page.waitForSelector('.update-banner')
    assert.equal((await page.textContent('.update-banner button')).trim(), 'نصب و راه‌اندازی مجدد')
    await page.click('.update-banner button')
    await page.waitForSelector('.toast--error')
    assert.equal(await page.textContent('.toast--error .toast__text'), 'دانلود ناموفق بود')
    assert.equal(await page.isEnabled('.update-banner button'), true)
    await page.close()
  })
})
