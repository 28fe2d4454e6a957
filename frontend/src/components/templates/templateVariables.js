// Print-template categories and the variables the template editor offers for each.
// The printing screens fill the same names (contracts are filled by the server).

export const TEMPLATE_CATEGORIES = [
  { value: 'contract', label: 'قرارداد' },
  { value: 'match_report', label: 'گزارش تطابق' },
  { value: 'match_all_report', label: 'گزارش تطابق کلی' },
  { value: 'invoice', label: 'فاکتور' },
]

export const TEMPLATE_TYPES = [
  { value: 'sale', label: 'فروش' },
  { value: 'rental', label: 'اجاره' },
  { value: 'general', label: 'عمومی' },
]

export function templateTypeLabel(type) {
  const t = TEMPLATE_TYPES.find((x) => x.value === type)
  return t ? t.label : type || 'عمومی'
}

const v = (label, name) => ({ label, token: `{{${name}}}` })

export const TEMPLATE_VARIABLES = {
  contract: [
    {
      group: 'ملک',
      items: [v('آدرس ملک', 'property.address'), v('قیمت', 'property.price'), v('متراژ', 'property.metraj'), v('نوع ملک', 'property.type_name')],
    },
    { group: 'فروشنده', items: [v('نام فروشنده', 'seller.first_name'), v('تلفن فروشنده', 'seller.phone'), v('کد ملی', 'seller.national_id')] },
    { group: 'خریدار', items: [v('نام خریدار', 'buyer.first_name'), v('تلفن خریدار', 'buyer.phone')] },
    { group: 'مشاور', items: [v('نام مشاور', 'agent.first_name'), v('تلفن مشاور', 'agent.phone')] },
    { group: 'سایر', items: [v('تاریخ', 'date'), v('شماره قرارداد', 'contract_id')] },
  ],
  match_report: [
    {
      group: 'مشتری',
      items: [
        v('نام', 'customer.first_name'),
        v('نام خانوادگی', 'customer.last_name'),
        v('شماره تماس', 'customer.phone'),
        v('ایمیل', 'customer.email'),
        v('کد ملی', 'customer.national_id'),
        v('بودجه', 'customer.budget'),
        v('متراژ مورد نظر', 'customer.size'),
        v('موقعیت مورد نظر', 'customer.desired_location'),
        v('نوع ملک', 'customer.desired_type'),
        v('نوع معامله', 'customer.deal_type'),
        v('بودجه اجاره', 'customer.rental_budget'),
      ],
    },
    { group: 'گزارش', items: [v('تاریخ گزارش', 'report_date'), v('ساعت گزارش', 'report_time'), v('تعداد ملک‌های مطابق', 'match_count')] },
    { group: 'بلاک خودکار', items: [v('لیست ملک‌های مطابق (خودکار)', 'matched_properties_html')] },
  ],
  match_all_report: [
    {
      group: 'گزارش',
      items: [
        v('تاریخ گزارش', 'report_date'),
        v('ساعت گزارش', 'report_time'),
        v('کل مشتریان', 'total_customers'),
        v('مشتریان با معیار', 'customers_with_criteria'),
        v('مشتریان با تطابق', 'customers_with_matches'),
        v('کل ملک‌های مطابق', 'total_matches'),
      ],
    },
    { group: 'بلاک خودکار', items: [v('گزارش هر مشتری (خودکار)', 'customers_html')] },
  ],
  invoice: [
    {
      group: 'فاکتور',
      items: [
        v('شماره فاکتور', 'invoice.number'),
        v('وضعیت', 'invoice.status'),
        v('تاریخ صدور', 'invoice.issue_date'),
        v('تاریخ سررسید', 'invoice.due_date'),
        v('مبلغ کل', 'invoice.total'),
        v('مبلغ پرداخت‌شده', 'invoice.paid_amount'),
        v('مانده حساب', 'invoice.remaining'),
        v('یادداشت', 'invoice.notes'),
      ],
    },
    { group: 'مشتری', items: [v('نام مشتری', 'customer.name'), v('تلفن', 'customer.phone'), v('آدرس', 'customer.address'), v('کد ملی', 'customer.national_id')] },
    { group: 'آژانس', items: [v('نام آژانس', 'agency.name')] },
    { group: 'بلاک خودکار', items: [v('جدول اقلام فاکتور (خودکار)', 'items_table_html')] },
  ],
}
