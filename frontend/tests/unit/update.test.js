import { describe, it, expect, beforeEach, vi } from 'vitest'
import { updateService, _resetUpdateService } from '@/services/update'
import { changelogService, selectVersions, _resetChangelog } from '@/services/changelog'
import { _resetClientState } from '@/api/client'
import { toast, _resetToasts } from '@/services/toast'
import { APP_METHOD_IDS } from '@/platform/bridge'
import { changelogTitle, orderedChanges, moreLine } from '@/components/update/changelogView'
import { RELEASE_NOTES } from '@/data/releaseNotes'
import { fakeFetch, fakeBridge, flush } from './helpers'

const record = (over = {}) => ({
  current_version: '3.8.6',
  available_version: '4.0.0',
  available: true,
  release_notes: 'notes',
  published_at: '',
  download_url: 'https://example.org/Velkaram_Dravo.exe',
  message: '',
  ...over,
})

const entries = (...versions) => versions.map((v) => ({ version: v, date: '2026-11-01', title: '', changes: [] }))

beforeEach(() => {
  _resetClientState()
  _resetUpdateService()
  _resetChangelog()
  _resetToasts()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

describe('update service', () => {
  it('in web mode asks the server and offers only the Windows download', async () => {
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'GET /api/update-check': { body: record() } }))
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    await updateService.init()
    expect(updateService.state).toMatchObject({ checked: true, available: true, currentVersion: '3.8.6' })
    await updateService.install()
    expect(toast.state.toasts.map((t) => t.message)).toEqual(['برای به‌روزرسانی از نسخه ویندوز (Velkaram_Dravo.exe) استفاده کنید.'])
    expect(open).toHaveBeenCalledWith('https://example.org/Velkaram_Dravo.exe', '_blank', 'noopener')
  })

  it('a failed check shows the toast and keeps the previous state', async () => {
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'GET /api/update-check': { status: 502, body: {} } }))
    await updateService.check()
    expect(updateService.state.checked).toBe(false)
    expect(toast.state.toasts.map((t) => [t.type, t.message])).toEqual([['error', 'بررسی به‌روزرسانی ناموفق بود']])
  })

  it('does not offer a skipped version, and skip() remembers the offered one', async () => {
    localStorage.setItem('dravo_skip_update', '4.0.0')
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'GET /api/update-check': { body: record() } }))
    await updateService.init()
    expect(updateService.state.available).toBe(false)
    updateService.applyRecord(record({ available_version: '4.1.0' }))
    expect(updateService.state.available).toBe(true)
    updateService.skip()
    expect([updateService.state.available, localStorage.getItem('dravo_skip_update')]).toEqual([false, '4.1.0'])
  })

  it('in the desktop window reads the version, follows update-checked and installs through the App service', async () => {
    vi.stubGlobal('fetch', fakeFetch({}))
    let installAnswer = 'download failed: checksum mismatch'
    const bridge = fakeBridge(
      {
        GetVersion: () => '3.8.6',
        CheckForUpdates: () => record({ available: false, available_version: '3.8.6' }),
        DownloadAndInstall: () => installAnswer,
      },
      APP_METHOD_IDS,
    )
    await updateService.init()
    expect(updateService.state).toMatchObject({ currentVersion: '3.8.6', available: false })
    bridge.emit('update-checked', record())
    expect(updateService.state.available).toBe(true)

    await updateService.install()
    expect(toast.state.toasts.at(-1)).toMatchObject({ type: 'error', message: 'download failed: checksum mismatch' })
    expect([updateService.state.installing, updateService.state.progress]).toEqual([false, null])

    installAnswer = ''
    await updateService.install()
    expect(toast.state.toasts.at(-1)).toMatchObject({ type: 'info', message: 'به‌روزرسان راه‌اندازی شد؛ برنامه پس از نصب نسخه جدید دوباره باز می‌شود…' })
    expect(updateService.state.installing).toBe(true)

    _resetUpdateService()
    window.dravoBridge.call = async () => Promise.reject('boom')
    await updateService.install()
    expect(toast.state.toasts.at(-1).message).toBe('نصب به‌روزرسانی ناموفق بود')
    expect(updateService.state.installing).toBe(false)
  })
})

