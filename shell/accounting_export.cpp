/*
 * Fetches the accounting workbook from the server and saves it where the user chooses.
 * saveAccountingExport picks the server address, fetchAccountingExport posts the request and
 * judges the answer while it streams in, and then the save dialog is shown and the file written.
 * The two response callbacks leave their findings in local variables, which the code after the
 * send turns into a result or an error text. The one state kept between calls is the override of
 * the size limit.
 */
#include "accounting_export.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "http_client/http_client.h"
#include "media_type.h"
#include "settings.h"
#include "text/text.h"
#include "url.h"

namespace dravo::shell {

namespace {

std::atomic<int64_t> g_limitOverride{0};

int64_t maxExportBytes() {
    int64_t o = g_limitOverride.load();
    return o > 0 ? o : kMaxExportBytes;
}

// Cuts at either kind of slash, so the suggested name carries no directory: "tmp/a.xlsx" gives
// "a.xlsx". "x/" and ".." give an empty name, for which fetchAccountingExport puts in its default.
std::string lastPathElement(const std::string& name) {
    size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base == "." || base == "..") return {};
    return base;
}

// The "error" member of a JSON error body, matched without regard to letter case.
std::string errorMember(const std::string& body) {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return {};
    std::string found;
    // Keys come in sorted order and the last match wins: {"Error":"a","error":"b"} gives "b", as
    // capitals sort first. A match that is not a string ends the search with no message.
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (!iequals(it.key(), "error")) continue;
        if (!it.value().is_string()) return {};
        found = it.value().get<std::string>();
    }
    return found;
}

std::string writeWholeFile(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "open " + path + ": " + std::strerror(errno);
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Built before close(), which may overwrite errno.
            std::string e = "write " + path + ": " + std::strerror(errno);
            ::close(fd);
            return e;
        }
        // write() may take fewer bytes than offered, so the loop goes on from the new offset.
        off += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return "close " + path + ": " + std::strerror(errno);
    return {};
}

}  // namespace

void setMaxExportBytesForTesting(int64_t limit) { g_limitOverride = limit; }

std::string accountingExportFilenameFromHeader(const std::string& value) {
    if (trim(value).empty()) return {};
    std::string mediaType;
    std::map<std::string, std::string> params;
    if (!parseMediaType(value, mediaType, params)) return {};
    auto it = params.find("filename");
    if (it == params.end()) return {};
    std::string name = trim(it->second);
    if (name.empty()) return {};
    return lastPathElement(name);
}

bool fetchAccountingExport(const std::string& server, const std::string& token, const std::string& database,
                           const std::string& payload, AccountingExport& out, std::string& error) {
    const std::string address = trim(server);
    if (address.empty()) {
        error = "آدرس سرور تنظیم نشده است";
        return false;
    }
    Url u;
    std::string parseError;
    if (!parseUrl(address, u, parseError) || (u.scheme != "http" && u.scheme != "https") || u.host.empty()) {
        error = "آدرس سرور نامعتبر است: " + address;
        return false;
    }
    std::string base = address;
    while (!base.empty() && base.back() == '/') base.pop_back();

    http::Request req;
    req.method = "POST";
    req.url = base + "/api/accounting/export";
    req.body = payload;
    req.timeout = std::chrono::seconds(300);
    req.headers.set("Content-Type", "application/json");
    if (!token.empty()) req.headers.set("Authorization", "Bearer " + token);
    if (!database.empty() && database != "main") req.headers.set("X-Database", database);

    const int64_t limit = maxExportBytes();
    int status = 0;
    std::string contentType;
    bool badType = false;
    bool tooLarge = false;
    std::string body;
    req.onHead = [&](const http::ResponseHead& head) {
        status = head.status;
        contentType = head.headers.get("Content-Type");
        // A 200 without a Content-Type is accepted; one naming another type, such as an HTML page,
        // is stopped at the head. For other statuses the type does not matter, as their body is
        // searched for an error text.
        if (status == 200 && !contentType.empty() && contentType.find("spreadsheetml") == std::string::npos &&
            contentType.find("octet-stream") == std::string::npos) {
            badType = true;
            return false;
        }
        return true;
    };
    req.onBody = [&](std::string_view chunk) {
        if (status == 200) {
            // Read at most one byte past the limit: that byte alone tells the answer is too large.
            size_t room = static_cast<size_t>(limit + 1) - body.size();
            // With a limit of 10, 8 bytes held and a chunk of 5, room is 3: the body grows to 11
            // and the transfer is stopped.
            body.append(chunk.substr(0, std::min(room, chunk.size())));
            if (static_cast<int64_t>(body.size()) > limit) {
                tooLarge = true;
                return false;
            }
            return true;
        }
        size_t room = kMaxErrorBodyBytes - body.size();
        body.append(chunk.substr(0, std::min(room, chunk.size())));
        return body.size() < kMaxErrorBodyBytes;
    };
    http::Response res = http::send(req);
    // Stops made by the callbacks are tested first, so they get their own message instead of the
    // general transfer error below.
    if (badType) {
        error = "پاسخ سرور فایل اکسل نبود (" + contentType + ")";
        return false;
    }
    if (tooLarge) {
        error = "حجم فایل اکسل بیش از حد مجاز است";
        return false;
    }
    // Status 0 means no head was seen. A transfer that was stopped at kMaxErrorBodyBytes on a
    // non-200 answer is let through, so that the server's message can still be read; if the cut
    // leaves broken JSON, errorMember finds nothing and the text with the status is used.
    if (status == 0 || (!res.ok && !(res.stoppedByCaller && status != 200))) {
        error = res.error.empty() ? "request failed" : res.error;
        return false;
    }
    if (status != 200) {
        std::string message = errorMember(body);
        if (!message.empty()) {
            error = message;
        } else {
            error = "ساخت فایل اکسل ناموفق بود (HTTP " + std::to_string(status) + ")";
        }
        return false;
    }
    out.bytes = std::move(body);
    out.fileName = accountingExportFilenameFromHeader(res.headers.get("Content-Disposition"));
    if (out.fileName.empty()) out.fileName = "accounting.xlsx";
    return true;
}

bool saveAccountingExport(const AccountingExportSaveRequest& request, platform::Application* app,
                          std::string& savedPath, std::string& error) {
    savedPath.clear();
    std::string server = trim(request.server_url);
    if (server.empty()) server = currentSettings().server_url;
    if (server.empty()) server = "http://127.0.0.1:6677";

    AccountingExport file;
    // Fetched before the dialog opens, as the suggested name comes from the answer and a failed
    // export should not ask for a path.
    if (!fetchAccountingExport(server, request.token, request.database, request.payload, file, error)) return false;
    if (!app) {
        error = "no application instance";
        return false;
    }
    platform::SaveDialogOptions options;
    options.suggestedName = file.fileName;
    options.canCreateDirectories = true;
    options.filterName = "Excel Workbook";
    options.filterPattern = "*.xlsx";
    platform::SaveDialogResult chosen = app->saveFileDialog(options);
    if (!chosen.error.empty()) {
        error = chosen.error;
        return false;
    }
    if (chosen.path.empty()) return true;  // cancelled: nothing written, no error
    std::string path = chosen.path;
    // "report" becomes "report.xlsx", while "report.XLSX" stays, as the test ignores case.
    if (!endsWith(toLowerAscii(path), ".xlsx")) path += ".xlsx";
    std::string writeError = writeWholeFile(path, file.bytes);
    if (!writeError.empty()) {
        error = writeError;
        return false;
    }
    // Set only after the whole file is written, so a failure leaves savedPath empty.
    savedPath = path;
    return true;
}

}  // namespace dravo::shell
