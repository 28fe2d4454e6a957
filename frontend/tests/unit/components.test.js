import { describe, it, expect, beforeEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, defineComponent, ref, h } from 'vue'
import NumberInput from '@/components/ui/NumberInput.vue'
import DataTable from '@/components/ui/DataTable.vue'
import DatePicker from '@/components/ui/DatePicker.vue'
import Tabs from '@/components/ui/Tabs.vue'
import Modal from '@/components/ui/Modal.vue'
import Button from '@/components/ui/Button.vue'
import CustomerSelect from '@/components/ui/CustomerSelect.vue'
import { numberKeyAllowed, parseNumberText } from '@/components/ui/numberInput'
import { compareValues, sortRows } from '@/components/ui/dataTable'
import { monthGrid, isDayDisabled } from '@/components/ui/datePicker'
import { filterCustomers, customerRequestBody, emptyCustomerForm } from '@/components/ui/customerSelect'
import { buildSearchGroups } from '@/components/layout/palette'
import { SHORTCUT_GROUPS, filterShortcutGroups, keyCaps } from '@/components/layout/shortcutHelp'
import { useFormKeyboard } from '@/composables/useFormKeyboard'
import { _resetShortcuts, dispatchKeydown, pushContext } from '@/services/shortcuts'
import { _resetClientState } from '@/api/client'
import { currentPermissions, currentUser } from '@/state/session'
import { fakeFetch, flush } from './helpers'

const overlay = () => document.getElementById('app-overlay')
const attach = () => document.getElementById('app')

beforeEach(() => {
  _resetShortcuts()
  _resetClientState()
  currentPermissions.value = null
})

describe('NumberInput', () => {
  it('emits Persian digits as a number and shows the price grouped once the field is left', async () => {
    const w = mount(NumberInput, { props: { modelValue: '', format: 'price' }, attachTo: attach() })
    const input = w.find('input')
    await input.trigger('focus')
    await input.setValue('۱۲۳')
    expect(w.emitted('update:modelValue').at(-1)).toEqual([123])
    await w.setProps({ modelValue: 2500000 })
    await input.trigger('blur')
    expect(input.element.value).toBe('۲٬۵۰۰٬۰۰۰')
    await input.trigger('focus')
    expect(input.element.value).toBe('2500000')
    await input.setValue('abc')
    expect(input.element.value).toBe('')
    expect(w.emitted('update:modelValue').at(-1)).toEqual([''])
    w.unmount()
  })

  it('shows decimals and percentages with the fixed number of digits', () => {
    const w = mount(NumberInput, { props: { modelValue: 12.5, format: 'percentage', decimals: 1 } })
    expect(w.find('input').element.value).toBe('۱۲٫۵')
  })

  it.each([
    ['5', '', 0, true],
    ['۷', '12', 2, true],
    ['a', '', 0, false],
    ['.', '1.5', 3, false],
    [',', '15', 2, true],
    ['-', '', 0, true],
    ['-', '5', 0, false],
    ['-', '', 1, false],
    ['Backspace', '1', 1, true],
    ['ArrowLeft', '1', 1, true],
  ])('key %s on %o at %i allowed: %s', (k, text, caret, allowed) => {
    expect(numberKeyAllowed({ key: k }, text, caret)).toBe(allowed)
  })

  it('lets clipboard shortcuts through and emits nothing for a text that is not a number', () => {
    expect(numberKeyAllowed({ key: 'v', ctrlKey: true }, '1', 1)).toBe(true)
    expect(parseNumberText('1.2.3')).toBeUndefined()
    expect(parseNumberText('-')).toBeUndefined()
    expect(parseNumberText('۱٬۰۰۰')).toBeUndefined()
    expect(parseNumberText('1,000')).toBe(1000)
  })
})

