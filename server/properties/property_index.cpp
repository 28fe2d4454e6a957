#include "properties/property_index.h"

#include <sqlite3.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/log.h"
#include "db/schema_defs.h"
#include "db/sql_value.h"
#include "text/find_bytes.h"
#include "text/persian.h"

namespace dravo::properties {

namespace {

// A text value of the file's few small vocabularies (types, deal types, statuses) by number; values that
// are not texts get kNotText, which no text equals.
constexpr int32_t kNotText = -1;
// A text no property has: equal to none of them, unequal to all.
constexpr int32_t kAbsent = -2;

struct Row {
    int64_t rowid = 0;
    uint32_t text = 0;   // where the row's folded texts begin in Snapshot::texts
    uint32_t phone = 0;  // where its folded phone begins
    int32_t type = kNotText, deal = kNotText, status = kNotText;
    db::SqlValue::Kind priceKind = db::SqlValue::Null;
    bool metrajNull = true;
    long double price = 0, metraj = 0;
};

}  // namespace

struct PropertyIndex::Snapshot {
    std::string token;
    std::vector<Row> rows;  // in the list's order
    // Each row's folded address, description, area and phone, each ended by a NUL: a needle without NUL
    // found anywhere here lies inside one text of one row.
    std::string texts;
    std::unordered_map<std::string, int32_t> vocabulary;
    // Where each row's texts begin, and the end of the last: a search walks this, not the wide rows.
    std::vector<uint32_t> starts;

    int32_t idOf(const std::string& text) const {
        auto it = vocabulary.find(text);
        return it == vocabulary.end() ? kAbsent : it->second;
    }
    size_t textEnd(size_t row) const { return starts[row + 1]; }
};

namespace {

using Snapshot = PropertyIndex::Snapshot;

const char* const kTokenSql =
    "SELECT (SELECT value FROM app_settings WHERE key = ?), (SELECT COUNT(*) FROM sqlite_master WHERE "
    "type = 'trigger' AND tbl_name = 'melk' AND name IN (?, ?, ?))";

// The token of the state this connection's snapshot sees; none when the file does not keep one (an archive
// file, an older file not yet migrated, triggers dropped by hand): then nothing built here can be trusted.
std::optional<std::string> readToken(db::Connection& conn) {
    db::Statement st(conn, kTokenSql);
    st.bind(1, db::schema::kPropertiesChangeToken);
    for (int i = 0; i < 3; ++i) st.bind(2 + i, db::schema::kPropertiesChangeTriggers[i]);
    if (!st.step() || st.isNull(0) || st.i64(1) != 3) return std::nullopt;
    return st.text(0);
}

// The columns the filters test, as the SQL filters see them (the same COALESCE and CAST), and the
// texts folded_has() folds, in the list's own order: SQLite orders them as it orders the list, which the
// coordinates' index gives without a sort.
const char* const kLoadSql =
    "SELECT rowid, Type, COALESCE(deal_type,'sale'), price, CAST(metraj AS REAL), COALESCE(status,'available'), "
    "address, \"desc\", metraj, phone FROM melk ORDER BY lat, lng, rowid";

std::shared_ptr<Snapshot> load(db::Connection& conn, std::string token, size_t sizeHint, std::string& error) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn.raw(), kLoadSql, -1, &st, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(conn.raw());
        sqlite3_finalize(st);
        return nullptr;
    }
    auto snap = std::make_shared<Snapshot>();
    snap->token = std::move(token);
    snap->rows.reserve(sizeHint);
    snap->starts.reserve(sizeHint + 1);
    std::string& texts = snap->texts;
    std::string folded, word;
    auto wordId = [&](int col) {
        if (sqlite3_column_type(st, col) != SQLITE_TEXT) return kNotText;
        word.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                    static_cast<size_t>(sqlite3_column_bytes(st, col)));
        auto it = snap->vocabulary.find(word);
        if (it != snap->vocabulary.end()) return it->second;
        return snap->vocabulary.emplace(word, static_cast<int32_t>(snap->vocabulary.size())).first->second;
    };
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        Row row;
        row.rowid = sqlite3_column_int64(st, 0);
        row.type = wordId(1);
        row.deal = wordId(2);
        db::SqlValue price = db::readSqlValue(st, 3);
        row.priceKind = price.kind;
        row.price = price.number;
        row.metrajNull = sqlite3_column_type(st, 4) == SQLITE_NULL;
        row.metraj = sqlite3_column_double(st, 4);
        row.status = wordId(5);
        row.text = static_cast<uint32_t>(texts.size());
        for (int col = 6; col <= 9; ++col) {
            if (col == 9) row.phone = static_cast<uint32_t>(texts.size());
            // What folded_has() reads: a NULL never matches, and reads here as an empty text, which no
            // needle is found in either.
            if (sqlite3_column_type(st, col) != SQLITE_NULL) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
                foldPersianInto(std::string_view(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(st, col))), folded);
                texts += folded;
            }
            texts += '\0';
        }
        if (texts.size() > std::numeric_limits<uint32_t>::max()) {
            error = "property texts too large to hold";
            sqlite3_finalize(st);
            return nullptr;
        }
        snap->rows.push_back(row);
        snap->starts.push_back(row.text);
    }
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(conn.raw());
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return nullptr;
    snap->starts.push_back(static_cast<uint32_t>(texts.size()));
    return snap;
}

