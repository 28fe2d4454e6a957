import { ref, onMounted, onBeforeUnmount, nextTick } from 'vue'
import { registerShortcut } from '@/services/shortcuts'
import { focusableWithin } from '@/components/ui/focus'

// Forms that have the keyboard, innermost last: only the innermost one reacts.
const activeForms = []

function isMultiline(el) {
  return el && (el.tagName === 'TEXTAREA' || el.isContentEditable === true)
}

export function formFields(form) {
  return focusableWithin(form)
}

/**
 * Keyboard handling for a form window: Enter moves on or submits, Shift+Enter and Ctrl+S submit,
 * Esc cancels, Tab marks the form as touched. Registered in the "modal" shortcut context.
 */
export function useFormKeyboard(formRef, { onSubmit, onCancel, focusFirst = true, submitOnEnter = true, preventSubmit = true } = {}) {
  const touched = ref(false)
  const submitting = ref(false)
  const token = {}
  let disposers = []

  const isTop = () => activeForms[activeForms.length - 1] === token
  const inForm = (e) => formRef.value && e.target && formRef.value.contains(e.target)

  async function submit() {
    if (submitting.value || typeof onSubmit !== 'function') return
    submitting.value = true
    try {
      await onSubmit()
    } finally {
      submitting.value = false
    }
  }

  function cancel() {
    if (typeof onCancel === 'function') onCancel()
  }

  function onEnter(e) {
    const el = e.target
    if (isMultiline(el)) return
    // A focused button keeps its own Enter (click).
    if (el && el.tagName === 'BUTTON') return
    const fields = formFields(formRef.value)
    const i = fields.indexOf(el)
    if (i < 0) return
    const last = fields.filter((f) => f.tagName !== 'BUTTON')
    if (el === last[last.length - 1] || i === fields.length - 1) {
      if (!submitOnEnter) return
      e.preventDefault()
      submit()
      return
    }
    e.preventDefault()
    fields[i + 1].focus()
  }

  function onSubmitEvent(e) {
    if (!preventSubmit) return
    e.preventDefault()
    submit()
  }

  onMounted(() => {
    activeForms.push(token)
    const opts = { context: 'modal', allowInInput: true }
    disposers = [
      registerShortcut('enter', onEnter, { ...opts, priority: 30, preventDefault: false, condition: (e) => isTop() && inForm(e) }),
      registerShortcut('shift+enter', () => submit(), { ...opts, priority: 30, condition: isTop }),
      registerShortcut('ctrl+s', () => submit(), { ...opts, priority: 35, condition: isTop }),
      registerShortcut('esc', () => cancel(), { ...opts, priority: 40, condition: isTop }),
      registerShortcut('tab', () => (touched.value = true), { ...opts, priority: 30, preventDefault: false, condition: (e) => isTop() && inForm(e) }),
    ]
    if (formRef.value && formRef.value.tagName === 'FORM') formRef.value.addEventListener('submit', onSubmitEvent)
    if (focusFirst) {
      nextTick(() => {
        const first = formFields(formRef.value)[0]
        if (first) first.focus()
      })
    }
  })

  onBeforeUnmount(() => {
    for (const d of disposers) d()
    disposers = []
    const i = activeForms.indexOf(token)
    if (i >= 0) activeForms.splice(i, 1)
    if (formRef.value) formRef.value.removeEventListener('submit', onSubmitEvent)
  })

  return { touched, submitting, submit }
}