describe('DataTable', () => {
  it('compares numbers, numeric texts and Persian names as people expect', () => {
    expect(sortRows([{ v: '10' }, { v: '9' }], 'v', 'asc').map((r) => r.v)).toEqual(['9', '10'])
    expect(sortRows([{ v: 'یاسر' }, { v: 'بهرام' }, { v: 'آرش' }, { v: 'پیمان' }], 'v', 'asc').map((r) => r.v)).toEqual(['آرش', 'بهرام', 'پیمان', 'یاسر'])
    expect(compareValues(2, 10)).toBe(-1)
    expect(compareValues('b', 'b')).toBe(0)
  })

  it('sorts on header clicks, toggles the direction and shows — for empty cells', async () => {
    const rows = [
      { id: 1, name: 'ب', size: '10' },
      { id: 2, name: 'الف', size: '9' },
      { id: 3, name: '', size: null },
    ]
    const w = mount(DataTable, { props: { rows, columns: [{ key: 'name', label: 'نام', sortable: true }, { key: 'size', label: 'متراژ', sortable: true, format: (v) => (v ? `${v} م` : '—') }] } })
    const cells = () => w.findAll('tbody tr').map((tr) => tr.findAll('td').map((td) => td.text()))
    expect(cells()).toEqual([['ب', '10 م'], ['الف', '9 م'], ['—', '—']])
    const th = w.findAll('th')[1]
    expect(th.attributes('aria-sort')).toBe('none')
    await th.trigger('click')
    expect(cells().map((r) => r[1])).toEqual(['—', '9 م', '10 م'])
    expect(th.attributes('aria-sort')).toBe('ascending')
    await th.trigger('click')
    expect(cells().map((r) => r[1])).toEqual(['10 م', '9 م', '—'])
    expect(w.emitted('sort')).toEqual([[{ key: 'size', dir: 'asc' }], [{ key: 'size', dir: 'desc' }]])
  })

  it('selects all or none, drops keys of rows that went away, and answers row keys', async () => {
    const rows = [{ Id: 1 }, { Id: 2 }, { Id: 3 }]
    const w = mount(DataTable, { props: { rows, columns: [{ key: 'Id', label: 'id' }], selectable: true, modelValue: [2] } })
    const all = w.find('thead input')
    expect(all.element.indeterminate).toBe(true)
    await all.trigger('change')
    expect(w.emitted('update:modelValue').at(-1)).toEqual([[1, 2, 3]])
    await w.setProps({ modelValue: [1, 2, 3] })
    await w.setProps({ rows: [{ Id: 1 }, { Id: 3 }] })
    expect(w.emitted('selection-change').at(-1)).toEqual([[1, 3]])
    await w.setProps({ modelValue: [1, 3] })
    const tr = w.findAll('tbody tr')[0]
    await tr.trigger('keydown', { key: 'Delete' })
    await tr.trigger('keydown', { key: 'F2' })
    await tr.trigger('keydown', { key: ' ' })
    expect(w.emitted('row-delete')[0][0]).toEqual({ Id: 1 })
    expect(w.emitted('row-dblclick')[0][0]).toEqual({ Id: 1 })
    expect(w.emitted('update:modelValue').at(-1)).toEqual([[3]])
  })

  it('ignores clicks on controls inside a row and shows the empty state without rows', async () => {
    const w = mount(DataTable, {
      props: { rows: [{ id: 1, a: 'x' }], columns: [{ key: 'a', label: 'A' }] },
      slots: { actions: '<button class="edit">e</button>' },
    })
    await w.find('button.edit').trigger('click')
    expect(w.emitted('row-click')).toBeUndefined()
    await w.find('tbody td').trigger('click')
    expect(w.emitted('row-click')[0]).toEqual([{ id: 1, a: 'x' }, 0])
    expect(w.find('th:last-child').text()).toBe('عملیات')
    await w.setProps({ rows: [] })
    expect(w.find('.empty-state').text()).toBe('موردی یافت نشد')
  })
})

