/*
 * Moves properties whose status is no longer available out of the main database into the archive,
 * and mirrors customers and lookup tables there at start. The archive file is attached as schema
 * arch to one main connection, so plain SQL copies rows between the two files. run backs up, lists
 * the properties, then lets archiveOne copy and delete each in its own transaction before the
 * image folder follows. Copying goes through sharedColumns, so the two schemas may differ in
 * columns. The two routes at the end turn these results into JSON.
 */
#include "archive/archive.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "activity_log/activity_log.h"
#include "db/schema_defs.h"
#include "core/context.h"
#include "backups/backups.h"
#include "db/database.h"
#include "core/json.h"
#include "core/log.h"
#include "settings/app_settings.h"

namespace dravo::archive {
namespace {

namespace fs = std::filesystem;

// Held through the whole run, backup included, so a second caller lists only what the first left
// behind. dryRun does not take it and can count in the middle of a run.
std::mutex g_runMu;
std::mutex g_failMu;
std::optional<std::pair<double, double>> g_failAt;

// A NULL status counts as available, so such a row stays in main. countMain spells out the same
// test for its melk alias m, and the two must agree or a dry run counts other rows than a run
// moves.
constexpr const char* kInactive = "COALESCE(status,'available') != 'available'";

// Builds the image folder name from six decimals: 35.5 and 51.5 print as 35.500000_51.500000 and
// become 35_500000_51_500000. The uploads folders use this same form, so another precision would
// miss them.
std::string folderName(double lat, double lng) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%f_%f", lat, lng);
    std::string s = buf;
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

// Columns present in both the main and the attached archive table, double-quoted for SQL.
std::string sharedColumns(db::Connection& conn, const std::string& table, std::string& error) {
    std::vector<std::string> mainCols, archCols;
    for (auto [schema, out] : {std::pair{"main", &mainCols}, std::pair{"arch", &archCols}}) {
        db::Statement st(conn, std::string("SELECT name FROM pragma_table_info(?, '") + schema + "')");
        st.bind(1, table);
        while (st.step()) out->push_back(st.text(0));
        if (!st.ok()) {
            error = st.error();
            return {};
        }
    }
    // Keeps main's column order, and one list serves both INSERT and SELECT, so values line up
    // even if the archive orders its columns differently. With main id, a, b and archive b, id the
    // result is "id", "b".
    std::string cols;
    for (const auto& c : mainCols) {
        bool inArchive = false;
        for (const auto& a : archCols)
            if (a == c) inArchive = true;
        if (!inArchive) continue;
        if (!cols.empty()) cols += ", ";
        cols += "\"" + c + "\"";  // names from the schema itself, quoted
    }
    if (cols.empty()) error = "no shared columns for " + table;
    return cols;
}

template <class... A>
bool execBound(db::Connection& conn, const std::string& sql, std::string& error, const A&... args) {
    db::Statement st(conn, sql);
    st.bindAll(args...);
    db::Status s = st.run();
    if (!s) error = s.error;
    return s.ok;
}

// conflict decides what happens when a copied row clashes with a key in the archive: REPLACE takes
// main's row, IGNORE keeps the archive's. where is pasted into the SQL as it stands, so it must
// not carry outside input.
bool copyRows(db::Connection& conn, const std::string& table, const std::string& where, const char* conflict,
              std::string& error, double lat, double lng) {
    std::string cols = sharedColumns(conn, table, error);
    if (cols.empty()) return false;
    std::string sql = std::string("INSERT OR ") + conflict + " INTO arch.\"" + table + "\" (" + cols + ") SELECT " +
                      cols + " FROM main.\"" + table + "\" WHERE " + where;
    // The count only tells whether where has parameters at all. customersHere holds six question
    // marks but just ?1 and ?2, so two values are bound; a condition without any, such as 1=1,
    // must get none.
    int params = 0;
    for (char c : where)
        if (c == '?') ++params;
    if (params == 0) return execBound(conn, sql, error);
    return execBound(conn, sql, error, lat, lng);
}

// A condition on main's rows of `table` true where the archive has no identical copy (same id, every shared
// column the same); empty with `error` set when the columns cannot be read.
std::string differentFromCopy(db::Connection& conn, const std::string& table, std::string& error) {
    // For shared columns id and name the result reads NOT EXISTS (a row a in the archive with a.id
    // = main's id AND a."id" IS main's "id" AND a."name" IS main's "name"), so a missing copy and
    // an outdated one both match.
    std::string cols = sharedColumns(conn, table, error);
    if (cols.empty()) return {};
    const std::string mine = "main.\"" + table + "\".";
    std::string same = "a.id = " + mine + "id";
    size_t pos = 0;
    while (pos < cols.size()) {
        size_t comma = cols.find(", ", pos);
        std::string col = cols.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // IS treats two NULLs as equal. With = a NULL in both rows would give NULL, and the
        // unchanged row would be copied again at each comparison.
        same += " AND a." + col + " IS " + mine + col;
        pos = comma == std::string::npos ? cols.size() : comma + 2;
    }
    return "NOT EXISTS (SELECT 1 FROM arch.\"" + table + "\" AS a WHERE " + same + ")";
}

// Keeps the archive attached to one pooled connection only as long as needed, whatever path returns.
class Attached {
public:
    // ATTACH holds for this connection alone and SQLite refuses it inside a transaction, so create
    // this before any db::Transaction. conn must outlive the object, which keeps a reference for
    // the detach.
    Attached(db::Connection& conn, const std::string& path) : conn_(conn) {
        db::Statement attach(conn, "ATTACH DATABASE ? AS arch");
        attach.bind(1, path);
        db::Status s = attach.run();
        ok_ = s.ok;
        error_ = s.error;
    }
    ~Attached() {
        // Skipped when the attach failed. Leaving arch on a connection that goes back to the pool
        // would make the next attach under that name fail there.
        if (ok_) conn_.exec("DETACH DATABASE arch");
    }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    db::Connection& conn_;
    bool ok_ = false;
    std::string error_;
};

struct Property {
    double lat = 0, lng = 0;
};

// Moves one property with its dependants inside one transaction on the main connection.
bool archiveOne(db::Connection& conn, const Property& p, Counts& moved, std::string& error) {
    {
        std::lock_guard lock(g_failMu);
        if (g_failAt && g_failAt->first == p.lat && g_failAt->second == p.lng) {
            error = "forced failure";
            return false;
        }
    }
    // Covers arch as well, since it is attached to this connection. The early returns below call
    // no rollback; undoing a partial move is left to tx being destroyed without a commit.
    db::Transaction tx(conn);
    if (!tx.ok()) {
        error = tx.error();
        return false;
    }
    const std::string atProperty = "property_lat = ?1 AND property_lng = ?2";
    const std::string invoicesHere = "invoice_id IN (SELECT id FROM main.invoices WHERE " + atProperty + ")";
    // Collects the owner, the buyer and those invoiced. For the property at 35.5, 51.5 in the
    // tests that is 11 and 12 from melk and 13 and 12 from invoices; UNION drops the duplicate.
    const std::string customersHere =
        "id IN (SELECT customer_id FROM main.melk WHERE lat = ?1 AND lng = ?2 UNION SELECT sold_to_customer_id FROM "
        "main.melk WHERE lat = ?1 AND lng = ?2 UNION SELECT customer_id FROM main.invoices WHERE " +
        atProperty + ")";

    int64_t invoices = 0, commissions = 0, transactions = 0;
    {
        db::Statement c(conn, "SELECT (SELECT COUNT(*) FROM main.invoices WHERE " + atProperty +
                                  "), (SELECT COUNT(*) FROM main.commissions WHERE " + invoicesHere +
                                  "), (SELECT COUNT(*) FROM main.transactions WHERE " + atProperty + ")");
        c.bindAll(p.lat, p.lng);
        if (c.step()) {
            invoices = c.i64(0);
            commissions = c.i64(1);
            transactions = c.i64(2);
        }
    }

    // Customers are copied with REPLACE so the archive gets their present details, and they are
    // not deleted from main, where other properties may use them. id > 0 leaves out the 0 that a
    // property without a customer holds.
    if (!copyRows(conn, "customers", customersHere + " AND id > 0", "REPLACE", error, p.lat, p.lng)) return false;
    {
        std::string cols = sharedColumns(conn, "melk", error);
        if (cols.empty()) return false;
        // melk has no key: skip a property the archive already holds at these coordinates.
        std::string select = cols;
        // Only the SELECT side changes, so a NULL share_cloud arrives as 1 while the INSERT list
        // keeps the bare column name. The 13 replaced characters are the name's 11 plus its two
        // quotes.
        size_t pos = select.find("\"share_cloud\"");
        if (pos != std::string::npos) select.replace(pos, 13, "COALESCE(\"share_cloud\", 1)");
        std::string sql = "INSERT INTO arch.melk (" + cols + ") SELECT " + select +
                          " FROM main.melk WHERE lat = ?1 AND lng = ?2 AND NOT EXISTS (SELECT 1 FROM arch.melk "
                          "WHERE lat = ?1 AND lng = ?2)";
        if (!execBound(conn, sql, error, p.lat, p.lng)) {
            log::error("archive melk insert", {{"error", error}});
            return false;
        }
    }
    if (!copyRows(conn, "invoices", atProperty, "IGNORE", error, p.lat, p.lng)) return false;
    for (const char* child : {"invoice_items", "invoice_payments", "commissions"})
        if (!copyRows(conn, child, invoicesHere, "IGNORE", error, p.lat, p.lng)) return false;
    for (const char* table : {"transactions", "contracts", "property_images"})
        if (!copyRows(conn, table, atProperty, "IGNORE", error, p.lat, p.lng)) return false;

    // Runs only after all copies succeeded. Payments, items and commissions go before invoices
    // because invoicesHere looks them up in main.invoices; with the invoices gone it would match
    // nothing and leave those rows behind.
    const std::string deletes[] = {
        "DELETE FROM main.invoice_payments WHERE " + invoicesHere,
        "DELETE FROM main.invoice_items WHERE " + invoicesHere,
        "DELETE FROM main.commissions WHERE " + invoicesHere,
        "DELETE FROM main.transactions WHERE " + atProperty,
        "DELETE FROM main.contracts WHERE " + atProperty,
        "DELETE FROM main.property_images WHERE " + atProperty,
        "DELETE FROM main.invoices WHERE " + atProperty,
        "DELETE FROM main.melk WHERE lat = ?1 AND lng = ?2",
    };
    for (const auto& sql : deletes)
        if (!execBound(conn, sql, error, p.lat, p.lng)) return false;
    db::Status c = tx.commit();
    if (!c) {
        error = c.error;
        return false;
    }
    moved.properties += 1;
    moved.invoices += invoices;
    moved.commissions += commissions;
    moved.transactions += transactions;
    return true;
}

bool countMain(db::Connection& conn, Counts& out, std::string& error) {
    // EXISTS counts an invoice or transaction once even if several inactive melk rows share its
    // coordinates, which a join would count repeatedly. The text needs the outer table to be
    // aliased x.
    const std::string atInactive = "EXISTS (SELECT 1 FROM melk m WHERE m.lat = x.property_lat AND m.lng = "
                                   "x.property_lng AND COALESCE(m.status,'available') != 'available')";
    db::Statement st(conn, "SELECT (SELECT COUNT(*) FROM melk WHERE " + std::string(kInactive) +
                               "), (SELECT COUNT(*) FROM invoices x WHERE " + atInactive +
                               "), (SELECT COUNT(*) FROM commissions WHERE invoice_id IN (SELECT x.id FROM invoices x "
                               "WHERE " + atInactive + ")), (SELECT COUNT(*) FROM transactions x WHERE " + atInactive +
                               ")");
    if (!st.step()) {
        error = st.ok() ? "no counts" : st.error();
        return false;
    }
    out = {st.i64(0), st.i64(1), st.i64(2), st.i64(3)};
    return true;
}

}  // namespace

void failPropertyForTesting(double lat, double lng) {
    std::lock_guard lock(g_failMu);
    g_failAt = std::make_pair(lat, lng);
}

bool dryRun(server::ServerContext& ctx, Counts& out, std::string& error) {
    auto conn = ctx.main->acquire(&error);
    if (!conn) return false;
    return countMain(*conn, out, error);
}

RunResult run(server::ServerContext& ctx) {
    std::lock_guard lock(g_runMu);
    RunResult result;
    if (!ctx.archive) return {false, "archive database not open", {}, 0};
    // Taken before the first row moves; if it fails, nothing is archived. It is made even when the
    // list below turns out empty.
    backups::Result b = backups::makeBackup(ctx);
    if (!b.ok) {
        log::error("archive backup failed", {{"error", b.error}});
        return {false, "backup failed: " + b.error, {}, 0};
    }
    std::string err;
    auto conn = ctx.main->acquire(&err);
    if (!conn) return {false, err, {}, 0};
    // The whole list is read first because archiveOne deletes from melk, and the inner block
    // closes the statement before the archive is attached.
    std::vector<Property> props;
    {
        db::Statement st(*conn, std::string("SELECT lat, lng FROM melk WHERE ") + kInactive);
        while (st.step()) props.push_back({st.f64(0), st.f64(1)});
        if (!st.ok()) return {false, st.error(), {}, 0};
    }
    if (props.empty()) return result;

    // Declared after conn, so it is destroyed first and detaches while the connection is still
    // held.
    Attached arch(*conn, ctx.archive->path());
    if (!arch.ok()) return {false, arch.error(), {}, 0};
    for (const auto& p : props) {
        std::string perr;
        if (!archiveOne(*conn, p, result.moved, perr)) {
            // One property's failure is counted and logged but leaves result.ok true; ok is false
            // only when the run gave up before this loop.
            ++result.failedProperties;
            log::error("archive property failed", {{"lat", std::to_string(p.lat)}, {"lng", std::to_string(p.lng)},
                                                    {"error", perr}});
            continue;
        }
        // Reached only after the commit, so images of a property that failed stay beside its rows
        // in main.
        std::string folder = folderName(p.lat, p.lng);
        fs::path from = fs::path(ctx.file("uploads")) / folder;
        std::error_code ec;
        if (fs::is_directory(from, ec)) {
            fs::path to = fs::path(ctx.file("uploads_archive")) / folder;
            fs::create_directories(to.parent_path(), ec);
            fs::rename(from, to, ec);
            if (ec) {
                // Another folder of that name already holds archived images: move the files one by one.
                fs::create_directories(to, ec);
                for (const auto& f : fs::directory_iterator(from, ec)) fs::rename(f.path(), to / f.path().filename(), ec);
                fs::remove(from, ec);
            }
        }
    }
    return result;
}

void copyReferenceData(server::ServerContext& ctx, bool compareCustomers) {
    std::error_code ec;
    fs::create_directories(ctx.file("uploads_archive"), ec);
    if (!ctx.archive) return;
    std::string err;
    auto conn = ctx.main->acquire(&err);
    if (!conn) return;
    Attached arch(*conn, ctx.archive->path());
    if (!arch.ok()) {
        log::error("Failed to attach archive for reference data", {{"error", arch.error()}});
        return;
    }
    struct Ref {
        const char* table;
        const char* conflict;
    };
    // Comparing every customer with its copy is the one step here that grows with the office; a file whose
    // customers nobody wrote since the last copy skips it. A file without the marker counts as changed.
    const char* changed = db::schema::kCustomersChangedMarker;
    // Without an order to compare, the stored marker decides: exactly 0 skips the customers, while
    // another value or a missing row compares them.
    if (!compareCustomers) {
        db::Statement st(*conn, "SELECT value FROM main.app_settings WHERE key = ?");
        st.bind(1, changed);
        compareCustomers = !st.step() || st.text(0) != "0";
    }
    for (const Ref& r : {Ref{"customers", "REPLACE"}, Ref{"agents", "IGNORE"}, Ref{"agent_permissions", "IGNORE"},
                         Ref{"types", "IGNORE"}, Ref{"transaction_categories", "IGNORE"},
                         Ref{"bank_accounts", "IGNORE"}}) {
        std::string e;
        std::string where = "1=1";
        // The conflict word doubles as the mark for customers. A second table given REPLACE would
        // be compared the same way and would also clear the customers' marker.
        bool customers = std::string_view(r.conflict) == "REPLACE";
        if (customers && !compareCustomers) continue;
        // Customers are mirrored as they are added, so their copies are usually current already: only rows
        // that differ are replaced, and a start on an up-to-date archive writes nothing.
        if (customers) where = differentFromCopy(*conn, r.table, e);
        // An empty where means the columns could not be read and e says why. Neither kind of
        // condition here has parameters, so the two zeros are not bound.
        if (where.empty() || !copyRows(*conn, r.table, where, r.conflict, e, 0, 0)) {
            log::warn("Failed to copy reference data to archive", {{"table", r.table}, {"error", e}});
        } else if (customers) {
            // Cleared only after a whole copy; a customer written from here on sets it again.
            db::Statement st(*conn, "INSERT OR REPLACE INTO main.app_settings (key, value) VALUES (?, '0')");
            st.bind(1, changed);
            if (db::Status s = st.run(); !s) log::warn("Failed to record the archive's customer copy", {{"error", s.error}});
        }
    }
    // Accounts are checked on the main database only: the archive's copies of agents keep no password.
    if (db::Status s = conn->exec("UPDATE arch.agents SET password = '' WHERE password != ''"); !s)
        log::warn("Failed to clear archived agent passwords", {{"error", s.error}});
}

namespace {

// Starts from zeros and returns them when the database is not open or no connection can be had, so
// the answer has the same keys in the same order either way.
nlohmann::ordered_json statusOf(db::Database* database, bool byCoordinates) {
    nlohmann::ordered_json out = {{"inactive", 0}, {"total", 0}, {"invoices", 0}, {"commissions", 0},
                                  {"transactions", 0}};
    if (!database) return out;
    auto conn = database->acquire();
    if (!conn) return out;
    std::string withCoords = byCoordinates ? " WHERE property_lat IS NOT NULL AND property_lng IS NOT NULL AND "
                                             "(property_lat != 0 OR property_lng != 0)"
                                           : "";
    db::Statement st(*conn, std::string("SELECT (SELECT COUNT(*) FROM melk WHERE ") + kInactive +
                                "), (SELECT COUNT(*) FROM melk), (SELECT COUNT(*) FROM invoices" + withCoords +
                                "), (SELECT COUNT(*) FROM commissions), (SELECT COUNT(*) FROM transactions" +
                                withCoords + ")");
    if (st.step()) {
        out["inactive"] = st.i64(0);
        out["total"] = st.i64(1);
        out["invoices"] = st.i64(2);
        out["commissions"] = st.i64(3);
        out["transactions"] = st.i64(4);
    }
    return out;
}

}  // namespace

void statusRoute(httpd::Request& req, httpd::Response& res) {
    auto& ctx = *req.ctx;
    httpd::sendJson(res, nlohmann::ordered_json{{"main", statusOf(ctx.main.get(), true)},
                                                {"archive", statusOf(ctx.archive.get(), false)},
                                                {"last_archive_at", settings::getSetting(*ctx.main, "last_archive_at")}});
}

void runRoute(httpd::Request& req, httpd::Response& res) {
    nlohmann::json body = nlohmann::json::object();
    // An empty body means a real run, as {} does. When parsing fails this returns without
    // answering, since parseBody has res and replies itself.
    if (!req.body.empty() && !httpd::parseBody(req, res, body)) return;
    if (body.contains("dry_run") && !body["dry_run"].is_boolean() && !body["dry_run"].is_null()) {
        httpd::sendError(res, 400, "invalid request");
        return;
    }
    auto& ctx = *req.ctx;
    if (body.value("dry_run", false)) {
        Counts c;
        std::string err;
        if (!dryRun(ctx, c, err)) {
            httpd::sendError(res, 500, err);
            return;
        }
        httpd::sendJson(res, nlohmann::json{{"dry_run", true},
                                            {"inactive_properties", c.properties},
                                            {"invoices", c.invoices},
                                            {"commissions", c.commissions},
                                            {"transactions", c.transactions}});
        return;
    }
    RunResult r = run(ctx);
    if (!r.ok) {
        httpd::sendError(res, 500, r.error);
        return;
    }
    if (r.moved.properties == 0 && r.failedProperties == 0) {
        httpd::sendJson(res, nlohmann::json{{"status", "ok"},
                                            {"archived_properties", 0},
                                            {"archived_invoices", 0},
                                            {"archived_commissions", 0},
                                            {"archived_transactions", 0},
                                            {"message", "no inactive properties to archive"}});
        return;
    }
    settings::setSetting(*ctx.main, "last_archive_at", backups::rfc3339(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                            std::chrono::system_clock::now().time_since_epoch())
                                                            .count()));
    std::string summary = std::to_string(r.moved.properties) + " properties";
    activity::writeActivityLog(req, "archive", "property", summary, nlohmann::json::object(), nlohmann::json::object());
    // The fixed text takes 60 characters and four 64-bit numbers at most 20 each, so with the end
    // mark 141 bytes suffice.
    char line[160];
    std::snprintf(line, sizeof line, "archived %lld properties, %lld invoices, %lld commissions, %lld transactions",
                  static_cast<long long>(r.moved.properties), static_cast<long long>(r.moved.invoices),
                  static_cast<long long>(r.moved.commissions), static_cast<long long>(r.moved.transactions));
    log::info(line);
    httpd::sendJson(res, nlohmann::json{{"status", "ok"},
                                        {"archived_properties", r.moved.properties},
                                        {"archived_invoices", r.moved.invoices},
                                        {"archived_commissions", r.moved.commissions},
                                        {"archived_transactions", r.moved.transactions}});
}

}  // namespace dravo::archive
