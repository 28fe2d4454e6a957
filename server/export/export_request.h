#pragma once
// The body of POST /api/accounting/export: which sheets to write and the filters of the accounting tabs.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::accexport {

// Sheets in the order they are written.
enum class Section {
    Summary,
    Transactions,
    Invoices,
    InvoiceItems,
    InvoicePayments,
    Commissions,
    SalaryConfigs,
    Salaries,
    SalaryAdvances,
    Pnl,
    CommissionReport,
    Categories,
    BankAccounts,
    PendingDeals,
};

struct SectionInfo {
    Section section;
    std::string_view key;
    std::string_view sheetName;
};

extern const std::array<SectionInfo, 14> kSections;
const SectionInfo& sectionInfo(Section s);

struct ExportRequest {
    std::vector<Section> sections;  // known keys only, in the fixed order, each once
    bool applyFilters = false;
    std::string start, end;  // as sent

    struct {
        std::string type, categoryId, start, end;
        bool showDrafts = false;
    } transactions;
    struct {
        std::string status;
    } invoices;
    struct {
        std::string agentId, status;
    } commissions;
    struct {
        std::string year, month, agentId;
    } salaries;
    struct {
        std::string start, end;
    } reports;
};

enum class ParseResult {
    Ok,
    Invalid,     // not a JSON object of the expected member types
    NoSections,  // no known sheet asked for
};

ParseResult parseExportRequest(std::string_view body, ExportRequest& out);

}  // namespace dravo::accexport