describe('DatePicker', () => {
  it('lays out a month from Saturday with whole weeks', () => {
    // 1 Farvardin 1403 was a Wednesday: four blanks (Sat..Tue).
    const cells = monthGrid(1403, 0)
    expect(cells.slice(0, 5).map((c) => c && c.day)).toEqual([null, null, null, null, 1])
    expect(cells.length % 7).toBe(0)
    expect(cells.filter(Boolean)).toHaveLength(31)
    expect(cells.find((c) => c && c.day === 1).date).toBe('2024-03-20')
    expect(monthGrid(1403, 11).filter(Boolean)).toHaveLength(30)
    expect(monthGrid(1402, 11).filter(Boolean)).toHaveLength(29)
  })

  it.each([
    ['2024-05-02', { max: '2024-05-01' }, true],
    ['2024-05-01', { max: '2024-05-01' }, false],
    ['2024-04-30', { min: '2024-05-01' }, true],
    ['2024-05-02', { disableFuture: true }, true],
    ['2024-04-30', { disablePast: true }, true],
    ['2024-05-01', { disablePast: true, disableFuture: true }, false],
  ])('%s with %o disabled: %s', (date, limits, disabled) => {
    expect(isDayDisabled(date, limits, '2024-05-01')).toBe(disabled)
  })

  it('opens on the value’s month, picks a day as a Gregorian date and clears', async () => {
    const w = mount(DatePicker, { props: { modelValue: '2024-03-21', label: 'تاریخ' }, attachTo: attach() })
    expect(w.find('.date-picker__value').text()).toBe('1403/01/02')
    await w.find('.date-picker__trigger').trigger('click')
    const popup = overlay().querySelector('.date-picker__popup')
    expect(popup.getAttribute('aria-label')).toBe('تقویم شمسی')
    expect(popup.querySelectorAll('.dp-weekday')[0].textContent).toBe('ش')
    expect(popup.querySelector('.dp-day--selected').textContent.trim()).toBe('۲')
    popup.querySelector('[data-date="2024-03-25"]').click()
    await nextTick()
    expect(w.emitted('update:modelValue')[0]).toEqual(['2024-03-25'])
    expect(w.emitted('change')[0]).toEqual(['2024-03-25'])
    expect(overlay().querySelector('.date-picker__popup')).toBeNull()
    await w.find('.date-picker__clear').trigger('click')
    expect(w.emitted('update:modelValue').at(-1)).toEqual([''])
    expect(w.emitted('clear')).toHaveLength(1)
    w.unmount()
  })

  it('closes on Esc before a surrounding form sees the key', async () => {
    const cancel = vi.fn()
    const w = mount(DatePicker, { props: { modelValue: '' }, attachTo: attach() })
    pushContext('modal')
    const { registerShortcut } = await import('@/services/shortcuts')
    registerShortcut('esc', cancel, { context: 'modal', priority: 40, allowInInput: true })
    await w.find('.date-picker__trigger').trigger('click')
    dispatchKeydown(Object.assign(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })))
    await nextTick()
    expect(overlay().querySelector('.date-picker__popup')).toBeNull()
    expect(cancel).not.toHaveBeenCalled()
    dispatchKeydown(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))
    expect(cancel).toHaveBeenCalledTimes(1)
    w.unmount()
  })
})

describe('Tabs', () => {
  const tabs = [
    { value: 'a', label: 'الف', disabled: true },
    { value: 'b', label: 'ب' },
    { value: 'c', label: 'ج', disabled: true },
    { value: 'd', label: 'د' },
  ]
  it('moves with the arrow keys, Home and End over enabled tabs only', async () => {
    const w = mount(Tabs, { props: { modelValue: 'b', tabs }, slots: { b: '<p>panel b</p>' }, attachTo: attach() })
    expect(w.find('#panel-b').text()).toBe('panel b')
    const b = w.find('#tab-b')
    await b.trigger('keydown', { key: 'ArrowRight' })
    expect(w.emitted('update:modelValue').at(-1)).toEqual(['d'])
    await w.setProps({ modelValue: 'd' })
    await w.find('#tab-d').trigger('keydown', { key: 'Home' })
    expect(w.emitted('update:modelValue').at(-1)).toEqual(['b'])
    await w.setProps({ modelValue: 'b' })
    await w.find('#tab-b').trigger('keydown', { key: 'End' })
    expect(w.emitted('update:modelValue').at(-1)).toEqual(['d'])
    await w.find('#tab-a').trigger('click')
    expect(w.emitted('update:modelValue')).toHaveLength(3)
    w.unmount()
  })
})

