/*
 * Holds the built-in print templates as constant HTML texts and hands them out as one fixed list.
 * Each text is a raw string literal whose {{...}} placeholders are plain characters here: nothing
 * in this code fills them in, so a misspelt one still compiles. The list stores only pointers to
 * these literals, which live as long as the program, so reading it copies no template text. A raw
 * literal ends at the first closing parenthesis followed directly by a double quote, so that pair
 * must not occur inside a body.
 */
#include "db/default_templates.h"

namespace dravo::db {

namespace {

// The price placeholder occurs twice, in the property table and in the sentence of terms, so a
// change to its name has to be made in both. The water, electricity and gas labels are top-level
// names, unlike the property.* fields beside them.
const char* const kContract = R"(<div dir="rtl" style="font-family: Vazirmatn, Tahoma, sans-serif; line-height: 2; text-align: right;">
<h2 style="text-align: center;">قرارداد فروش ملک</h2>
<p style="text-align: left;">تاریخ: {{date}} &nbsp; | &nbsp; شماره قرارداد: {{contract_id}}</p>
<h3>مشخصات ملک</h3>
<table style="width: 100%; border-collapse: collapse;" border="1" cellpadding="6">
<tr><td>نوع ملک</td><td>{{property.type_name}}</td><td>متراژ</td><td>{{property.metraj}}</td></tr>
<tr><td>ابعاد</td><td>{{property.dimension}}</td><td>قیمت (تومان)</td><td>{{property.price}}</td></tr>
<tr><td>آب</td><td>{{water_label}}</td><td>برق</td><td>{{electricity_label}}</td></tr>
<tr><td>گاز</td><td>{{gas_label}}</td><td>تلفن</td><td>{{property.phone}}</td></tr>
<tr><td>آدرس</td><td colspan="3">{{property.address}}</td></tr>
</table>
<h3>فروشنده</h3>
<p>نام: {{seller.first_name}} {{seller.last_name}} &nbsp; | &nbsp; کد ملی: {{seller.national_id}} &nbsp; | &nbsp; تلفن: {{seller.phone}}</p>
<p>نشانی: {{seller.address}}</p>
<h3>خریدار</h3>
<p>نام: {{buyer.first_name}} {{buyer.last_name}} &nbsp; | &nbsp; کد ملی: {{buyer.national_id}} &nbsp; | &nbsp; تلفن: {{buyer.phone}}</p>
<p>نشانی: {{buyer.address}}</p>
<h3>مشاور املاک</h3>
<p>نام: {{agent.first_name}} {{agent.last_name}} &nbsp; | &nbsp; تلفن: {{agent.phone}} &nbsp; | &nbsp; شعبه: {{agent.branch}}</p>
<h3>شرایط</h3>
<p>فروشنده ملک فوق را با مشخصات یادشده به خریدار واگذار می‌کند و خریدار ثمن معامله را به مبلغ {{property.price}} تومان می‌پردازد.</p>
<table style="width: 100%; margin-top: 48px; text-align: center;">
<tr><td>امضای فروشنده</td><td>امضای خریدار</td><td>امضای مشاور</td></tr>
</table>
</div>)";

// {{matched_properties_html}} stands directly in the outer div, outside any table or paragraph, so
// its value has to bring its own enclosing markup.
const char* const kMatchReport = R"(<div dir="rtl" style="font-family: Vazirmatn, Tahoma, sans-serif; line-height: 1.9; text-align: right;">
<h2 style="text-align: center;">گزارش تطابق ملک</h2>
<p>تاریخ گزارش: {{report_date}} &nbsp; | &nbsp; ساعت: {{report_time}}</p>
<h3>مشخصات مشتری</h3>
<table style="width: 100%; border-collapse: collapse;" border="1" cellpadding="6">
<tr><td>نام</td><td>{{customer.first_name}} {{customer.last_name}}</td><td>شماره تماس</td><td>{{customer.phone}}</td></tr>
<tr><td>نوع ملک</td><td>{{customer.desired_type}}</td><td>نوع معامله</td><td>{{customer.deal_type}}</td></tr>
<tr><td>بودجه</td><td>{{customer.budget}}</td><td>بودجه اجاره</td><td>{{customer.rental_budget}}</td></tr>
<tr><td>متراژ مورد نظر</td><td>{{customer.size}}</td><td>موقعیت مورد نظر</td><td>{{customer.desired_location}}</td></tr>
</table>
<h3>ملک‌های مطابق ({{match_count}})</h3>
{{matched_properties_html}}
</div>)";

