// Restoring a backup from the backups view: a confirmation naming the backup's date, the restore, and
// then the way back to the login screen, since the server has ended every session.
import { computed, ref } from 'vue'
import { api, readJson } from '@/api/client'
import { confirmation } from '@/services/confirm'
import { toast } from '@/services/toast'
import { can, clearSession, isArchive } from '@/state/session'
import { failureText } from './useSettingsStore'
import { restoreQuestion, restoreDoneText } from './settingsLogic'

export function useRestore() {
  const busy = ref('')
  const line = ref({ text: '', ok: true })
  const allowed = computed(() => can('admin:manage_backups') && !isArchive())

  async function restore(backup, drive = '') {
    const q = restoreQuestion(backup, !!drive)
    const ok = await confirmation.ask({ ...q, variant: 'danger', confirmText: 'بازگردانی', confirmVariant: 'danger' })
    if (!ok) return
    busy.value = `${drive}|${backup.name}`
    line.value = { text: '', ok: true }
    try {
      const res = await api.post('/api/backups/restore', drive ? { drive, name: backup.name } : { name: backup.name })
      if (!res.ok) {
        line.value = { text: `خطا در بازگردانی: ${await failureText(res, `HTTP ${res.status}`)}`, ok: false }
        return
      }
      const body = (await readJson(res)) || {}
      toast.success(restoreDoneText(body), { duration: 20000 })
      clearSession()
    } catch (err) {
      line.value = { text: `خطا در بازگردانی: ${err.message || ''}`, ok: false }
    } finally {
      busy.value = ''
    }
  }

  return { busy, line, allowed, restore }
}