describe('Modal', () => {
  it('focuses the first field, traps Tab, closes on Esc with cancel and restores the focus', async () => {
    const before = document.createElement('button')
    document.body.appendChild(before)
    before.focus()
    const w = mount(Modal, {
      props: { modelValue: false, title: 'عنوان' },
      slots: { default: '<input id="f1" /><input id="f2" />' },
      attachTo: attach(),
    })
    await w.setProps({ modelValue: true })
    await flush()
    expect(document.activeElement.id).toBe('f1')
    expect(document.body.classList.contains('modal-open')).toBe(true)
    const dialog = overlay().querySelector('[role="dialog"]')
    const buttons = dialog.querySelectorAll('.modal__footer button')
    expect([...buttons].map((b) => b.textContent.trim())).toEqual(['لغو', 'تأیید'])
    buttons[1].focus()
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })
    buttons[1].dispatchEvent(tab)
    expect(document.activeElement.getAttribute('aria-label')).toBe('بستن')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))
    expect(w.emitted('cancel')).toHaveLength(1)
    expect(w.emitted('update:modelValue').at(-1)).toEqual([false])
    await w.setProps({ modelValue: false })
    expect(document.activeElement).toBe(before)
    expect(document.body.classList.contains('modal-open')).toBe(false)
    expect(w.emitted('closed')).toHaveLength(1)
    w.unmount()
  })

  it('keeps itself open on Esc and backdrop when preventClose, and stays open on confirm while loading', async () => {
    const w = mount(Modal, { props: { modelValue: true, preventClose: true, confirmLoading: true }, attachTo: attach() })
    await flush()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))
    overlay().querySelector('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    overlay().querySelectorAll('.modal__footer button')[1].click()
    expect(w.emitted('update:modelValue')).toBeUndefined()
    w.unmount()
  })
})

describe('Button', () => {
  it('does not emit click while loading or disabled and hides its content behind a spinner', async () => {
    const w = mount(Button, { props: { loading: true }, slots: { default: 'ذخیره' } })
    await w.trigger('click')
    expect(w.emitted('click')).toBeUndefined()
    expect(w.find('.sr-only').text()).toBe('در حال پردازش...')
    await w.setProps({ loading: false, disabled: true })
    await w.trigger('click')
    expect(w.emitted('click')).toBeUndefined()
    await w.setProps({ disabled: false })
    await w.trigger('click')
    expect(w.emitted('click')).toHaveLength(1)
  })
})

