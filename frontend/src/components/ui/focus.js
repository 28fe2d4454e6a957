// Focus helpers shared by the modal and the form keyboard helper.
const FOCUSABLE =
  'a[href], button, input, select, textarea, [tabindex], [contenteditable="true"], [contenteditable=""]'

export function focusableWithin(root) {
  if (!root) return []
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter((el) => {
    if (el.tabIndex < 0) return false
    if (el.disabled) return false
    if (el.tagName === 'INPUT' && el.type === 'hidden') return false
    if (el.closest('[hidden], [aria-hidden="true"], [inert]')) return false
    return true
  })
}

// Modals open at the same time, oldest first; only the top one reacts to Esc.
export const openModals = []
