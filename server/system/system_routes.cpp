/*
 * Answers the health, ping, log and database overview requests. The log route turns its query into
 * a line count and passes it to the tail reader, whose error text becomes a plain 500 answer. The
 * database route builds one entry per database from the file's size and a count query, and falls
 * back to zeros where either cannot be had.
 */
#include "system/system_routes.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>

#include "core/context.h"
#include "db/database.h"
#include "core/json.h"
#include "core/log.h"
#include "text/text.h"

namespace dravo::system {

void health(httpd::Request&, httpd::Response& res) {
    // Asked often (by monitors and the clients' connection checks) and always the same: written once.
    static const std::string body = nlohmann::json{{"status", "ok"}, {"application", "VelkaramDRAVO"}}.dump();
    res.status = 200;
    res.contentType = "application/json; charset=utf-8";
    res.body = body;
    res.handled = true;
}

void ping(httpd::Request&, httpd::Response& res) { res.empty(200); }

bool tailLines(const std::string& path, size_t lines, std::vector<std::string>& out, std::string& error) {
    struct stat st {};
    // Opening a directory as a stream can succeed and fail only on reading, so other file types
    // are refused here. A failed stat falls through, and the open below reports the reason.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = "read " + path + ": not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    constexpr size_t kMaxLine = 64 * 1024;
    std::deque<std::string> keep;
    std::string line;
    while (std::getline(in, line)) {
        // Cuts what is kept, not what is read: getline has already taken the whole line into
        // memory.
        if (line.size() > kMaxLine) line.resize(kMaxLine);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        keep.push_back(std::move(line));
        if (keep.size() > lines) keep.pop_front();
    }
    if (in.bad()) {
        error = "read " + path + ": I/O error";
        return false;
    }
    out.assign(std::make_move_iterator(keep.begin()), std::make_move_iterator(keep.end()));
    return true;
}

void serverLog(httpd::Request& req, httpd::Response& res) {
    auto n = parseInt(req.query("lines"));
    // An absent, unparsable, zero or negative value means 100. There is no upper limit.
    size_t lines = (n && *n > 0) ? static_cast<size_t>(*n) : 100;
    std::vector<std::string> out;
    std::string err;
    if (!tailLines(req.ctx->file("server.log"), lines, out, err)) {
        res.text(500, err);
        return;
    }
    httpd::sendJson(res, nlohmann::json{{"lines", out}});
}

namespace {

nlohmann::ordered_json describeDatabase(db::Database* database, const std::string& fullPath, const char* name,
                                        const char* label, const char* file) {
    int64_t size = 0, total = 0, inactive = 0;
    struct stat st {};
    if (stat(fullPath.c_str(), &st) == 0) size = st.st_size;
    if (database) {
        if (auto conn = database->acquire()) {
            // SUM over an empty table is NULL, hence the COALESCE. A row whose status is NULL
            // counts in the total but not as inactive, because the comparison is not true for it.
            db::Statement q(*conn,
                            "SELECT COUNT(*), COALESCE(SUM(CASE WHEN status != 'available' THEN 1 ELSE 0 END), 0) "
                            "FROM melk");
            if (q.step()) {
                total = q.i64(0);
                inactive = q.i64(1);
            }
        }
    }
    // The path member holds the short file name, not the full path used for the size.
    return {{"name", name}, {"label", label}, {"path", file}, {"size", size}, {"inactive_count", inactive},
            {"total_count", total}};
}

}  // namespace

void archiveDatabases(httpd::Request& req, httpd::Response& res) {
    auto* ctx = req.ctx;
    nlohmann::ordered_json out = {
        {"databases",
         {describeDatabase(ctx->main.get(), ctx->file("database.db"), "main", "فعال", "database.db"),
          describeDatabase(ctx->archive.get(), ctx->file("archive.db"), "archive", "بایگانی", "archive.db")}}};
    httpd::sendJson(res, out);
}

}  // namespace dravo::system
