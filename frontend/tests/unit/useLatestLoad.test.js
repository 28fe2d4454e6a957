import { describe, it, expect, vi } from 'vitest'
import { useLatestLoad } from '@/composables/useLatestLoad'

function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => { resolve = res; reject = rej })
  return { promise, resolve, reject }
}

describe('useLatestLoad', () => {
  it('drops an older answer that arrives after a newer one and keeps loading tied to the newest', async () => {
    const list = useLatestLoad('test list')
    const older = deferred()
    const newer = deferred()
    const applied = []
    const first = list.run(() => older.promise, (r) => applied.push(r))
    const second = list.run(() => newer.promise, (r) => applied.push(r))
    newer.resolve('new')
    await second
    expect(list.loading.value).toBe(false)
    older.resolve('old')
    await first
    expect(applied).toEqual(['new'])
  })

  it('marks a failed newest load and clears the mark on the next success; a stale failure is ignored', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const list = useLatestLoad('test list')
    await list.run(() => Promise.reject(new Error('down')), () => {})
    expect(list.failed.value).toBe(true)
    const stale = deferred()
    const late = list.run(() => stale.promise, () => {})
    await list.run(() => Promise.resolve(1), () => {})
    expect(list.failed.value).toBe(false)
    stale.reject(new Error('late'))
    await late
    expect(list.failed.value).toBe(false)
  })
})
