#pragma once
// The accounting export: fetched from the backend server by the shell and saved through a
// native save dialog.
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace dravo::shell {

struct AccountingExportSaveRequest {
    std::string server_url;
    std::string token;
    std::string database;
    std::string payload;
};

inline constexpr int64_t kMaxExportBytes = 268435456;  // 256 MiB
inline constexpr size_t kMaxErrorBodyBytes = 8192;

struct AccountingExport {
    std::string bytes;
    std::string fileName;
};

// POSTs the export request; false with an error text (shown to the user) on failure.
bool fetchAccountingExport(const std::string& server, const std::string& token, const std::string& database,
                           const std::string& payload, AccountingExport& out, std::string& error);

// File name suggested by a Content-Disposition value (RFC 2231 filename* wins over filename);
// only its last path element; empty when there is none or the value does not parse.
std::string accountingExportFilenameFromHeader(const std::string& value);

// The whole App.SaveAccountingExport: fetch, ask where to save, write. Returns the saved
// path (empty when the user cancelled) or an error text.
bool saveAccountingExport(const AccountingExportSaveRequest& request, platform::Application* app,
                          std::string& savedPath, std::string& error);

// Test hook: overrides the export size limit (0 restores the real one).
void setMaxExportBytesForTesting(int64_t limit);

}  // namespace dravo::shell