describe('CustomerSelect', () => {
  it('looks up the name of a selected id that is not in its list', async () => {
    vi.stubGlobal('fetch', fakeFetch({ 'GET /web-config': { body: { web: true } }, 'GET /customers/search': { body: [{ id: 42, First_name: 'علی', Last_name: 'کریمی', Phone1: '0912' }] } }))
    const w = mount(CustomerSelect, { props: { modelValue: 42 }, attachTo: attach() })
    await flush()
    await flush()
    expect(w.find('input').element.value).toBe('علی کریمی')
    const f = globalThis.fetch
    expect(f.calls.at(-1).url).toBe('/customers/search?id=42')
    w.unmount()
  })

  it('searches 250 ms after typing and lists creation, clearing and results in order', async () => {
    currentPermissions.value = ['customer:create']
    const f = fakeFetch({
      'GET /web-config': { body: { web: true } },
      'GET /customers/search': ({ url }) => ({ body: url.includes('q=%D8%B9') ? [{ id: 1, First_name: 'علی', Last_name: 'کریمی', Phone1: '0912' }] : [] }),
    })
    vi.stubGlobal('fetch', f)
    const w = mount(CustomerSelect, { props: { modelValue: 0 }, attachTo: attach() })
    const input = w.find('input')
    await input.trigger('focus')
    await flush()
    // Only the timers: Vue drops events older than a handler, judged by the clock.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    await input.setValue('ع')
    expect(f.calls.filter((c) => c.url.includes('q=%D8%B9'))).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(250)
    vi.useRealTimers()
    await flush()
    const items = w.findAll('li').map((li) => li.text())
    expect(items).toEqual(['+ ایجاد مشتری جدید (F9)', 'بدون مشتری', 'علی کریمی — 0912'])
    await w.findAll('li')[2].trigger('mousedown')
    expect(w.emitted('update:modelValue').at(-1)).toEqual([1])
    expect(w.find('ul').exists()).toBe(false)
    w.unmount()
  })

  it('filters a given list locally: first 20 when empty, matches on name and phone', () => {
    const list = Array.from({ length: 40 }, (_, i) => ({ id: i, First_name: `n${i}`, Last_name: 'x', Phone1: `09${i}` }))
    expect(filterCustomers(list, '')).toHaveLength(20)
    expect(filterCustomers(list, 'N3 X').map((c) => c.id)).toEqual([3])
    expect(filterCustomers(list, '093').map((c) => c.id)).toEqual([3, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39])
  })

  it('sends numbers as numbers (0 when empty) when creating a customer', () => {
    const form = { ...emptyCustomerForm(), first: ' علی ', last: 'کریمی', phone1: '0912', budget_min: 2000000000, size_max: '' }
    expect(customerRequestBody(form)).toEqual({
      first: 'علی',
      last: 'کریمی',
      phone1: '0912',
      phone2: '',
      national: '',
      email: '',
      address: '',
      note: '',
      budget_min: 2000000000,
      budget_max: 0,
      desired_location: '',
      desired_type: 0,
      size_min: 0,
      size_max: 0,
      agent_id: 0,
    })
  })

  it('F9 inside a form window opens the creation window, which refuses a save without the required fields', async () => {
    currentPermissions.value = ['customer:create']
    const f = fakeFetch({
      'GET /web-config': { body: { web: true } },
      'GET /get_types': { body: [{ Id: 3, Name: 'آپارتمان' }] },
      'GET /get_all_agents': { body: [{ id: 5, first_name: 'رضا', last_name: 'نیک' }] },
      'POST /create_customer': ({ init }) => ({ body: { id: 77, First_name: JSON.parse(init.body).first, Last_name: 'نو' } }),
    })
    vi.stubGlobal('fetch', f)
    const { toast, _resetToasts } = await import('@/services/toast')
    _resetToasts()
    pushContext('modal')
    const w = mount(CustomerSelect, { props: { modelValue: 0 }, attachTo: attach() })
    dispatchKeydown(new KeyboardEvent('keydown', { key: 'F9', cancelable: true }))
    await flush()
    await flush()
    const dialog = overlay().querySelector('[role="dialog"]')
    expect(dialog.querySelector('.modal__title').textContent).toBe('ایجاد مشتری جدید')
    expect([...dialog.querySelectorAll('select option')].map((o) => o.textContent)).toEqual(['انتخاب کنید...', 'آپارتمان', 'بدون مشاور', 'رضا نیک'])
    dispatchKeydown(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, cancelable: true }))
    await flush()
    expect(toast.state.toasts.at(-1).message).toBe('نام، نام خانوادگی و شماره تماس الزامی است')
    const inputs = dialog.querySelectorAll('input')
    for (const [i, v] of [[0, 'مینا'], [1, 'نو'], [2, '0935']]) {
      inputs[i].value = v
      inputs[i].dispatchEvent(new Event('input'))
    }
    dispatchKeydown(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, cancelable: true }))
    await flush()
    await flush()
    const sent = JSON.parse(f.calls.find((c) => c.path === '/create_customer').init.body)
    expect([sent.first, sent.last, sent.phone1, sent.desired_type]).toEqual(['مینا', 'نو', '0935', 0])
    expect(w.emitted('update:modelValue').at(-1)).toEqual([77])
    expect(w.emitted('customer-created')[0][0].id).toBe(77)
    expect(overlay().querySelector('[role="dialog"]')).toBeNull()
    w.unmount()
  })
})

