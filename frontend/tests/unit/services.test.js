import { describe, it, expect, beforeEach, vi } from 'vitest'
import { toast, _resetToasts } from '@/services/toast'
import { confirmation } from '@/services/confirm'
import { loading } from '@/services/loading'
import { expiryMessages, checkExpiringRentals } from '@/services/expiry'
import { isLoggedIn, currentUser, clearSession } from '@/state/session'
import { _resetClientState } from '@/api/client'
import { fakeFetch } from './helpers'

beforeEach(() => {
  _resetToasts()
  loading.clear()
})

describe('toasts', () => {
  it('numbers toasts from 1, removes them after their duration and keeps duration 0', () => {
    vi.useFakeTimers()
    const ids = [toast.success('a'), toast.error('b', { duration: 0 }), toast.info('c', { duration: 100, title: 'T', closable: false })]
    expect(ids).toEqual([1, 2, 3])
    expect(toast.state.toasts.map((t) => [t.type, t.duration, t.closable])).toEqual([
      ['success', 5000, true],
      ['error', 0, true],
      ['info', 100, false],
    ])
    vi.advanceTimersByTime(100)
    expect(toast.state.toasts.map((t) => t.id)).toEqual([1, 2])
    vi.advanceTimersByTime(60000)
    expect(toast.state.toasts.map((t) => t.id)).toEqual([2])
    toast.remove(2)
    expect(toast.state.toasts).toEqual([])
  })
})

describe('confirmation', () => {
  it('resolves true on confirm and false on cancel, with the defaults merged', async () => {
    const p = confirmation.ask({ message: 'حذف شود؟' })
    expect(confirmation.state.options).toMatchObject({
      title: 'تأیید عملیات',
      message: 'حذف شود؟',
      confirmText: 'تأیید',
      cancelText: 'لغو',
      variant: 'primary',
      cancelVariant: 'ghost',
    })
    await confirmation.confirm()
    expect(await p).toBe(true)
    const q = confirmation.ask()
    expect(confirmation.state.options.message).toBe('آیا از انجام این عملیات مطمئن هستید؟')
    confirmation.close()
    expect(await q).toBe(false)
  })

  it('stays open and usable when its action fails, ignores input while busy and closes on success', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    let attempt = 0
    let release
    const p = confirmation.ask({
      onConfirm: () => {
        attempt++
        if (attempt === 1) return Promise.reject(new Error('boom'))
        return new Promise((r) => (release = r))
      },
    })
    await confirmation.confirm()
    expect(confirmation.state.visible).toBe(true)
    expect(confirmation.state.loading).toBe(false)
    const second = confirmation.confirm()
    expect(confirmation.state.loading).toBe(true)
    confirmation.cancel()
    confirmation.confirm()
    expect(confirmation.state.visible).toBe(true)
    expect(attempt).toBe(2)
    release()
    await second
    expect(confirmation.state.visible).toBe(false)
    expect(await p).toBe(true)
  })
})

describe('loading overlay', () => {
  it('stays until every start has stopped and never counts below zero', () => {
    loading.start()
    loading.start('ذخیره...')
    expect(loading.state).toMatchObject({ visible: true, count: 2, message: 'ذخیره...' })
    loading.stop()
    expect(loading.state.visible).toBe(true)
    loading.stop()
    loading.stop()
    expect(loading.state).toMatchObject({ visible: false, count: 0 })
    loading.start()
    expect(loading.state.message).toBe('در حال بارگذاری...')
  })
})

describe('rental expiry check', () => {
  it('words the summary and one line per contract, clamping negative days to 0', () => {
    expect(
      expiryMessages([
        { property_address: 'خیابان امام', rent_end_date: '2024-08-02', days_remaining: 5 },
        { property_address: '', rent_end_date: 'bad', days_remaining: -2 },
      ]),
    ).toEqual([
      { type: 'warning', text: '⏰ 2 قرارداد اجاره به زودی به پایان می‌رسد' },
      { type: 'info', text: 'اجاره "خیابان امام" در تاریخ 1403/05/12 به پایان می‌رسد (5 روز مانده)' },
      { type: 'info', text: 'اجاره "ملک" در تاریخ — به پایان می‌رسد (0 روز مانده)' },
    ])
  })

  it('shows 8-second toasts only while logged in and when something expires', async () => {
    _resetClientState()
    const f = fakeFetch({
      'GET /web-config': { body: { web: true } },
      'GET /api/rental-contracts/check-expiring': { body: { expiring: [{ property_address: 'الف', rent_end_date: '2024-08-02', days_remaining: 1 }] } },
    })
    vi.stubGlobal('fetch', f)
    clearSession()
    await checkExpiringRentals()
    expect(f.calls).toHaveLength(0)
    currentUser.value = { token: 'x' }
    isLoggedIn.value = true
    await checkExpiringRentals()
    expect(toast.state.toasts.map((t) => [t.type, t.duration])).toEqual([
      ['warning', 8000],
      ['info', 8000],
    ])
    _resetToasts()
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'GET /api/rental-contracts/check-expiring': { body: { expiring: [] } } }))
    await checkExpiringRentals()
    expect(toast.state.toasts).toEqual([])
    clearSession()
  })
})