bool atLeast(db::SqlValue::Kind kind, long double value, const db::SqlArg& bound) {
    long double b = std::holds_alternative<int64_t>(bound) ? static_cast<long double>(std::get<int64_t>(bound))
                                                          : static_cast<long double>(std::get<double>(bound));
    // A text or blob sorts after every number, so it passes a lower bound and fails an upper one.
    if (kind == db::SqlValue::Null) return false;
    return kind != db::SqlValue::Number || value >= b;
}

bool atMost(db::SqlValue::Kind kind, long double value, const db::SqlArg& bound) {
    long double b = std::holds_alternative<int64_t>(bound) ? static_cast<long double>(std::get<int64_t>(bound))
                                                          : static_cast<long double>(std::get<double>(bound));
    return kind == db::SqlValue::Number && value <= b;
}

// A typed search as folded_has() takes it; false when only the LIKE form says what it means (wildcards)
// or the text holds a NUL, which the texts' separators would hide.
bool needle(const std::string& typed, std::string& out) {
    out = foldPersian(typed);
    return out.find_first_of(std::string_view("%_\0", 3)) == std::string::npos;
}

std::optional<IndexedPage> evaluate(const Snapshot& s, const PropertyFilter& f, const db::PageParams& page) {
    std::string text, phone;
    if (!needle(f.text, text) || !needle(f.phone, phone)) return std::nullopt;
    const int32_t routeType = f.routeType.empty() ? kNotText : s.idOf(f.routeType);
    const int32_t propertyType = f.propertyType.empty() ? kNotText : s.idOf(f.propertyType);
    const int32_t deal = f.dealType.empty() ? kNotText : s.idOf(f.dealType);
    const int32_t available = s.idOf("available");

    IndexedPage out;
    const int64_t first = page.offset(), end = first + page.pageSize;
    // Without them a search's hits are counted without touching the rows, which are wide and scattered.
    const bool rowTests = !f.routeType.empty() || !f.propertyType.empty() || !f.dealType.empty() || f.minPrice ||
                          f.maxPrice || f.minMetraj || f.maxMetraj || !phone.empty() ||
                          f.status != PropertyFilter::Status::Any;
    auto consider = [&](size_t i) {
        if (!rowTests) {
            if (out.total >= first && out.total < end) out.rowids.push_back(s.rows[i].rowid);
            ++out.total;
            return;
        }
        const Row& r = s.rows[i];
        if (!f.routeType.empty() && r.type != routeType) return;
        if (!f.propertyType.empty() && r.type != propertyType) return;
        if (!f.dealType.empty() && r.deal != deal) return;
        if (f.minPrice && !atLeast(r.priceKind, r.price, *f.minPrice)) return;
        if (f.maxPrice && !atMost(r.priceKind, r.price, *f.maxPrice)) return;
        if (f.minMetraj || f.maxMetraj) {
            const auto kind = r.metrajNull ? db::SqlValue::Null : db::SqlValue::Number;
            if (f.minMetraj && !atLeast(kind, r.metraj, *f.minMetraj)) return;
            if (f.maxMetraj && !atMost(kind, r.metraj, *f.maxMetraj)) return;
        }
        if (!phone.empty()) {
            size_t at = r.phone, len = s.textEnd(i) - 1 - at;
            if (!findBytes(s.texts.data() + at, len, phone.data(), phone.size())) return;
        }
        if (f.status == PropertyFilter::Status::Active && r.status != available) return;
        if (f.status == PropertyFilter::Status::Archived && r.status == available) return;
        if (out.total >= first && out.total < end) out.rowids.push_back(r.rowid);
        ++out.total;
    };
    if (text.empty() && !rowTests) {
        out.total = static_cast<int64_t>(s.rows.size());
        for (int64_t i = std::max<int64_t>(first, 0); i < std::min(end, out.total); ++i)
            out.rowids.push_back(s.rows[static_cast<size_t>(i)].rowid);
        return out;
    }
    if (text.empty()) {
        for (size_t i = 0; i < s.rows.size(); ++i) consider(i);
        return out;
    }
    // A search goes through all the texts in one pass; each place it is found names its row (the rows'
    // texts lie in the list's order), and the search goes on from that row's end.
    const char* base = s.texts.data();
    const size_t n = s.texts.size();
    size_t pos = 0, row = 0;
    while (pos < n) {
        const char* hit = findBytes(base + pos, n - pos, text.data(), text.size());
        if (!hit) break;
        const size_t at = static_cast<size_t>(hit - base);
        while (s.starts[row + 1] <= at) ++row;
        consider(row);
        pos = s.starts[++row];
    }
    return out;
}

}  // namespace

