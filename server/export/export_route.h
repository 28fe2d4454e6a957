#pragma once
// POST /api/accounting/export: builds the accounting workbook and sends it as a file download.
#include <atomic>

#include "core/request.h"

namespace dravo::accexport {

// One export at a time in the whole process; a second caller is turned away instead of queueing, since
// each export may read the whole ledger.
class ExportSlot {
public:
    ExportSlot() : acquired_(!busy_.exchange(true)) {}
    ~ExportSlot() {
        if (acquired_) busy_.store(false);
    }
    ExportSlot(const ExportSlot&) = delete;
    ExportSlot& operator=(const ExportSlot&) = delete;
    bool acquired() const { return acquired_; }

private:
    inline static std::atomic<bool> busy_{false};
    bool acquired_;
};

inline constexpr const char* kXlsxContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
// The office name shown in every sheet title (app_settings of the main database).
inline constexpr const char* kOfficeNameSetting = "office_name";

void exportAccounting(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::accexport
