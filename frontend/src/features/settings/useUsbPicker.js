// The USB drive picker: every change of its value (the user, "لغو انتخاب", or a status load
// that fills it) is stored on the server, the status reloads, and a chosen drive syncs at once.
import { reactive } from 'vue'
import { api, readJson } from '@/api/client'
import { failureText } from './useSettingsStore'

export function useUsbPicker(store) {
  const { state } = store
  const ui = reactive({ line: '', ok: true, syncing: false })

  function say(text, ok) {
    ui.line = text
    ui.ok = ok
  }

  async function sync() {
    ui.syncing = true
    try {
      const res = await api.post('/api/backups/usb/sync', {})
      const body = await readJson(res)
      if (res.ok) {
        say(`همگام‌سازی انجام شد: ${Number(body && body.copied) || 0} فایل روی فلش کپی شد`, true)
        await store.loadBackups()
      } else {
        say((body && body.error) || 'خطا در همگام‌سازی', false)
      }
    } catch (err) {
      say(err.message || 'خطا در همگام‌سازی', false)
    } finally {
      ui.syncing = false
      await store.loadUsb()
    }
  }

  async function onChoice(value) {
    const drive = value || ''
    try {
      const res = await api.put('/api/backups/usb', { drive })
      if (!res.ok) {
        say(await failureText(res, 'خطا در انتخاب درایو'), false)
        return
      }
    } catch (err) {
      say(err.message || 'خطا در انتخاب درایو', false)
      return
    }
    await store.loadUsb()
    if (drive) await sync()
  }

  function clearChoice() {
    state.usbChoice = ''
  }

  return { ui, sync, onChoice, clearChoice }
}