PropertyIndex::PropertyIndex(db::Database& database) : database_(database) {}

PropertyIndex::~PropertyIndex() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    if (worker_.joinable()) worker_.join();
}

std::optional<IndexedPage> PropertyIndex::page(db::Connection& conn, const PropertyFilter& filter,
                                               const db::PageParams& params) {
    auto token = readToken(conn);
    if (!token) return std::nullopt;
    std::shared_ptr<const Snapshot> snap;
    {
        std::lock_guard<std::mutex> lock(mu_);
        snap = current_;
    }
    if (!snap || snap->token != *token) {
        startRebuild(*token);
        return std::nullopt;
    }
    return evaluate(*snap, filter, params);
}

bool PropertyIndex::rebuild() {
    std::string error;
    auto conn = database_.acquireIfOpen(&error);
    if (!conn) return false;
    db::ReadSnapshot read(*conn);
    if (!read.ok()) return false;
    auto token = readToken(*conn);
    if (!token) return false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (current_ && current_->token == *token) return true;
    }
    size_t sizeHint = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (current_) sizeHint = current_->rows.size() + 64;
    }
    auto snap = load(*conn, *token, sizeHint, error);
    if (!snap) {
        log::warn("property list index not built", {{"error", error}});
        std::lock_guard<std::mutex> lock(mu_);
        failedToken_ = *token;
        return false;
    }
    std::lock_guard<std::mutex> lock(mu_);
    current_ = std::move(snap);
    return true;
}

void PropertyIndex::startRebuild(const std::string& token) {
    std::lock_guard<std::mutex> lock(mu_);
    // A state that could not be read is not tried again until the file changes.
    if (rebuilding_ || stopping_ || token == failedToken_) return;
    rebuilding_ = true;
    // The previous worker has said it is done; it only has to return.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] {
        rebuild();
        std::lock_guard<std::mutex> done(mu_);
        rebuilding_ = false;
        idle_.notify_all();
    });
}

void PropertyIndex::waitIdle() {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return !rebuilding_; });
}

std::shared_ptr<PropertyIndex> propertyIndexOf(db::Database& database) {
    return database.attachment<PropertyIndex>("properties.list_index",
                                              [&database] { return std::make_shared<PropertyIndex>(database); });
}

}  // namespace dravo::properties
