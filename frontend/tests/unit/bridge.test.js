import { describe, it, expect } from 'vitest'
import { APP_METHOD_IDS, fnv1a32, call, on, App } from '@/platform/bridge'
import { fakeBridge } from './helpers'

describe('desktop bridge', () => {
  it('addresses every App method by the FNV-1a hash of its qualified name', () => {
    expect(APP_METHOD_IDS).toEqual({
      GetSettings: 2554697378,
      SaveSettings: 1949631069,
      ExitProgram: 2309664547,
      MinimizeProgram: 2874904955,
      OpenExternalURL: 3362740399,
      SaveAccountingExport: 3879504447,
      CheckForUpdates: 2675659504,
      DownloadAndInstall: 1210442025,
      GetVersion: 1049863377,
    })
    expect(fnv1a32('')).toBe(0x811c9dc5)
  })

  it('sends the arguments as a JSON array and decodes the JSON answer', async () => {
    const bridge = fakeBridge({ OpenExternalURL: (url) => `opened ${url}`, GetSettings: () => ({ server_url: 'http://x:1' }) }, APP_METHOD_IDS)
    expect(await App.OpenExternalURL('https://example.org/a b')).toBe('opened https://example.org/a b')
    expect(bridge.call.mock.calls[0]).toEqual([3362740399, '["https://example.org/a b"]'])
    expect(await App.GetSettings()).toEqual({ server_url: 'http://x:1' })
    expect(bridge.call.mock.calls[1][1]).toBe('[]')
  })

  it('turns a rejected call into an Error carrying the text, and refuses a malformed answer', async () => {
    window.dravoBridge = { call: async () => Promise.reject('scheme not allowed') }
    await expect(call(APP_METHOD_IDS.OpenExternalURL, ['file:///etc'])).rejects.toThrow('scheme not allowed')
    window.dravoBridge = { call: async () => '{not json' }
    await expect(call(APP_METHOD_IDS.GetVersion)).rejects.toThrow('invalid answer from desktop bridge')
    delete window.dravoBridge
    await expect(call(APP_METHOD_IDS.GetVersion)).rejects.toThrow('desktop bridge not available')
  })

  it('delivers decoded event data and unsubscribes', () => {
    const bridge = fakeBridge({}, APP_METHOD_IDS)
    const seen = []
    const off = on('update-checked', (d) => seen.push(d))
    bridge.emit('update-checked', { available: true })
    off()
    bridge.emit('update-checked', { available: false })
    expect(seen).toEqual([{ available: true }])
  })
})
