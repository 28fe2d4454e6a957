/*
 * Handles one export from request body to downloadable file. It parses the body, takes the
 * process-wide slot, borrows a connection, writes the workbook to a temporary file within one
 * transaction and gives the path to the response. The body is checked before the slot is taken, so
 * an invalid request never keeps another export out. Failures after the slot is taken are logged
 * and answered with 500 through fail().
 */
#include "export/export_route.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/context.h"
#include "export/accounting_workbook.h"
#include "export/export_dates.h"
#include "export/xlsx_output.h"
#include "core/json.h"
#include "core/log.h"
#include "settings/app_settings.h"
#include "text/text.h"

namespace dravo::accexport {

namespace {

constexpr const char* kBuildFailed = "ساخت فایل اکسل ناموفق بود";

std::string tempDirectory() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : dir.string();
}

// A new empty file "accounting-export-*.xlsx" in the temporary directory; "" with errno on failure.
std::string makeTempFile() {
    std::string pattern = tempDirectory() + "/accounting-export-XXXXXX.xlsx";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // The 5 is the length of ".xlsx", which mkstemps leaves in place while it overwrites the six
    // X's; that is why the pattern sits in a writable, NUL-terminated buffer. The file now exists
    // under that name, so the descriptor is not needed.
    int fd = mkstemps(buf.data(), 5);
    if (fd < 0) return {};
    ::close(fd);
    return buf.data();
}

// The cause goes to the log only; the client gets a general text. Callers pass `tempFile` once the
// file exists, otherwise it would stay on disk.
void fail(httpd::Response& res, const char* logMessage, const std::string& cause, const std::string& tempFile = {}) {
    log::error(logMessage, {{"error", cause}});
    if (!tempFile.empty()) std::remove(tempFile.c_str());
    httpd::sendError(res, 500, kBuildFailed);
}

}  // namespace

void exportAccounting(httpd::Request& req, httpd::Response& res) {
    ExportRequest request;
    switch (parseExportRequest(req.body, request)) {
        case ParseResult::Invalid: return httpd::sendError(res, 400, "درخواست نامعتبر است");
        case ParseResult::NoSections: return httpd::sendError(res, 400, "حداقل یک برگه را انتخاب کنید");
        case ParseResult::Ok: break;
    }

    // The destructor frees the slot on every return below.
    ExportSlot slot;
    if (!slot.acquired())
        return httpd::sendError(res, 429, "یک خروجی دیگر در حال ساخت است؛ لطفاً چند لحظه صبر کنید");

    if (!req.db) return fail(res, "accounting export failed", "no database for the request");
    std::string dbError;
    auto conn = req.db->acquire(&dbError);
    if (!conn) return fail(res, "accounting export failed", dbError);

    WorkbookContext context;
    context.today = todayIsoDate();
    std::string office = (req.ctx && req.ctx->main) ? trim(settings::getSetting(*req.ctx->main, kOfficeNameSetting)) : "";
    context.titlePrefix = office.empty() ? kDefaultTitle : office;

    std::string path = makeTempFile();
    if (path.empty()) return fail(res, "accounting export temp file failed", std::strerror(errno));

    std::string error;
    {
        XlsxOutput out(path, kDefaultTitle, "Dravo");
        // One read transaction, so every sheet and total describes the same moment of the ledger.
        db::Status began = conn->exec("BEGIN");
        // If BEGIN fails, its status takes the place of the build result: no sheet is written, and
        // neither COMMIT nor ROLLBACK is sent.
        db::Status built = began ? buildAccountingWorkbook(*conn, request, context, out) : began;
        if (began) conn->exec(built ? "COMMIT" : "ROLLBACK");
        if (!built) return fail(res, "accounting export failed", built.error, path);
        if (!out.close(error)) return fail(res, "accounting export write failed", error, path);
    }
    // By now the block above has ended and `out` is destroyed, so the check sees the finished
    // file.
    if (::access(path.c_str(), R_OK) != 0) return fail(res, "accounting export close failed", std::strerror(errno), path);

    std::string start = rangeStart(request.start);
    // downloadFileName expects an exclusive end and steps back one day, so an end sent as
    // 2025-01-31 is named by that same day.
    std::string end = endExclusiveDate(request.end);
    res.status = 200;
    res.contentType = kXlsxContentType;
    res.setHeader("Content-Disposition", attachmentDisposition(downloadFileName(start, end, context.today)));
    res.filePath = path;
    res.deleteFileAfterSend = true;
    res.handled = true;
}

}  // namespace dravo::accexport
