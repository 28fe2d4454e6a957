#include "export/accounting_workbook.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>

#include "accounting/records.h"
#include "export/export_dates.h"
#include "jalali/jalali.h"
#include "jalali/jalali_days.h"
#include "text/text.h"

namespace dravo::accexport {

namespace {

// A read-only query over the raw handle: the sheets read hundreds of thousands of texts, and handing out the
// library's own buffers instead of copies keeps the export close to the writer's own speed.
class Query {
public:
    Query(db::Connection& conn, const std::string& sql, const std::vector<std::string>& args = {}) : conn_(conn) {
        int rc = sqlite3_prepare_v2(conn.raw(), sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
        if (rc != SQLITE_OK) {
            error_ = sqlite3_errmsg(conn.raw());
            return;
        }
        for (size_t i = 0; i < args.size(); ++i)
            if (sqlite3_bind_text(stmt_, static_cast<int>(i + 1), args[i].data(), static_cast<int>(args[i].size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK) {
                error_ = sqlite3_errmsg(conn.raw());
                return;
            }
    }
    ~Query() {
        if (stmt_) sqlite3_finalize(stmt_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool next() {
        if (!stmt_ || !error_.empty()) return false;
        held_ = 0;
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) error_ = sqlite3_errmsg(conn_.raw());
        return false;
    }
    const std::string& error() const { return error_; }

    // The accessors read the row's values the way sqlite3_column_text() and its kind do, converting them the
    // same way, but each column's value is fetched from the statement once per row: every sqlite3_column_*()
    // call checks the statement and its row again, and a record sheet makes dozens of them a record. The
    // values are read only by the one thread that steps the statement, which holds the connection for the
    // whole export.
    const char* text(int col) const {
        const unsigned char* t = sqlite3_value_text(value(col));
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    std::string_view view(int col) const {
        const char* t = text(col);
        return {t, static_cast<size_t>(sqlite3_value_bytes(value(col)))};
    }
    double num(int col) const { return sqlite3_value_double(value(col)); }
    int64_t i64(int col) const { return sqlite3_value_int64(value(col)); }
    bool isNull(int col) const { return sqlite3_value_type(value(col)) == SQLITE_NULL; }
    int type(int col) const { return sqlite3_value_type(value(col)); }
    // Valid until the next step, like the texts.
    sqlite3_value* value(int col) const {
        if (col < 0 || col >= kHeld) return sqlite3_column_value(stmt_, col);
        uint64_t bit = uint64_t{1} << col;
        if (!(held_ & bit)) {
            values_[col] = sqlite3_column_value(stmt_, col);
            held_ |= bit;
        }
        return values_[col];
    }

    // Runs the statement again with parameter `i` (1-based) set to a value of another statement's row, as it
    // is: the comparison then treats it exactly as it would treat that row's column.
    void rerun(std::initializer_list<sqlite3_value*> values) {
        if (!stmt_ || !error_.empty()) return;
        sqlite3_reset(stmt_);
        held_ = 0;
        int i = 0;
        for (sqlite3_value* v : values)
            if (sqlite3_bind_value(stmt_, ++i, v) != SQLITE_OK) {
                error_ = sqlite3_errmsg(conn_.raw());
                return;
            }
    }

private:
    static constexpr int kHeld = 64;
    db::Connection& conn_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string error_;
    mutable uint64_t held_ = 0;  // bit i: values_[i] is this row's
    mutable sqlite3_value* values_[kHeld] = {};
};

// Conditions joined by " AND " after " WHERE ", every value bound.
struct Where {
    std::vector<std::string> conditions;
    std::vector<std::string> args;
    void add(std::string condition, std::string arg) {
        conditions.push_back(std::move(condition));
        args.push_back(std::move(arg));
    }
    void addFixed(std::string condition) { conditions.push_back(std::move(condition)); }
    void range(const std::string& column, const std::string& start, const std::string& exclusiveEnd) {
        if (!start.empty()) add(column + " >= ?", start);
        if (!exclusiveEnd.empty()) add(column + " < ?", exclusiveEnd);
    }
    std::string sql() const {
        std::string out;
        for (size_t i = 0; i < conditions.size(); ++i) out += (i == 0 ? " WHERE " : " AND ") + conditions[i];
        return out;
    }
};

struct Range {
    std::string start, end;  // end exclusive; empty = open
};

// ---- the columns the sheets read: the owning area's record fields where it describes them ----

template <class T>
std::string field(const db::Record<T>& record, std::string_view key) {
    const db::Field<T>* f = record.field(key);
    if (!f) return "NULL";  // a key the record lacks; the workbook tests show it as an empty column
    std::string out;
    for (char c : f->sql)
        if (c != '$') out += c;
    return out;
}

// A person's name as the sheets show it: "first last" without surrounding spaces, "" without a person.
template <class T>
std::string person(const db::Record<T>& record, std::string_view key) {
    return "TRIM(" + field(record, key) + ")";
}

std::string columns(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

std::string agentName(const char* alias) {
    std::string a(alias);
    return "TRIM(COALESCE(" + a + ".first_name, '') || ' ' || COALESCE(" + a + ".last_name, ''))";
}

std::string propertyAddress(const char* latColumn, const char* lngColumn) {
    return std::string("COALESCE((SELECT m.address FROM melk m WHERE m.lat = ") + latColumn + " AND m.lng = " +
           lngColumn + " LIMIT 1), '')";
}

// ---- texts of joined rows, read once per key ----

// A text many records share through a join (a person's name, a category, a property's address), read by a
// statement of its own once per distinct key rather than joined into every record: on the largest sheets the
// joins, the subquery and the string building of the names cost more than all the rest of the reading. The
// statement is handed the key columns' values untouched, so it compares them exactly as the join would have.
class Memo {
public:
    // `sql` yields one row, its one column the text, from parameters ?1 (and ?2 for a two-part key).
    Memo(db::Connection& conn, const std::string& sql) : q_(conn, sql) {}

    // The text for the key in column `first` (and `second`, unless negative) of `row`.
    const std::string& text(const Query& row, int first, int second) {
        // Ids are small counting numbers: those index a table instead of hashing.
        if (second < 0 && row.type(first) == SQLITE_INTEGER) {
            int64_t id = row.i64(first);
            if (id >= 0 && id < kDirectIds) {
                size_t at = static_cast<size_t>(id);
                if (at >= byId_.size()) byId_.resize(std::max(at + 1, byId_.size() * 2), 0);
                if (byId_[at] == 0) {
                    texts_.push_back(read(row, first, second));
                    byId_[at] = static_cast<uint32_t>(texts_.size());
                }
                return texts_[byId_[at] - 1];
            }
        }
        // Half the records name no property at all.
        if (row.type(first) == SQLITE_NULL && (second < 0 || row.type(second) == SQLITE_NULL)) {
            if (!nullRead_) {
                nullText_ = read(row, first, second);
                nullRead_ = true;
            }
            return nullText_;
        }
        Key k;
        if (!part(row, first, k, 0) || (second >= 0 && !part(row, second, k, 1))) {
            uncached_ = read(row, first, second);
            return uncached_;
        }
        return texts_[find(row, first, second, k) - 1];
    }
    const Query& query() const { return q_; }

private:
    // A key part by its type and bits: equal bits are equal values. Texts and blobs are looked up each time
    // (they do not occur in the key columns the sheets read, which hold numbers or nothing).
    struct Key {
        uint64_t bits[2] = {0, 0};
        int type[2] = {0, 0};
        bool operator==(const Key&) const = default;
    };
    static uint64_t mix(uint64_t x) {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    static size_t hash(const Key& k) {
        return static_cast<size_t>(mix(mix(k.bits[0] + static_cast<uint64_t>(k.type[0])) ^ k.bits[1]) +
                                   static_cast<uint64_t>(k.type[1]));
    }
    // Keys kept in one array, a power of two long and at most half full, probed in turn from the key's hash:
    // a lookup is a mask and a compare or two, where a node map spends two divisions and a pointer chase.
    struct Slot {
        Key key;
        uint32_t text = 0;  // 1 + the index in texts_, 0 while free
    };
    // 1 + the index in texts_ of the key's text, read the first time the key comes.
    uint32_t find(const Query& row, int first, int second, const Key& k) {
        if (slots_.empty()) slots_.resize(1024);
        size_t mask = slots_.size() - 1;
        size_t at = hash(k) & mask;
        while (slots_[at].text != 0) {
            if (slots_[at].key == k) return slots_[at].text;
            at = (at + 1) & mask;
        }
        texts_.push_back(read(row, first, second));
        slots_[at] = {k, static_cast<uint32_t>(texts_.size())};
        if (++keyed_ * 2 > slots_.size()) {
            std::vector<Slot> old(slots_.size() * 2);
            old.swap(slots_);
            mask = slots_.size() - 1;
            for (const Slot& s : old) {
                if (s.text == 0) continue;
                size_t i = hash(s.key) & mask;
                while (slots_[i].text != 0) i = (i + 1) & mask;
                slots_[i] = s;
            }
        }
        return static_cast<uint32_t>(texts_.size());
    }
    static bool part(const Query& row, int col, Key& k, int i) {
        int type = row.type(col);
        k.type[i] = type;
        if (type == SQLITE_INTEGER) {
            k.bits[i] = static_cast<uint64_t>(row.i64(col));
        } else if (type == SQLITE_FLOAT) {
            double d = row.num(col);
            std::memcpy(&k.bits[i], &d, sizeof d);
        } else if (type != SQLITE_NULL) {
            return false;
        }
        return true;
    }

    std::string read(const Query& row, int first, int second) {
        if (second < 0) q_.rerun({row.value(first)});
        else q_.rerun({row.value(first), row.value(second)});
        return std::string(q_.next() ? q_.view(0) : std::string_view());
    }

    static constexpr int64_t kDirectIds = int64_t{1} << 22;
    Query q_;
    std::vector<uint32_t> byId_;  // 1 + the index in texts_ of an id's text, 0 while not read
    std::deque<std::string> texts_;
    std::vector<Slot> slots_;
    size_t keyed_ = 0;
    std::string nullText_;
    bool nullRead_ = false;
    std::string uncached_;
};

// Which statement columns stand for memo texts: entry i, when it names a memo, replaces column i by the memo's
// text for the key in column i (and `second`).
struct Lookup {
    Memo* memo = nullptr;
    int second = -1;
};

// A record whose joined texts come from memos. Those columns are only ever shown as text.
struct LookedUp {
    const Query& q;
    const std::vector<Lookup>& by;
    const Lookup* at(int i) const {
        if (static_cast<size_t>(i) >= by.size() || !by[static_cast<size_t>(i)].memo) return nullptr;
        return &by[static_cast<size_t>(i)];
    }
    const char* text(int i) const {
        const Lookup* l = at(i);
        return l ? l->memo->text(q, i, l->second).c_str() : q.text(i);
    }
    std::string_view view(int i) const {
        const Lookup* l = at(i);
        return l ? std::string_view(l->memo->text(q, i, l->second)) : q.view(i);
    }
    double num(int i) const { return q.num(i); }
    int64_t i64(int i) const { return q.i64(i); }
    bool isNull(int i) const { return q.isNull(i); }
};

// One table a record's FROM clause joins by its id: " LEFT JOIN <table> <alias> ON <alias>.id = <key>".
struct Join {
    std::string table, alias, key;
    bool memo;  // its texts come from memos; otherwise it stays joined in the statement
    std::string on(const std::string& k) const {
        return " LEFT JOIN " + table + " " + alias + " ON " + alias + ".id = " + k;
    }
};

// A sheet's statement over a record's FROM clause: the columns in the sheet's order, some of them texts of a
// joined row or the property at a position. When the record's FROM clause is exactly `base` and `joins`
// (joins by a unique id never add or drop a record, so leaving some out keeps every record), the memo joins
// are left out and their columns read the key instead; otherwise everything stays joined in the statement,
// with the same columns.
class SheetSelect {
public:
    SheetSelect(const std::string& recordFrom, std::string base, std::vector<Join> joins)
        : base_(std::move(base)), joins_(std::move(joins)) {
        std::string whole = base_;
        for (const Join& j : joins_) whole += j.on(j.key);
        memos_ = whole == recordFrom;
    }
    void plain(std::string sql) { cols_.push_back({std::move(sql), -1, {}, {}}); }
    // `expr`, a record field over join `join`'s alias only.
    void joined(int join, std::string expr) { cols_.push_back({std::move(expr), join, {}, {}}); }
    // The address of the property at the position in columns `lat` and `lng`.
    void address(std::string lat, std::string lng) { cols_.push_back({{}, -2, std::move(lat), std::move(lng)}); }

    // The statement ("SELECT ... FROM ..." then `rest`) and its lookups, the memos made in `memos`.
    template <class MemoFor>
    std::string sql(const std::string& rest, MemoFor&& memoFor, std::vector<Lookup>& lookups) const {
        std::vector<std::string> select;
        std::vector<std::string> extra;  // second key parts, after the sheet's columns
        lookups.assign(cols_.size(), {});
        for (size_t i = 0; i < cols_.size(); ++i) {
            const Col& c = cols_[i];
            if (c.join == -2) {
                if (memos_) {
                    select.push_back(c.lat);
                    extra.push_back(c.lng);
                    lookups[i] = {memoFor("SELECT " + propertyAddress("?1", "?2")),
                                  static_cast<int>(cols_.size() + extra.size() - 1)};
                } else {
                    select.push_back(propertyAddress(c.lat.c_str(), c.lng.c_str()));
                }
            } else if (c.join >= 0 && joins_[static_cast<size_t>(c.join)].memo && memos_) {
                const Join& j = joins_[static_cast<size_t>(c.join)];
                select.push_back(j.key);
                lookups[i] = {memoFor("SELECT " + c.sql + " FROM (SELECT 1)" + j.on("?1")), -1};
            } else {
                select.push_back(c.sql);
            }
        }
        std::string out = "SELECT ";
        for (size_t i = 0; i < select.size() + extra.size(); ++i) {
            if (i) out += ", ";
            out += i < select.size() ? select[i] : extra[i - select.size()];
        }
        out += " FROM " + base_;
        for (const Join& j : joins_)
            if (!memos_ || !j.memo) out += j.on(j.key);
        if (!memos_) lookups.clear();
        return out + rest;
    }

private:
    struct Col {
        std::string sql;
        int join;  // -1: as it is, -2: a property's address, else the join it reads
        std::string lat, lng;
    };
    std::string base_;
    std::vector<Join> joins_;
    std::vector<Col> cols_;
    bool memos_ = false;
};

// ---- labels ----

const char* typeLabel(std::string_view type) { return type == "expense" ? "هزینه" : "درآمد"; }

const char* transactionStatusLabel(std::string_view s) {
    if (s == "draft") return "پیش‌نویس";
    if (s == "cancelled") return "لغوشده";
    if (s == "confirmed") return "تأییدشده";
    return nullptr;
}

const char* invoiceStatusLabel(std::string_view s) {
    if (s == "paid") return "پرداخت شده";
    if (s == "draft") return "پیش‌نویس";
    if (s == "issued") return "صادر شده";
    if (s == "overdue") return "سررسید گذشته";
    if (s == "cancelled") return "لغو شده";
    return nullptr;
}

const char* commissionStatusLabel(std::string_view s) {
    if (s == "paid") return "پرداخت شده";
    if (s == "pending") return "در انتظار";
    if (s == "approved") return "تأیید شده";
    return nullptr;
}

// The same words as the advances screen.
const char* advanceStatusLabel(std::string_view s) {
    if (s == "deducted") return "کسرده شده";
    return commissionStatusLabel(s);
}

// A salary month is paid or still waiting: there is no third state to show.
const char* salaryStatusLabel(std::string_view s) { return s == "paid" ? "پرداخت شده" : "در انتظار"; }

// Deal types are normalised the same way everywhere: "rental" or "اجاره" is a rental, anything else a sale.
const char* dealTypeLabel(std::string_view stored) {
    std::string_view t = trimView(stored);
    return iequals(t, "rental") || t == "اجاره" ? "اجاره" : "فروش";
}

const char* activeLabel(int64_t v) { return v != 0 ? "فعال" : "غیرفعال"; }

const char* monthName(int month) {
    static const char* const kNames[] = {"فروردین", "اردیبهشت", "خرداد", "تیر", "مرداد", "شهریور",
                                         "مهر",      "آبان",     "آذر",   "دی",  "بهمن",  "اسفند"};
    return month >= 1 && month <= 12 ? kNames[month - 1] : nullptr;
}

constexpr int64_t kExportCacheKiB = 64 * 1024;

constexpr Align C = Align::Center;
constexpr Align R = Align::Right;
constexpr const char* T = "";
constexpr const char* M = kMoneyFormat;
constexpr const char* W = kWholeFormat;
constexpr const char* D = kDecimalFormat;

// ---- record sheets as data: what each cell shows, what the totals row adds up ----

enum class Show : uint8_t {
    RowNumber,     // 1, 2, ... in the order written
    Text,          // as stored ("" for NULL)
    Number,        // as a number
    Whole,         // as a whole number
    WholeOrBlank,  // as a whole number, "" for NULL
    JalaliDate,    // the stored date in the Persian calendar
    Gregorian,     // the "YYYY-MM-DD" part of a stored date or time stamp
    JalaliTime,    // the stored time stamp's Persian date with hours and minutes
    Label,         // the label of the stored text, or the text as stored when it has none
    Active,        // "فعال" or "غیرفعال" of a stored flag
    Month,         // the Persian month of a stored number
    MonthOrBlank,  // the same, "" for NULL
    Difference,    // the number at `from` less the number at `less`
};

using Labeller = const char* (*)(std::string_view stored);

struct Cell {
    Column look;
    Show show;
    int from = 0;  // the statement column read
    int less = 0;  // Difference: the column taken away
    Labeller label = nullptr;
};

enum class Total : uint8_t {
    Sum,         // the sum of the numbers written in column `a`
    Difference,  // Sum(a) - Sum(b)
    Count,       // the number of records
    Given,       // the caller's figure number `a`
    Net,         // income less expense (sheets with a typed amount)
    NetText,     // "درآمد: … | هزینه: …"
};

struct TotalCell {
    int col;
    Total what;
    int a = 0, b = 0;
};

struct RecordSheet {
    Section section;
    std::vector<Cell> cells;
    std::vector<TotalCell> totals;  // after the label in the first cell
    const char* totalsLabel = "جمع";
    int typeFrom = -1;  // a statement column holding "income"/"expense" ...
    int typedCol = -1;  // ... that splits the amounts of this cell into income and expense
};

// What the totals row needs, gathered while the records stream.
struct Tally {
    std::vector<double> sums;
    double income = 0, expense = 0;
    int64_t rows = 0;
};

// Records held in memory (the report sheets read theirs before the sheet starts), read like a statement.
struct Fields {
    std::vector<std::string> texts;
    std::vector<double> numbers;
    const char* text(int i) const { return static_cast<size_t>(i) < texts.size() ? texts[i].c_str() : ""; }
    std::string_view view(int i) const { return static_cast<size_t>(i) < texts.size() ? texts[i] : std::string_view(); }
    double num(int i) const { return static_cast<size_t>(i) < numbers.size() ? numbers[i] : 0; }
    int64_t i64(int i) const { return static_cast<int64_t>(num(i)); }
    bool isNull(int) const { return false; }
};

// The sheets, in the order of their sections. Each cell names the statement column it shows; the
// statements below select their columns in the same order.
const RecordSheet kTransactions = {
    Section::Transactions,
    {{{"ردیف", 8, W, C}, Show::RowNumber},
     {{"تاریخ (شمسی)", 16, T, C}, Show::JalaliDate, 0},
     {{"تاریخ (میلادی)", 14, T, C}, Show::Gregorian, 0},
     {{"نوع", 9, T, C}, Show::Label, 1, 0, typeLabel},
     {{"دسته", 18, T, R}, Show::Text, 2},
     {{"مبلغ", 18, M, R}, Show::Number, 3},
     {{"حساب بانکی", 18, T, R}, Show::Text, 4},
     {{"وضعیت", 12, T, C}, Show::Label, 5, 0, transactionStatusLabel},
     {{"شرح", 30, T, R}, Show::Text, 6},
     {{"ملاحظات", 24, T, R}, Show::Text, 7},
     {{"مشتری", 20, T, R}, Show::Text, 8},
     {{"نماینده", 20, T, R}, Show::Text, 9},
     {{"قرارداد", 9, W, C}, Show::Whole, 10},
     {{"ملک", 30, T, R}, Show::Text, 11},
     {{"تاریخ ایجاد (شمسی)", 16, T, C}, Show::JalaliTime, 12}},
    {{5, Total::Net}, {8, Total::NetText}},
    "جمع",
    1,
    5,
};

const RecordSheet kInvoices = {
    Section::Invoices,
    {{{"شماره فاکتور", 14, T, C}, Show::Text, 0},
     {{"مشتری", 22, T, R}, Show::Text, 1},
     {{"تاریخ صدور (شمسی)", 15, T, C}, Show::JalaliDate, 2},
     {{"تاریخ صدور (میلادی)", 14, T, C}, Show::Gregorian, 2},
     {{"سررسید (شمسی)", 15, T, C}, Show::JalaliDate, 3},
     {{"سررسید (میلادی)", 14, T, C}, Show::Gregorian, 3},
     {{"مبلغ کل", 18, M, R}, Show::Number, 4},
     {{"پرداخت‌شده", 18, M, R}, Show::Number, 5},
     {{"مانده", 18, M, R}, Show::Difference, 4, 5},
     {{"وضعیت", 13, T, C}, Show::Label, 6, 0, invoiceStatusLabel},
     {{"ملک", 30, T, R}, Show::Text, 7},
     {{"ملاحظات", 24, T, R}, Show::Text, 8},
     {{"تاریخ ایجاد (شمسی)", 16, T, C}, Show::JalaliTime, 9}},
    {{6, Total::Sum, 6}, {7, Total::Sum, 7}, {8, Total::Difference, 6, 7}},
};

const RecordSheet kInvoiceItems = {
    Section::InvoiceItems,
    {{{"شماره فاکتور", 14, T, C}, Show::Text, 0},
     {{"شرح", 40, T, R}, Show::Text, 1},
     {{"تعداد", 10, D, C}, Show::Number, 2},
     {{"قیمت واحد", 18, M, R}, Show::Number, 3},
     {{"جمع", 18, M, R}, Show::Number, 4}},
    {{4, Total::Sum, 4}},
};

const RecordSheet kInvoicePayments = {
    Section::InvoicePayments,
    {{{"شماره فاکتور", 14, T, C}, Show::Text, 0},
     {{"تاریخ پرداخت (شمسی)", 16, T, C}, Show::JalaliDate, 1},
     {{"تاریخ پرداخت (میلادی)", 14, T, C}, Show::Gregorian, 1},
     {{"مبلغ", 18, M, R}, Show::Number, 2},
     {{"حساب بانکی", 20, T, R}, Show::Text, 3},
     {{"ملاحظات", 26, T, R}, Show::Text, 4},
     {{"کد تراکنش", 10, W, C}, Show::Whole, 5}},
    {{3, Total::Sum, 3}},
};

const RecordSheet kCommissions = {
    Section::Commissions,
    {{{"ردیف", 8, W, C}, Show::RowNumber},
     {{"نماینده", 20, T, R}, Show::Text, 0},
     {{"شماره فاکتور", 14, T, C}, Show::Text, 1},
     {{"نوع معامله", 11, T, C}, Show::Label, 2, 0, dealTypeLabel},
     {{"مبلغ معامله", 18, M, R}, Show::Number, 3},
     {{"درصد", 8, D, C}, Show::Number, 4},
     {{"مبلغ کمیسیون", 18, M, R}, Show::Number, 5},
     {{"سهم شرکت", 18, M, R}, Show::Number, 6},
     {{"خالص نماینده", 18, M, R}, Show::Difference, 5, 6},
     {{"وضعیت", 12, T, C}, Show::Label, 7, 0, commissionStatusLabel},
     {{"تاریخ پرداخت (شمسی)", 16, T, C}, Show::JalaliDate, 8},
     {{"تاریخ پرداخت (میلادی)", 14, T, C}, Show::Gregorian, 8},
     {{"ملاحظات", 24, T, R}, Show::Text, 9},
     {{"تاریخ ایجاد (شمسی)", 16, T, C}, Show::JalaliTime, 10}},
    {{6, Total::Sum, 6}, {7, Total::Sum, 7}, {8, Total::Difference, 6, 7}},
};

const RecordSheet kSalaryConfigs = {
    Section::SalaryConfigs,
    {{{"نماینده", 24, T, R}, Show::Text, 0},
     {{"حقوق پایه", 18, M, R}, Show::Number, 1},
     {{"درصد کمیسیون", 12, D, C}, Show::Number, 2},
     {{"فعال", 10, T, C}, Show::Active, 3},
     {{"تاریخ ایجاد (شمسی)", 16, T, C}, Show::JalaliTime, 4}},
    {{1, Total::Sum, 1}},
};

const RecordSheet kSalaries = {
    Section::Salaries,
    {{{"نماینده", 20, T, R}, Show::Text, 0},
     {{"سال", 8, W, C}, Show::Whole, 1},
     {{"ماه", 12, T, C}, Show::Month, 2},
     {{"حقوق پایه", 16, M, R}, Show::Number, 3},
     {{"جمع کمیسیون", 16, M, R}, Show::Number, 4},
     {{"مساعده", 14, M, R}, Show::Number, 5},
     {{"کسورات", 14, M, R}, Show::Number, 6},
     {{"پاداش", 14, M, R}, Show::Number, 7},
     {{"خالص پرداختی", 18, M, R}, Show::Number, 8},
     {{"وضعیت", 12, T, C}, Show::Label, 9, 0, salaryStatusLabel},
     {{"تاریخ پرداخت (شمسی)", 16, T, C}, Show::JalaliDate, 10},
     {{"تاریخ پرداخت (میلادی)", 14, T, C}, Show::Gregorian, 10},
     {{"ملاحظات", 24, T, R}, Show::Text, 11}},
    {{8, Total::Sum, 8}},
};

const RecordSheet kSalaryAdvances = {
    Section::SalaryAdvances,
    {{{"نماینده", 20, T, R}, Show::Text, 0},
     {{"مبلغ", 18, M, R}, Show::Number, 1},
     {{"تاریخ درخواست (شمسی)", 16, T, C}, Show::JalaliDate, 2},
     {{"تاریخ درخواست (میلادی)", 14, T, C}, Show::Gregorian, 2},
     {{"سال بازپرداخت", 12, W, C}, Show::WholeOrBlank, 3},
     {{"ماه بازپرداخت", 12, T, C}, Show::MonthOrBlank, 4},
     {{"وضعیت", 12, T, C}, Show::Label, 5, 0, advanceStatusLabel},
     {{"ملاحظات", 26, T, R}, Show::Text, 6}},
    {{1, Total::Sum, 1}},
};

const RecordSheet kPnl = {
    Section::Pnl,
    {{{"دسته", 30, T, R}, Show::Text, 0},
     {{"نوع", 10, T, C}, Show::Label, 1, 0, typeLabel},
     {{"مبلغ", 18, M, R}, Show::Number, 2},
     {{"تعداد", 10, W, C}, Show::Whole, 3}},
    {{2, Total::Given, 0}, {3, Total::Sum, 3}},
};

const RecordSheet kCommissionReport = {
    Section::CommissionReport,
    {{{"نماینده", 22, T, R}, Show::Text, 0},
     {{"تعداد معاملات", 12, W, C}, Show::Whole, 1},
     {{"جمع کمیسیون", 18, M, R}, Show::Number, 2},
     {{"سهم شرکت", 18, M, R}, Show::Number, 3},
     {{"در انتظار", 18, M, R}, Show::Number, 4},
     {{"پرداخت‌شده", 18, M, R}, Show::Number, 5}},
    {{1, Total::Sum, 1}, {2, Total::Sum, 2}, {3, Total::Sum, 3}, {4, Total::Sum, 4}, {5, Total::Sum, 5}},
};

const RecordSheet kCategories = {
    Section::Categories,
    {{{"ردیف", 8, W, C}, Show::RowNumber},
     {{"نام", 28, T, R}, Show::Text, 0},
     {{"نوع", 10, T, C}, Show::Label, 1, 0, typeLabel},
     {{"آیکون", 12, T, C}, Show::Text, 2},
     {{"تاریخ ایجاد (شمسی)", 16, T, C}, Show::JalaliTime, 3}},
    {{1, Total::Count}},
    "تعداد",
};

const RecordSheet kBankAccounts = {
    Section::BankAccounts,
    {{{"ردیف", 8, W, C}, Show::RowNumber},
     {{"نام", 22, T, R}, Show::Text, 0},
     {{"بانک", 18, T, R}, Show::Text, 1},
     {{"شماره حساب", 20, T, C}, Show::Text, 2},
     {{"موجودی اولیه", 18, M, R}, Show::Number, 3},
     {{"موجودی فعلی", 18, M, R}, Show::Number, 4},
     {{"واحد پول", 10, T, C}, Show::Text, 5},
     {{"فعال", 10, T, C}, Show::Active, 6},
     {{"ملاحظات", 26, T, R}, Show::Text, 7},
     {{"تاریخ ایجاد (شمسی)", 16, T, C}, Show::JalaliTime, 8}},
    {{4, Total::Sum, 4}, {5, Total::Sum, 5}},
};

// Pending deals: the invoice statement's columns 0-7, then the deal's commissions (see DealRow).
const RecordSheet kPendingDeals = {
    Section::PendingDeals,
    {{{"شماره فاکتور", 14, T, C}, Show::Text, 1},
     {{"مشتری", 22, T, R}, Show::Text, 2},
     {{"ملک", 30, T, R}, Show::Text, 3},
     {{"قیمت ملک", 18, M, R}, Show::Number, 4},
     {{"نماینده", 20, T, R}, Show::Text, 8},
     {{"نوع معامله", 11, T, C}, Show::Text, 9},
     {{"مبلغ معامله", 18, M, R}, Show::Number, 11},
     {{"درصد", 8, D, C}, Show::Number, 10},
     {{"مبلغ کمیسیون", 18, M, R}, Show::Number, 5},
     {{"سهم شرکت", 18, M, R}, Show::Number, 12},
     {{"تاریخ (شمسی)", 16, T, C}, Show::JalaliDate, 6},
     {{"تاریخ (میلادی)", 14, T, C}, Show::Gregorian, 6},
     {{"ملاحظات", 26, T, R}, Show::Text, 7}},
    {{8, Total::Sum, 8}, {9, Total::Sum, 9}},
};

// The commissions of one pending deal, gathered in their id order.
struct DealShare {
    std::string agents;
    const char* dealType = "";
    double percentage = 0, dealAmount = 0, agency = 0;
};

// A pending deal: the invoice statement's row (columns 0-7) and its commissions (8-12).
struct DealRow {
    const Query& q;
    const DealShare* share;
    const char* text(int i) const {
        if (i < 8) return q.text(i);
        if (!share) return "";
        return i == 8 ? share->agents.c_str() : i == 9 ? share->dealType : "";
    }
    std::string_view view(int i) const { return i < 8 ? q.view(i) : std::string_view(text(i)); }
    double num(int i) const {
        if (i < 8) return q.num(i);
        if (!share) return 0;
        return i == 10 ? share->percentage : i == 11 ? share->dealAmount : i == 12 ? share->agency : 0;
    }
    int64_t i64(int i) const { return i < 8 ? q.i64(i) : static_cast<int64_t>(num(i)); }
    bool isNull(int i) const { return i < 8 && q.isNull(i); }
};

struct PnlRow {
    std::string name, type;
    double total = 0;
    int64_t count = 0;
};

struct Pnl {
    double income = 0, expense = 0;
    std::vector<PnlRow> rows;
};

class Builder {
public:
    Builder(db::Connection& conn, const ExportRequest& req, const WorkbookContext& ctx, SheetOutput& out)
        : conn_(conn), req_(req), ctx_(ctx), out_(out) {
        global_.start = rangeStart(req.start);
        global_.end = endExclusiveDate(req.end);
        transactions_ = sheetRange(req.transactions.start, req.transactions.end);
        reports_ = sheetRange(req.reports.start, req.reports.end);
    }

    db::Status run() {
        for (Section s : req_.sections) {
            switch (s) {
                case Section::Summary: summary(); break;
                case Section::Transactions: transactions(); break;
                case Section::Invoices: invoices(); break;
                case Section::InvoiceItems: invoiceItems(); break;
                case Section::InvoicePayments: invoicePayments(); break;
                case Section::Commissions: commissions(); break;
                case Section::SalaryConfigs: salaryConfigs(); break;
                case Section::Salaries: salaries(); break;
                case Section::SalaryAdvances: salaryAdvances(); break;
                case Section::Pnl: pnlSheet(); break;
                case Section::CommissionReport: commissionReport(); break;
                case Section::Categories: categories(); break;
                case Section::BankAccounts: bankAccounts(); break;
                case Section::PendingDeals: pendingDeals(); break;
            }
            if (!error_.empty()) return db::Status::failure(std::string(sectionInfo(s).key) + ": " + error_);
            if (!out_.error().empty())
                return db::Status::failure(std::string(sectionInfo(s).key) + ": " + out_.error());
        }
        return db::Status::success();
    }

private:
    // A sheet's own dates narrow the global range, and only when the tabs' filters are applied.
    Range sheetRange(const std::string& start, const std::string& end) const {
        Range r = global_;
        if (!req_.applyFilters) return r;
        std::string s = rangeStart(start);
        std::string e = endExclusiveDate(end);
        if (!s.empty() && (r.start.empty() || s > r.start)) r.start = s;
        if (!e.empty() && (r.end.empty() || e < r.end)) r.end = e;
        return r;
    }

    std::string title(Section s) const { return ctx_.titlePrefix + " — " + std::string(sectionInfo(s).sheetName); }

    std::string subtitle(const std::string& scope) const {
        return "مبالغ به ریال | تاریخ تهیه: " + jalaliDate(ctx_.today) + " | " + scope;
    }

    bool failed(const Query& q) {
        if (!q.error().empty() && error_.empty()) error_ = q.error();
        return !error_.empty();
    }

    double scalar(const std::string& sql) {
        Query q(conn_, sql);
        double v = q.next() ? q.num(0) : 0;
        failed(q);
        return v;
    }

    // ---- the one table writer ----

    void number(int col, double v, Tally& tally) {
        tally.sums[static_cast<size_t>(col)] += v;
        out_.number(col, v);
    }

    // A text held in the scratch string, which every text cell copies before the next one is made.
    void scratchText(int col) { out_.text(col, scratch_.c_str()); }

    template <class Row>
    void writeRecord(const RecordSheet& sheet, const Row& r, Tally& tally) {
        ++tally.rows;
        int col = 0;
        for (const Cell& c : sheet.cells) {
            switch (c.show) {
                case Show::RowNumber: number(col, static_cast<double>(tally.rows), tally); break;
                case Show::Text: out_.text(col, r.text(c.from)); break;
                case Show::Number: number(col, r.num(c.from), tally); break;
                case Show::Whole: number(col, static_cast<double>(r.i64(c.from)), tally); break;
                case Show::WholeOrBlank:
                    if (r.isNull(c.from)) out_.text(col, "");
                    else number(col, static_cast<double>(r.i64(c.from)), tally);
                    break;
                case Show::JalaliDate:
                    days_.dateInto(r.view(c.from), scratch_);
                    scratchText(col);
                    break;
                case Show::Gregorian: {
                    std::string_view t = trimView(r.view(c.from));
                    CivilDate d;
                    scratch_.assign(parseIsoDate(t, d) ? t.substr(0, 10) : t);
                    scratchText(col);
                    break;
                }
                case Show::JalaliTime:
                    days_.dateTimeInto(r.view(c.from), scratch_);
                    scratchText(col);
                    break;
                case Show::Label: {
                    const char* label = c.label(r.view(c.from));
                    out_.text(col, label ? label : r.text(c.from));
                    break;
                }
                case Show::Active: out_.text(col, activeLabel(r.i64(c.from))); break;
                case Show::Month:
                case Show::MonthOrBlank: {
                    if (c.show == Show::MonthOrBlank && r.isNull(c.from)) {
                        out_.text(col, "");
                        break;
                    }
                    int month = static_cast<int>(r.i64(c.from));
                    if (const char* name = monthName(month)) out_.text(col, name);
                    else out_.text(col, std::to_string(month));
                    break;
                }
                case Show::Difference: number(col, r.num(c.from) - r.num(c.less), tally); break;
            }
            ++col;
        }
        if (sheet.typedCol >= 0) {
            double amount = r.num(sheet.cells[static_cast<size_t>(sheet.typedCol)].from);
            (r.view(sheet.typeFrom) == "expense" ? tally.expense : tally.income) += amount;
        }
        out_.endRow();
    }

    void writeTotals(const RecordSheet& sheet, const Tally& t, const double* given) {
        if (t.rows == 0) return;
        out_.beginTotals();
        out_.text(0, sheet.totalsLabel);
        for (const TotalCell& c : sheet.totals) {
            switch (c.what) {
                case Total::Sum: out_.number(c.col, t.sums[static_cast<size_t>(c.a)]); break;
                case Total::Difference:
                    out_.number(c.col, t.sums[static_cast<size_t>(c.a)] - t.sums[static_cast<size_t>(c.b)]);
                    break;
                case Total::Count: out_.number(c.col, static_cast<double>(t.rows)); break;
                case Total::Given: out_.number(c.col, given ? given[c.a] : 0); break;
                case Total::Net: out_.number(c.col, t.income - t.expense); break;
                case Total::NetText:
                    out_.text(c.col, "درآمد: " + wholeAmount(t.income) + " | هزینه: " + wholeAmount(t.expense));
                    break;
            }
        }
        out_.endRow();
    }

    // Writes `sheet`: its header, the records `feed` hands to the writer one by one, then the totals row
    // (figures `given` for the Total::Given cells).
    template <class Feed>
    void table(const RecordSheet& sheet, std::string subtitleText, Feed&& feed, const double* given = nullptr) {
        TableSpec spec;
        spec.name = std::string(sectionInfo(sheet.section).sheetName);
        spec.title = title(sheet.section);
        spec.subtitle = std::move(subtitleText);
        for (const Cell& c : sheet.cells) spec.columns.push_back(c.look);
        out_.beginTable(spec);
        Tally tally;
        tally.sums.assign(sheet.cells.size(), 0);
        feed([&](const auto& row) { writeRecord(sheet, row, tally); });
        if (!error_.empty()) return;
        writeTotals(sheet, tally, given);
        out_.endTable();
    }

    // A sheet whose records are the rows of one statement, streamed as they come.
    void streamed(const RecordSheet& sheet, std::string subtitleText, const std::string& sql,
                  const std::vector<std::string>& args = {}) {
        Query q(conn_, sql, args);
        if (failed(q)) return;
        table(sheet, std::move(subtitleText), [&](const auto& put) {
            while (q.next()) put(q);
            failed(q);
        });
    }

    Memo* memoFor(const std::string& sql) {
        std::unique_ptr<Memo>& m = memos_[sql];
        if (!m) m = std::make_unique<Memo>(conn_, sql);
        return m.get();
    }

    bool memosFailed(const std::vector<Lookup>& lookups) {
        for (const Lookup& l : lookups)
            if (l.memo && failed(l.memo->query())) return true;
        return false;
    }

    // A sheet whose records are the rows of `select`'s statement, its joined texts through the memos.
    void streamed(const RecordSheet& sheet, std::string subtitleText, const SheetSelect& select,
                  const std::string& rest, const std::vector<std::string>& args) {
        std::vector<Lookup> lookups;
        Query q(conn_, select.sql(rest, [&](const std::string& sql) { return memoFor(sql); }, lookups), args);
        if (failed(q) || memosFailed(lookups)) return;
        table(sheet, std::move(subtitleText), [&](const auto& put) {
            while (q.next()) put(LookedUp{q, lookups});
            if (!failed(q)) memosFailed(lookups);
        });
    }

    // ---- summary ----

    // The summary and the profit-and-loss sheet share one reading of the reports range.
    const Pnl& reportsPnl() {
        if (!reportsPnl_) reportsPnl_ = loadPnl(reports_);
        return *reportsPnl_;
    }

    Pnl loadPnl(const Range& r) {
        std::vector<std::string> args = {r.start.empty() ? "0000-01-01" : r.start,
                                         r.end.empty() ? "9999-12-31 23:59:59" : r.end};
        Pnl p;
        Query q(conn_,
                "SELECT COALESCE(c.name, 'بدون دسته'), t.type, COALESCE(SUM(t.amount), 0), COUNT(*) "
                "FROM transactions t LEFT JOIN transaction_categories c ON c.id = t.category_id "
                "WHERE t.status = 'confirmed' AND t.transaction_date >= ? AND t.transaction_date < ? "
                "GROUP BY t.category_id, t.type ORDER BY t.type, 3 DESC",
                args);
        while (q.next()) {
            PnlRow row{q.text(0), q.text(1), q.num(2), q.i64(3)};
            if (row.type == "income") p.income += row.total;
            else if (row.type == "expense") p.expense += row.total;
            p.rows.push_back(std::move(row));
        }
        failed(q);
        return p;
    }

    void summary() {
        std::string label = rangeLabel(global_.start, global_.end);
        out_.beginSummary(std::string(sectionInfo(Section::Summary).sheetName), title(Section::Summary), subtitle(label));
        out_.heading("بازه گزارش");
        out_.pair("بازه", label);
        out_.pair("تاریخ تهیه", jalaliDate(ctx_.today));
        out_.pair("اعمال فیلترهای تب‌ها", req_.applyFilters ? "بله" : "خیر");

        double income = scalar("SELECT COALESCE(SUM(amount), 0) FROM transactions WHERE type = 'income' AND status = 'confirmed'");
        double expense = scalar("SELECT COALESCE(SUM(amount), 0) FROM transactions WHERE type = 'expense' AND status = 'confirmed'");
        double pendingCommissions =
            scalar("SELECT COALESCE(SUM(commission_amount), 0) FROM commissions WHERE status IN ('pending', 'approved')");
        double unpaidSalaries = scalar("SELECT COALESCE(SUM(net_payable), 0) FROM salaries WHERE status = 'pending'");
        double balance = scalar("SELECT COALESCE(SUM(current_balance), 0) FROM bank_accounts WHERE is_active = 1");
        double accounts = scalar("SELECT COUNT(*) FROM bank_accounts WHERE is_active = 1");
        out_.heading("خلاصه کل (تمام دوره‌ها)");
        out_.pair("درآمد کل", income, M);
        out_.pair("هزینه کل", expense, M);
        out_.pair("سود خالص", income - expense, M);
        out_.pair("کمیسیون در انتظار", pendingCommissions, M);
        out_.pair("حقوق پرداخت‌نشده", unpaidSalaries, M);
        out_.pair("موجودی کل حساب‌های فعال", balance, M);
        out_.pair("تعداد حساب‌های فعال", accounts, W);

        const Pnl& p = reportsPnl();
        out_.heading("خلاصه بازه انتخابی");
        out_.pair("درآمد بازه", p.income, M);
        out_.pair("هزینه بازه", p.expense, M);
        out_.pair("سود خالص بازه", p.income - p.expense, M);

        out_.heading("برگه‌های این خروجی");
        int n = 0;
        for (Section s : req_.sections) out_.pair(std::to_string(++n), std::string(sectionInfo(s).sheetName));
    }

    // ---- record sheets ----

    void transactions() {
        Where w;
        w.range("t.transaction_date", transactions_.start, transactions_.end);
        if (req_.applyFilters) {
            const auto& f = req_.transactions;
            if (!f.type.empty()) w.add("t.type = ?", f.type);
            if (!f.categoryId.empty()) w.add("t.category_id = ?", f.categoryId);
            if (!f.showDrafts) w.addFixed("COALESCE(t.status, '') != 'draft'");
        }
        const auto& t = accounting::transactionTable();
        SheetSelect select(accounting::transactionFrom(), "transactions t",
                           {{"transaction_categories", "tc", "t.category_id", true},
                            {"customers", "cu", "t.customer_id", true},
                            {"agents", "ag", "t.agent_id", true},
                            {"bank_accounts", "ba", "t.bank_account_id", true}});
        select.plain(field(t, "transaction_date"));
        select.plain(field(t, "type"));
        select.joined(0, field(t, "category_name"));
        select.plain(field(t, "amount"));
        select.joined(3, field(t, "bank_account_name"));
        select.plain(field(t, "status"));
        select.plain(field(t, "description"));
        select.plain(field(t, "notes"));
        select.joined(1, person(t, "customer_name"));
        select.joined(2, person(t, "agent_name"));
        select.plain(field(t, "contract_id"));
        select.address("t.property_lat", "t.property_lng");
        select.plain(field(t, "created_at"));
        streamed(kTransactions, subtitle(rangeLabel(transactions_.start, transactions_.end)), select,
                 w.sql() + " ORDER BY t.transaction_date DESC, t.id DESC", w.args);
    }

    Where invoiceWhere() const {
        Where w;
        w.range("i.issue_date", global_.start, global_.end);
        if (req_.applyFilters && !req_.invoices.status.empty()) w.add("i.status = ?", req_.invoices.status);
        return w;
    }

    void invoices() {
        Where w = invoiceWhere();
        const auto& i = accounting::invoiceTable();
        SheetSelect select(accounting::invoiceFrom(), "invoices i", {{"customers", "cu", "i.customer_id", true}});
        select.plain(field(i, "invoice_number"));
        select.joined(0, person(i, "customer_name"));
        select.plain(field(i, "issue_date"));
        select.plain(field(i, "due_date"));
        select.plain(field(i, "total_amount"));
        select.plain(field(i, "paid_amount"));
        select.plain(field(i, "status"));
        select.address("i.property_lat", "i.property_lng");
        select.plain(field(i, "notes"));
        select.plain(field(i, "created_at"));
        streamed(kInvoices, subtitle(rangeLabel(global_.start, global_.end)), select,
                 w.sql() + " ORDER BY i.issue_date DESC, i.id DESC", w.args);
    }

    void invoiceItems() {
        Where w = invoiceWhere();
        const auto& it = accounting::invoiceItemTable();
        streamed(kInvoiceItems, subtitle(rangeLabel(global_.start, global_.end)),
                 "SELECT " +
                     columns({"i.invoice_number", "it." + field(it, "description"), "it." + field(it, "quantity"),
                              "it." + field(it, "unit_price"), "it." + field(it, "total")}) +
                     " FROM invoice_items it JOIN invoices i ON i.id = it.invoice_id" + w.sql() +
                     " ORDER BY i.issue_date DESC, i.id DESC, it.id",
                 w.args);
    }

    void invoicePayments() {
        Where w = invoiceWhere();
        const auto& p = accounting::paymentTable();
        SheetSelect select(accounting::paymentFrom(), "invoice_payments p",
                           {{"bank_accounts", "ba", "p.bank_account_id", true}});
        select.plain("i.invoice_number");
        select.plain(field(p, "payment_date"));
        select.plain(field(p, "amount"));
        select.joined(0, field(p, "bank_account_name"));
        select.plain(field(p, "notes"));
        select.plain(field(p, "transaction_id"));
        streamed(kInvoicePayments, subtitle(rangeLabel(global_.start, global_.end)), select,
                 " JOIN invoices i ON i.id = p.invoice_id" + w.sql() + " ORDER BY p.payment_date DESC, p.id DESC",
                 w.args);
    }

    void commissions() {
        Where w;
        w.range("c.created_at", global_.start, global_.end);
        if (req_.applyFilters) {
            if (!req_.commissions.agentId.empty()) w.add("c.agent_id = ?", req_.commissions.agentId);
            if (!req_.commissions.status.empty()) w.add("c.status = ?", req_.commissions.status);
        }
        const auto& c = accounting::commissionTable();
        // Every commission has an invoice of its own: a memo of invoice numbers would read as many rows as
        // the join does, so that join stays.
        SheetSelect select(accounting::commissionFrom(), "commissions c",
                           {{"agents", "ag", "c.agent_id", true}, {"invoices", "inv", "c.invoice_id", false}});
        select.joined(0, person(c, "agent_name"));
        select.joined(1, field(c, "invoice_number"));
        for (const char* key : {"deal_type", "deal_amount", "percentage", "commission_amount",
                                "agency_commission_amount", "status", "paid_date", "notes", "created_at"})
            select.plain(field(c, key));
        streamed(kCommissions, subtitle(rangeLabel(global_.start, global_.end)), select,
                 w.sql() + " ORDER BY c.created_at DESC, c.id DESC", w.args);
    }

    void salaryConfigs() {
        const auto& sc = accounting::salaryConfigTable();
        // The flag as stored: the sheet has always shown a missing flag as inactive.
        streamed(kSalaryConfigs, subtitle("همه رکوردها"),
                 "SELECT " +
                     columns({person(sc, "agent_name"), field(sc, "base_salary"), field(sc, "commission_rate"),
                              "sc.is_active", field(sc, "created_at")}) +
                     " FROM " + accounting::salaryConfigFrom() + " ORDER BY sc.id");
    }

    void salaries() {
        Where w;
        if (req_.applyFilters) {
            if (!req_.salaries.year.empty()) w.add("s.year = ?", req_.salaries.year);
            if (!req_.salaries.month.empty()) w.add("s.month = ?", req_.salaries.month);
            if (!req_.salaries.agentId.empty()) w.add("s.agent_id = ?", req_.salaries.agentId);
        }
        const auto& s = accounting::salaryTable();
        streamed(kSalaries, subtitle("بر اساس سال/ماه شمسی"),
                 "SELECT " +
                     columns({person(s, "agent_name"), field(s, "year"), field(s, "month"), field(s, "base_salary"),
                              field(s, "commission_total"), field(s, "advances"), field(s, "deductions"),
                              field(s, "bonus"), field(s, "net_payable"), field(s, "status"), field(s, "paid_date"),
                              field(s, "notes")}) +
                     " FROM " + accounting::salaryFrom() + w.sql() + " ORDER BY s.year DESC, s.month DESC, a.first_name",
                 w.args);
    }

    void salaryAdvances() {
        Where w;
        w.range("a.request_date", global_.start, global_.end);
        const auto& a = accounting::advanceTable();
        streamed(kSalaryAdvances, subtitle(rangeLabel(global_.start, global_.end)),
                 "SELECT " +
                     columns({person(a, "agent_name"), field(a, "amount"), field(a, "request_date"),
                              field(a, "repay_year"), field(a, "repay_month"), field(a, "status"), field(a, "notes")}) +
                     " FROM " + accounting::advanceFrom() + w.sql() + " ORDER BY a.request_date DESC, a.id DESC",
                 w.args);
    }

    // ---- reports ----

    void pnlSheet() {
        const Pnl& p = reportsPnl();
        if (!error_.empty()) return;
        const double net[1] = {p.income - p.expense};
        std::string sub = rangeLabel(reports_.start, reports_.end) + " | درآمد: " + wholeAmount(p.income) +
                          " | هزینه: " + wholeAmount(p.expense) + " | سود خالص: " + wholeAmount(net[0]);
        table(
            kPnl, std::move(sub),
            [&](const auto& put) {
                Fields f{{"", ""}, {0, 0, 0, 0}};
                for (const auto& r : p.rows) {
                    f.texts[0] = r.name;
                    f.texts[1] = r.type;
                    f.numbers[2] = r.total;
                    f.numbers[3] = static_cast<double>(r.count);
                    put(f);
                }
            },
            net);
    }

    void commissionReport() {
        std::vector<std::string> args = {reports_.start.empty() ? "0000-01-01" : reports_.start,
                                         reports_.end.empty() ? "9999-12-31 23:59:59" : reports_.end};
        streamed(kCommissionReport, subtitle(rangeLabel(reports_.start, reports_.end)),
                 "SELECT " + agentName("a") +
                     ", COUNT(*), COALESCE(SUM(cm.commission_amount), 0), COALESCE(SUM(cm.agency_commission_amount), 0), "
                     "COALESCE(SUM(CASE WHEN cm.status IN ('pending', 'approved') THEN cm.commission_amount ELSE 0 END), 0), "
                     "COALESCE(SUM(CASE WHEN cm.status = 'paid' THEN cm.commission_amount ELSE 0 END), 0) "
                     "FROM commissions cm LEFT JOIN agents a ON a.id = cm.agent_id "
                     "WHERE cm.created_at >= ? AND cm.created_at < ? GROUP BY cm.agent_id ORDER BY 3 DESC",
                 args);
    }

    // ---- reference lists ----

    void categories() {
        const auto& c = accounting::categoryTable();
        streamed(kCategories, subtitle("همه رکوردها"),
                 "SELECT " + columns({field(c, "name"), field(c, "type"), field(c, "icon"), field(c, "created_at")}) +
                     " FROM transaction_categories ORDER BY type, name, id");
    }

    void bankAccounts() {
        const auto& b = accounting::bankAccountTable();
        streamed(kBankAccounts, subtitle("همه رکوردها"),
                 "SELECT " +
                     columns({field(b, "name"), field(b, "bank_name"), field(b, "account_number"),
                              field(b, "initial_balance"), field(b, "current_balance"), field(b, "currency"),
                              field(b, "is_active"), field(b, "notes"), field(b, "created_at")}) +
                     " FROM bank_accounts ORDER BY id");
    }

    void pendingDeals() {
        const std::string pending =
            " FROM invoices i WHERE i.status = 'draft' AND i.property_lat IS NOT NULL AND i.property_lng IS NOT NULL "
            "AND (i.property_lat != 0 OR i.property_lng != 0)";
        // Every pending deal's commissions in one pass, each deal's in id order.
        std::unordered_map<int64_t, DealShare> shares;
        {
            Query q(conn_, "SELECT cm.invoice_id, " + agentName("a") +
                               ", cm.deal_type, cm.percentage, cm.deal_amount, cm.agency_commission_amount "
                               "FROM commissions cm LEFT JOIN agents a ON a.id = cm.agent_id "
                               "WHERE cm.invoice_id IN (SELECT i.id" + pending + ") ORDER BY cm.invoice_id, cm.id");
            while (q.next()) {
                auto [it, first] = shares.try_emplace(q.i64(0));
                DealShare& d = it->second;
                if (!d.agents.empty()) d.agents += "، ";
                d.agents += q.text(1);
                if (first) {
                    d.dealType = dealTypeLabel(q.view(2));
                    d.percentage = q.num(3);
                    d.dealAmount = q.num(4);
                }
                d.dealAmount = std::max(d.dealAmount, q.num(4));
                d.agency += q.num(5);
            }
            if (failed(q)) return;
        }
        Query q(conn_, "SELECT i.id, i.invoice_number, " + agentName("cu") + ", " +
                           propertyAddress("i.property_lat", "i.property_lng") +
                           ", COALESCE((SELECT m.price FROM melk m WHERE m.lat = i.property_lat AND m.lng = "
                           "i.property_lng LIMIT 1), 0), i.total_amount, i.issue_date, i.notes" +
                           " FROM invoices i LEFT JOIN customers cu ON cu.id = i.customer_id" +
                           pending.substr(pending.find(" WHERE")) + " ORDER BY i.created_at DESC, i.id DESC");
        if (failed(q)) return;
        table(kPendingDeals, subtitle("همه معاملات در انتظار"), [&](const auto& put) {
            while (q.next()) {
                auto it = shares.find(q.i64(0));
                put(DealRow{q, it == shares.end() ? nullptr : &it->second});
            }
            failed(q);
        });
    }

    db::Connection& conn_;
    const ExportRequest& req_;
    const WorkbookContext& ctx_;
    SheetOutput& out_;
    Range global_, transactions_, reports_;
    std::optional<Pnl> reportsPnl_;
    // Shared by the sheets: the transactions' customers are mostly the invoices' too.
    std::unordered_map<std::string, std::unique_ptr<Memo>> memos_;
    std::string scratch_;
    JalaliDays days_;
    std::string error_;
};

}  // namespace

db::Status buildAccountingWorkbook(db::Connection& conn, const ExportRequest& request, const WorkbookContext& context,
                                   SheetOutput& out) {
    // The record sheets visit rows in date order, which is not the order they are stored in; with the default
    // page cache nearly every row would be read from the file again. A bounded larger cache for the duration
    // of the export, given back afterwards, keeps each page read once.
    std::optional<int64_t> previous = db::queryInt(conn, "PRAGMA cache_size");
    if (previous) conn.exec("PRAGMA cache_size = -" + std::to_string(kExportCacheKiB));
    // (Every office connection already reads the file through a mapping; see db::Database.)
    db::Status st = Builder(conn, request, context, out).run();
    if (previous) conn.exec("PRAGMA cache_size = " + std::to_string(*previous));
    return st;
}

}  // namespace dravo::accexport
