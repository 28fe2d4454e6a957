import { onMounted, onBeforeUnmount } from 'vue'
import { pushContext, popContext } from '@/services/shortcuts'

// A window that takes the keyboard holds the "modal" shortcut context for as long as it is
// mounted, so the tab's and the frame's shortcuts stay quiet behind it.
export function useModalContext() {
  let pushed = false
  onMounted(() => {
    pushContext('modal')
    pushed = true
  })
  onBeforeUnmount(() => {
    if (pushed) popContext('modal')
    pushed = false
  })
}
