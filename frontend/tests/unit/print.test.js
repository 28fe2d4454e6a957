import { describe, it, expect, vi } from 'vitest'
import { fillTemplate, buildPrintPage, printDocument, openPrintWindow } from '@/services/print'
import { sanitizeHtml, escapeHtml } from '@/utils/html'
import { tableCount, promptTable, tableHtml } from '@/components/editor/richText'

describe('template filler', () => {
  it.each([
    ['spaces inside the braces', 'سلام {{ customer.first_name }}!', { 'customer.first_name': 'علی' }, 'سلام علی!'],
    ['no spaces', '{{report_date}}', { report_date: '۱ مهر' }, '۱ مهر'],
    ['a hyphen is not part of a name', '{{customer-name}}', { 'customer-name': 'x' }, '{{customer-name}}'],
    ['an absent variable becomes empty', 'a{{missing}}b', {}, 'ab'],
    ['a null value becomes empty', 'a{{x}}b', { x: null }, 'ab'],
    ['zero is kept', '{{n}}', { n: 0 }, '0'],
    ['repeated tokens', '{{a}}-{{a}}', { a: '1' }, '1-1'],
  ])('%s', (_, template, vars, expected) => {
    expect(fillTemplate(template, vars)).toBe(expected)
  })

  it('gives an empty text for an empty or missing template', () => {
    expect(fillTemplate('', { a: 1 })).toBe('')
    expect(fillTemplate(null, { a: 1 })).toBe('')
    expect(fillTemplate(undefined)).toBe('')
  })

  it('escapes record text but inserts the built _html blocks as they are', () => {
    const out = fillTemplate('<p>{{customer.first_name}}</p>{{matched_properties_html}}', {
      'customer.first_name': '<img src=x onerror=alert(1)>',
      matched_properties_html: '<div class="mr-card">کارت</div>',
    })
    expect(out).toBe('<p>&lt;img src=x onerror=alert(1)&gt;</p><div class="mr-card">کارت</div>')
  })
})

describe('HTML allow-list', () => {
  it('keeps formatting and tables, drops scripts, handlers and script URLs', () => {
    const html =
      '<h2 style="text-align:center">عنوان</h2><table><tr><td>۱</td></tr></table><script>alert(1)</script>' +
      '<img src="x" onerror="alert(2)"><a href="javascript:alert(3)">پیوند</a><iframe src="/"></iframe><p onclick="x()">متن</p>'
    const out = sanitizeHtml(html)
    expect(out).toContain('<h2 style="text-align:center">عنوان</h2>')
    expect(out).toContain('<td>۱</td>')
    expect(out).not.toMatch(/script|onerror|onclick|javascript|iframe/i)
    expect(out).toContain('<p>متن</p>')
  })

  it('keeps style blocks only for print pages', () => {
    const html = '<style>h2{color:red}</style><h2>x</h2>'
    expect(sanitizeHtml(html)).toBe('<h2>x</h2>')
    expect(sanitizeHtml(html, { keepStyleBlocks: true })).toContain('<style>')
  })

  it('escapes the five HTML-special characters', () => {
    expect(escapeHtml(`<a href="x">'&'</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;')
    expect(escapeHtml(null)).toBe('')
  })
})

describe('print window', () => {
  it('writes a right-to-left A4 page that prints itself, with the extra CSS after the built-in rules', () => {
    const page = buildPrintPage('عنوان <x>', '<p>بدنه</p>', '.extra{color:red}')
    expect(page).toMatch(/<html lang="fa" dir="rtl">/)
    expect(page).toContain('<meta charset="UTF-8">')
    expect(page).toContain('<title>عنوان &lt;x&gt;</title>')
    expect(page).toContain('<p>بدنه</p>')
    expect(page).toContain('window.print()')
    const written = []
    const fake = { document: { open: vi.fn(), write: (h) => written.push(h), close: vi.fn() }, opener: window }
    vi.spyOn(window, 'open').mockReturnValue(fake)
    expect(openPrintWindow('t', '<b>x</b>', '.mine{}')).toBe(fake)
    expect(fake.opener).toBe(null)
    const html = written.join('')
    expect(html).toContain('@page { size: A4; margin: 15mm; }')
    expect(html.indexOf('.print-footer')).toBeLessThan(html.indexOf('.mine{}'))
  })

  it('returns null and prints nothing when the browser refuses a window', () => {
    vi.spyOn(window, 'open').mockReturnValue(null)
    expect(printDocument('t', 'x')).toBe(null)
  })
})

describe('table prompts', () => {
  it.each([
    ['3', 3],
    [' 20 ', 20],
    ['1', 1],
    ['0', null],
    ['21', null],
    ['abc', null],
    ['2.5', null],
    ['', null],
    [null, null],
  ])('answer %j reads as %j', (answer, expected) => {
    expect(tableCount(answer)).toBe(expected)
  })

  it('asks for rows then columns, prefilled with 3, and stops at the first refusal', () => {
    const asked = []
    expect(promptTable((q, d) => (asked.push([q, d]), '2'))).toBe(tableHtml(2, 2))
    expect(asked).toEqual([
      ['تعداد سطرها:', '3'],
      ['تعداد ستون‌ها:', '3'],
    ])
    const once = vi.fn(() => null)
    expect(promptTable(once)).toBe(null)
    expect(once).toHaveBeenCalledTimes(1)
    expect(promptTable((q) => (q.startsWith('تعداد سطر') ? '2' : '21'))).toBe(null)
  })

  it('builds bordered non-empty cells and a paragraph after the table', () => {
    const html = tableHtml(2, 3)
    const doc = new DOMParser().parseFromString(html, 'text/html')
    expect(doc.querySelectorAll('tr')).toHaveLength(2)
    expect(doc.querySelectorAll('td')).toHaveLength(6)
    expect(doc.querySelector('td').getAttribute('style')).toContain('min-width: 60px')
    expect(doc.querySelector('td').textContent).toBe('\u00a0')
    expect(doc.body.lastElementChild.tagName).toBe('P')
  })
})
