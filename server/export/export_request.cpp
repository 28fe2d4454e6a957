/*
 * Turns the request body into an ExportRequest, or into the reason it cannot be used. The section
 * table drives the choice of sheets: its keys are matched against the names asked for, and its
 * order becomes the order of the result. Members are stored in `out` while they are read, so after
 * Invalid it may be partly filled and must not be used. Dates and ids stay the text that was sent;
 * nothing here checks their form.
 */
#include "export/export_request.h"

#include <nlohmann/json.hpp>

namespace dravo::accexport {

// sectionInfo indexes this table by enum value, so the rows must follow the order of the Section
// enumerators: Section::Invoices is 2 and has to be kSections[2]. A new section needs its row at
// the matching position and a larger array size here and in the header.
const std::array<SectionInfo, 14> kSections = {{
    {Section::Summary, "summary", "خلاصه"},
    {Section::Transactions, "transactions", "تراکنش‌ها"},
    {Section::Invoices, "invoices", "فاکتور‌ها"},
    {Section::InvoiceItems, "invoice_items", "اقلام فاکتور"},
    {Section::InvoicePayments, "invoice_payments", "پرداخت فاکتور"},
    {Section::Commissions, "commissions", "کمیسیون‌ها"},
    {Section::SalaryConfigs, "salary_configs", "تنظیمات حقوق"},
    {Section::Salaries, "salaries", "لیست حقوق"},
    {Section::SalaryAdvances, "salary_advances", "مساعده‌ها"},
    {Section::Pnl, "pnl", "سود و زیان"},
    {Section::CommissionReport, "commission_report", "گزارش کمیسیون"},
    {Section::Categories, "categories", "دسته‌بندی"},
    {Section::BankAccounts, "bank_accounts", "حساب‌های بانکی"},
    {Section::PendingDeals, "pending_deals", "معاملات در انتظار"},
}};

const SectionInfo& sectionInfo(Section s) { return kSections[static_cast<size_t>(s)]; }

namespace {

// Members are optional and null reads as absent; a member of the wrong type makes the whole body invalid,
// so a client bug is reported instead of silently exporting something else.
bool readText(const nlohmann::json& obj, const char* key, std::string& out) {
    // An absent member counts as success and leaves `out` untouched, so the defaults of
    // ExportRequest stay in force.
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool readBool(const nlohmann::json& obj, const char* key, bool& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// The nested filter object, or null when absent; false when present but not an object.
bool member(const nlohmann::json& obj, const char* key, const nlohmann::json*& out) {
    // A shared null value stands in for a missing object, so callers can ask is_object() without
    // testing the pointer first. Being static, it outlives the call.
    static const nlohmann::json kNull;
    out = &kNull;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_object()) return false;
    out = &*it;
    return true;
}

}  // namespace

ParseResult parseExportRequest(std::string_view body, ExportRequest& out) {
    // The false turns exceptions off: malformed text comes back as a discarded value, tested on
    // the next line.
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return ParseResult::Invalid;

    // Marks instead of a list remove duplicates and the client's order: ["pnl", "summary", "pnl"]
    // ends up as Summary, Pnl.
    std::array<bool, kSections.size()> asked{};
    if (auto it = doc.find("sections"); it != doc.end() && !it->is_null()) {
        if (!it->is_array()) return ParseResult::Invalid;
        for (const auto& v : *it) {
            if (!v.is_string()) return ParseResult::Invalid;
            const auto& key = v.get_ref<const std::string&>();
            for (const auto& info : kSections)
                if (info.key == key) asked[static_cast<size_t>(info.section)] = true;
        }
    }
    if (!readBool(doc, "apply_filters", out.applyFilters) || !readText(doc, "start", out.start) ||
        !readText(doc, "end", out.end))
        return ParseResult::Invalid;

    // The filters are read even when apply_filters is false, so a member of the wrong type fails
    // the request either way.
    const nlohmann::json* filters = nullptr;
    if (!member(doc, "filters", filters)) return ParseResult::Invalid;
    if (filters->is_object()) {
        const nlohmann::json* f = nullptr;
        if (!member(*filters, "transactions", f)) return ParseResult::Invalid;
        if (f->is_object() &&
            !(readText(*f, "type", out.transactions.type) && readText(*f, "category_id", out.transactions.categoryId) &&
              readText(*f, "start", out.transactions.start) && readText(*f, "end", out.transactions.end) &&
              readBool(*f, "show_drafts", out.transactions.showDrafts)))
            return ParseResult::Invalid;
        if (!member(*filters, "invoices", f)) return ParseResult::Invalid;
        if (f->is_object() && !readText(*f, "status", out.invoices.status)) return ParseResult::Invalid;
        if (!member(*filters, "commissions", f)) return ParseResult::Invalid;
        if (f->is_object() &&
            !(readText(*f, "agent_id", out.commissions.agentId) && readText(*f, "status", out.commissions.status)))
            return ParseResult::Invalid;
        if (!member(*filters, "salaries", f)) return ParseResult::Invalid;
        if (f->is_object() &&
            !(readText(*f, "year", out.salaries.year) && readText(*f, "month", out.salaries.month) &&
              readText(*f, "agent_id", out.salaries.agentId)))
            return ParseResult::Invalid;
        if (!member(*filters, "reports", f)) return ParseResult::Invalid;
        if (f->is_object() &&
            !(readText(*f, "start", out.reports.start) && readText(*f, "end", out.reports.end)))
            return ParseResult::Invalid;
    }

    // This appends, so `out.sections` must be empty on entry.
    for (const auto& info : kSections)
        if (asked[static_cast<size_t>(info.section)]) out.sections.push_back(info.section);
    if (out.sections.empty()) return ParseResult::NoSections;
    return ParseResult::Ok;
}

}  // namespace dravo::accexport