// The figures sit in a second table row and belong to the headings above them by position alone:
// moving one of the four cells means moving its partner too.
const char* const kMatchAllReport = R"(<div dir="rtl" style="font-family: Vazirmatn, Tahoma, sans-serif; line-height: 1.9; text-align: right;">
<h2 style="text-align: center;">گزارش تطابق کلی مشتریان</h2>
<p>تاریخ گزارش: {{report_date}} &nbsp; | &nbsp; ساعت: {{report_time}}</p>
<table style="width: 100%; border-collapse: collapse; text-align: center;" border="1" cellpadding="6">
<tr><td>کل مشتریان</td><td>مشتریان با معیار</td><td>مشتریان با تطابق</td><td>کل ملک‌های مطابق</td></tr>
<tr><td>{{total_customers}}</td><td>{{customers_with_criteria}}</td><td>{{customers_with_matches}}</td><td>{{total_matches}}</td></tr>
</table>
<h3>تطابق هر مشتری</h3>
{{customers_html}}
</div>)";

// The total, the paid amount and the remainder are three separate placeholders; the template does
// no arithmetic, so the values supplied have to agree with each other.
const char* const kInvoice = R"(<div dir="rtl" style="font-family: Vazirmatn, Tahoma, sans-serif; line-height: 1.9; text-align: right;">
<h2 style="text-align: center;">{{agency.name}}</h2>
<h3 style="text-align: center;">فاکتور فروش</h3>
<table style="width: 100%; border-collapse: collapse;" border="1" cellpadding="6">
<tr><td>شماره فاکتور</td><td>{{invoice.number}}</td><td>وضعیت</td><td>{{invoice.status}}</td></tr>
<tr><td>تاریخ صدور</td><td>{{invoice.issue_date}}</td><td>تاریخ سررسید</td><td>{{invoice.due_date}}</td></tr>
</table>
<h3>مشتری</h3>
<p>نام: {{customer.name}} &nbsp; | &nbsp; تلفن: {{customer.phone}} &nbsp; | &nbsp; کد ملی: {{customer.national_id}}</p>
<p>نشانی: {{customer.address}}</p>
<h3>اقلام</h3>
{{items_table_html}}
<table style="width: 100%; border-collapse: collapse; margin-top: 12px;" border="1" cellpadding="6">
<tr><td>مبلغ کل</td><td>{{invoice.total}}</td></tr>
<tr><td>مبلغ پرداخت‌شده</td><td>{{invoice.paid_amount}}</td></tr>
<tr><td>مانده حساب</td><td>{{invoice.remaining}}</td></tr>
</table>
<p>یادداشت: {{invoice.notes}}</p>
</div>)";

}  // namespace

const std::vector<DefaultTemplate>& defaultTemplates() {
    // Built on the first call, once even if several threads arrive together, and then shared. The
    // three members of an entry are all const char*, so swapping category, name or body would
    // compile unnoticed; keep the order of the struct.
    static const std::vector<DefaultTemplate> list = {
        {"contract", "قالب پیش‌فرض قرارداد فروش", kContract},
        {"match_report", "قالب پیش‌فرض گزارش تطابق", kMatchReport},
        {"match_all_report", "قالب پیش‌فرض گزارش تطابق کلی", kMatchAllReport},
        {"invoice", "قالب پیش‌فرض فاکتور", kInvoice},
    };
    return list;
}

}  // namespace dravo::db
