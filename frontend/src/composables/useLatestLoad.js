// List loads where only the newest answer may land: a slower, older answer arriving last is dropped,
// and `loading` and `failed` follow the newest load alone.
import { ref } from 'vue'

export function useLatestLoad(label) {
  const loading = ref(false)
  const failed = ref(false)
  let seq = 0

  // Awaits `fetch()` and hands its answer to `apply` (awaited too) unless a newer load has started since.
  async function run(fetch, apply) {
    const mine = ++seq
    loading.value = true
    try {
      const answer = await fetch()
      if (mine !== seq) return
      await apply(answer)
      failed.value = false
    } catch (err) {
      if (mine !== seq) return
      console.warn(`${label} failed`, err)
      failed.value = true
    } finally {
      if (mine === seq) loading.value = false
    }
  }

  return { loading, failed, run }
}
