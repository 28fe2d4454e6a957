#pragma once
// The accounting workbook's content: one sheet per chosen section, read from an office database.
#include <string>

#include "db/database.h"
#include "export/export_request.h"
#include "export/sheet_output.h"

namespace dravo::accexport {

struct WorkbookContext {
    std::string titlePrefix;  // the office name, or the generic report title
    std::string today;        // "YYYY-MM-DD", local
};

inline constexpr const char* kDefaultTitle = "گزارش حسابداری";

// Writes every chosen sheet of `request` to `out`, reading through `conn` (the caller holds any
// transaction it wants the sheets to share). Fails with the first query or output error.
db::Status buildAccountingWorkbook(db::Connection& conn, const ExportRequest& request, const WorkbookContext& context,
                                   SheetOutput& out);

}  // namespace dravo::accexport
