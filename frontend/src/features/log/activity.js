// Labels of the activity log.
export const ACTION_LABELS = {
  create: 'ایجاد',
  update: 'ویرایش',
  delete: 'حذف',
  revert: 'بازگردانی',
  pay_invoice: 'پرداخت فاکتور',
  pay_commission: 'پرداخت کمیسیون',
}

export const ENTITY_LABELS = {
  property: 'ملک',
  customer: 'مشتری',
  agent: 'مشاور',
  contract: 'قرارداد',
  contract_template: 'قالب قرارداد',
  type: 'نوع ملک',
  visit: 'بازدید',
}

export const actionLabel = (a) => ACTION_LABELS[a] || a || ''
export const entityLabel = (e) => ENTITY_LABELS[e] || e || ''

export const LOG_POLL_MS = 2000