describe('form keyboard helper', () => {
  const Form = defineComponent({
    props: { onSubmit: Function, onCancel: Function },
    setup(props) {
      const form = ref(null)
      useFormKeyboard(form, { onSubmit: props.onSubmit, onCancel: props.onCancel })
      return () =>
        h('form', { ref: form }, [h('input', { id: 'a' }), h('textarea', { id: 'b' }), h('input', { id: 'c' }), h('button', { id: 'save', type: 'button' }, 'ذخیره')])
    },
  })
  const press = (target, key, mods = {}) => {
    const e = new KeyboardEvent('keydown', { key, cancelable: true, ...mods })
    Object.defineProperty(e, 'target', { value: target })
    dispatchKeydown(e)
    return e
  }

  it('moves on with Enter, keeps Enter in a text area, submits at the end and ignores a second submit while busy', async () => {
    pushContext('modal')
    let release
    const onSubmit = vi.fn(() => new Promise((r) => (release = r)))
    const onCancel = vi.fn()
    const w = mount(Form, { props: { onSubmit, onCancel }, attachTo: attach() })
    await flush()
    const [a, b, c] = ['a', 'b', 'c'].map((id) => document.getElementById(id))
    expect(document.activeElement).toBe(a)
    expect(press(a, 'Enter').defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(b)
    expect(press(b, 'Enter').defaultPrevented).toBe(false)
    press(c, 'Enter')
    press(c, 'Enter', { shiftKey: true })
    press(c, 's', { ctrlKey: true })
    expect(onSubmit).toHaveBeenCalledTimes(1)
    release()
    await flush()
    press(a, 's', { ctrlKey: true })
    expect(onSubmit).toHaveBeenCalledTimes(2)
    expect(press(a, 'Tab').defaultPrevented).toBe(false)
    press(a, 'Escape')
    expect(onCancel).toHaveBeenCalledTimes(1)
    w.unmount()
  })
})

describe('command palette search', () => {
  it('finds properties and customers by phone and lists at most three contracts', () => {
    const properties = [
      { Address: 'خیابان یک', Phone: '09121111111', Price: 5000000 },
      { Address: '', Phone: '0341', Price: 1090000 },
      { Address: 'کوچه دو', Phone: '', Price: 0 },
    ]
    const customers = [
      { First_name: 'علی', Last_name: 'کریمی', Phone1: '09350000000' },
      { First_name: 'Sara', Last_name: 'X', Phone1: '0341' },
    ]
    const contracts = [{ id: 1 }, { id: 2 }, { id: 3 }, { id: 4 }]
    const groups = buildSearchGroups('09', properties, customers, contracts)
    expect(groups.map((g) => [g.name, g.items.map((i) => i.title)])).toEqual([
      ['املاک', ['خیابان یک', 'بدون آدرس']],
      ['مشتریان', ['علی کریمی']],
      ['قرارداد‌ها', ['قرارداد 1', 'قرارداد 2', 'قرارداد 3']],
    ])
    expect(groups[0].items[0].subtitle).toBe('۵٬۰۰۰٬۰۰۰ تومان')
    expect(groups[2].items[0].subtitle).toBe('مشاهده')
    expect(buildSearchGroups('sara', properties, customers, [])[0].items[0].subtitle).toBe('0341')
  })

  it('finds a record typed in another spelling of the same Persian text', () => {
    const properties = [{ Address: 'خیابان‌های شمالی', Phone: '09120000000', Price: 1 }]
    const customers = [{ First_name: 'علي', Last_name: 'كريمي', Phone1: '۰۹۳۵۱۱۱۲۲۲۲' }]
    const titles = (q) => buildSearchGroups(q, properties, customers, []).flatMap((g) => g.items.map((i) => i.title))
    expect(titles('علی')).toEqual(['علي كريمي'])
    expect(titles('کریمی')).toEqual(['علي كريمي'])
    expect(titles('0935')).toEqual(['علي كريمي'])
    expect(titles('خیابانهای')).toEqual(['خیابان‌های شمالی'])
    expect(titles('۰۹۱۲')).toEqual(['خیابان‌های شمالی'])
  })
})

describe('shortcut help', () => {
  it('filters rows by label or keys and drops empty groups', () => {
    expect(filterShortcutGroups(SHORTCUT_GROUPS, 'ctrl+k').map((g) => [g.name, g.rows.map((r) => r.label)])).toEqual([['سراسری', ['جستجوی سریع']]])
    expect(filterShortcutGroups(SHORTCUT_GROUPS, 'جدید').map((g) => g.name)).toEqual(['سراسری', 'حسابداری'])
    expect(SHORTCUT_GROUPS.find((g) => g.name === 'تب‌ها').rows.map((r) => r.label)).toEqual(['نقشه', 'فایل‌ها', 'مشتریان', 'قرارداد‌ها', 'حسابداری', 'مشاوران', 'تنظیمات', 'پیامک', 'رویداد‌ها'])
    expect(keyCaps('Ctrl+Shift+Tab')).toEqual(['Ctrl', 'Shift', 'Tab'])
    expect(keyCaps('Home / End')).toEqual(['Home', '/', 'End'])
  })
})

export { currentUser }