describe('changelog selection', () => {
  const table = entries('3.8.6', '3.8.5', '3.8.4', '3.8.3', '3.8.2')
  it.each([
    ['first run shows the newest alone', '3.8.6', null, ['3.8.6'], 0, false],
    ['same version shows nothing', '3.8.6', '3.8.6', [], 0, false],
    ['a downgrade stores the current version', '3.8.6', '3.9.0', [], 0, true],
    ['3.8.2 → 3.8.6 shows four', '3.8.6', '3.8.2', ['3.8.6', '3.8.5', '3.8.4', '3.8.3'], 0, false],
    ['beta suffix equals release', 'v3.8.6-beta', '3.8.6', [], 0, false],
    ['nothing newer in the table stores the version', '3.9.1', '3.9.0', [], 0, true],
  ])('%s', (_, current, seen, versions, more, store) => {
    const sel = selectVersions(table, current, seen)
    expect(sel.versions.map((e) => e.version)).toEqual(versions)
    expect(sel.moreCount).toBe(more)
    expect(sel.storeSeen).toBe(store)
  })

  it('caps the window at six versions and counts the rest', () => {
    const many = entries('2.0.8', '2.0.7', '2.0.6', '2.0.5', '2.0.4', '2.0.3', '2.0.2', '2.0.1', '2.0.0')
    const sel = selectVersions(many, '2.0.8', '2.0.0')
    expect(sel.versions.map((e) => e.version)).toEqual(['2.0.8', '2.0.7', '2.0.6', '2.0.5', '2.0.4', '2.0.3'])
    expect(sel.moreCount).toBe(2)
    expect(moreLine(2)).toBe(' و ۲ نسخه قبلی ')
  })

  it('titles and orders the window as the release notes read', () => {
    expect(changelogTitle({ manual: true, versions: entries('3.8.6') })).toBe('تغییرات نسخه 3.8.6')
    expect(changelogTitle({ manual: false, versions: entries('3.8.6', '3.8.5') })).toBe('تغییرات نسخه‌های جدید')
    expect(changelogTitle({ manual: false, versions: entries('3.8.6') })).toBe('تغییرات جدید در نسخه 3.8.6')
    const ordered = orderedChanges([
      { type: 'fix', text: 'a' },
      { type: 'misc', text: 'b' },
      { type: 'new', text: 'c' },
      { type: 'improve', text: 'd' },
      { type: 'new', text: 'e' },
    ])
    expect(ordered.map((c) => `${c.chip.text}:${c.text}`)).toEqual(['جدید:c', 'جدید:e', 'بهبود:d', 'رفع اشکال:a', 'تغییر:b'])
  })

  it('ships release notes from 3.8.6 back to 3.8.2, newest first', () => {
    expect(RELEASE_NOTES.map((e) => e.version)).toEqual(['3.8.6', '3.8.5', '3.8.4', '3.8.3', '3.8.2'])
    for (const e of RELEASE_NOTES) {
      expect(e.date >= '2026-10-28' && e.date <= '2026-11-13').toBe(true)
      expect(e.changes.every((c) => ['new', 'improve', 'fix'].includes(c.type) && c.text)).toBe(true)
    }
  })
})

describe('changelog service', () => {
  it('after the first login shows the newest entry once, 600 ms later, and stores it on close', async () => {
    vi.useFakeTimers()
    vi.stubGlobal('fetch', fakeFetch({}))
    fakeBridge({ GetVersion: () => 'v3.8.6' }, APP_METHOD_IDS)
    await changelogService.showAfterLogin()
    vi.advanceTimersByTime(599)
    expect(changelogService.state.visible).toBe(false)
    vi.advanceTimersByTime(1)
    expect(changelogService.state.visible).toBe(true)
    expect(changelogService.state.versions.map((e) => e.version)).toEqual(['3.8.6'])
    changelogService.dismiss()
    expect(localStorage.getItem('dravo_seen_version')).toBe('3.8.6')
    await changelogService.showAfterLogin()
    vi.advanceTimersByTime(600)
    expect(changelogService.state.visible).toBe(false)
  })

  it('never shows in a LAN browser', async () => {
    vi.useFakeTimers()
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } } }))
    fakeBridge({ GetVersion: () => '3.8.6' }, APP_METHOD_IDS)
    await changelogService.showAfterLogin()
    vi.advanceTimersByTime(1000)
    await changelogService.openCurrent()
    expect(changelogService.state.visible).toBe(false)
  })

  it('opens the running version on demand without storing it, or says there is nothing', async () => {
    vi.stubGlobal('fetch', fakeFetch({}))
    fakeBridge({ GetVersion: () => '3.8.5' }, APP_METHOD_IDS)
    await changelogService.openCurrent()
    expect(changelogService.state).toMatchObject({ visible: true, manual: true })
    expect(changelogService.state.versions.map((e) => e.version)).toEqual(['3.8.5'])
    localStorage.removeItem('dravo_seen_version')
    changelogService.dismiss()
    expect(localStorage.getItem('dravo_seen_version')).toBeNull()

    _resetChangelog()
    _resetClientState()
    fakeBridge({ GetVersion: () => '9.9.9' }, APP_METHOD_IDS)
    await changelogService.openCurrent()
    await flush()
    expect(changelogService.state.visible).toBe(false)
    expect(toast.state.toasts.at(-1).message).toBe('تغییراتی برای این نسخه ثبت نشده است')
  })
})
