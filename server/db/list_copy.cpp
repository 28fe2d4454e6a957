#include "db/list_copy.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "core/log.h"
#include "text/find_bytes.h"
#include "text/persian.h"

namespace dravo::db {

namespace {

constexpr std::chrono::milliseconds kRebuildDelay{250};

// A text value by its number in the copy's vocabulary; a text no row has gets kAbsent.
constexpr int32_t kAbsent = -1;

struct Cell {
    enum Kind : uint8_t { Null, Integer, Real, Text, Blob };
    union {
        int64_t integer;
        double real;
    };
    int32_t word = kAbsent;
    Kind kind = Null;
    Cell() : integer(0) {}
    long double number() const { return kind == Integer ? static_cast<long double>(integer) : real; }
};

long double numberOf(const SqlArg& arg) {
    if (auto* i = std::get_if<int64_t>(&arg)) return static_cast<long double>(*i);
    return static_cast<long double>(std::get<double>(arg));
}

bool isNumber(const SqlArg& arg) { return std::holds_alternative<int64_t>(arg) || std::holds_alternative<double>(arg); }

// SQLite's order of storage classes.
int classOf(Cell::Kind k) { return k == Cell::Null ? 0 : k == Cell::Integer || k == Cell::Real ? 1 : k == Cell::Text ? 2 : 3; }

}  // namespace

struct ListCopy::Snapshot {
    std::string token;
    int values = 0, texts = 0;
    std::vector<int64_t> rowids;  // in the list's order
    // One column of cells per value: a test reads only its own column, and only the rows still in.
    std::vector<std::vector<Cell>> columns;
    // Every text of every row, folded, each ended by a NUL: a needle without NUL found anywhere here lies
    // inside one text of one row.
    std::string arena;
    std::vector<uint32_t> starts;  // where each text begins (texts × rows), then the arena's end
    std::unordered_map<std::string, int32_t> vocabulary;
    // The vocabulary's texts by number, which is their place in byte order: texts compare as their numbers.
    std::vector<const std::string*> words;

    size_t rows() const { return rowids.size(); }
    const Cell& cell(size_t row, int value) const { return columns[static_cast<size_t>(value)][row]; }
    uint32_t textBegin(size_t row, int text) const { return starts[row * static_cast<size_t>(texts) + text]; }
    int32_t wordOf(const std::string& text) const {
        auto it = vocabulary.find(text);
        return it == vocabulary.end() ? kAbsent : it->second;
    }
};

namespace {

using Snapshot = ListCopy::Snapshot;

std::shared_ptr<Snapshot> load(Connection& conn, const ListCopySource& source, std::string token, size_t sizeHint,
                               std::string& error) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn.raw(), source.select.c_str(), -1, &st, nullptr) != SQLITE_OK ||
        sqlite3_column_count(st) != 1 + source.values + source.texts) {
        error = st ? "the copy's statement reads other columns than it says" : sqlite3_errmsg(conn.raw());
        sqlite3_finalize(st);
        return nullptr;
    }
    auto snap = std::make_shared<Snapshot>();
    snap->token = std::move(token);
    snap->values = source.values;
    snap->texts = source.texts;
    snap->rowids.reserve(sizeHint);
    snap->columns.resize(static_cast<size_t>(source.values));
    for (auto& column : snap->columns) column.reserve(sizeHint);
    snap->starts.reserve(sizeHint * static_cast<size_t>(source.texts) + 1);
    std::string folded, word;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        snap->rowids.push_back(sqlite3_column_int64(st, 0));
        for (int v = 0; v < source.values; ++v) {
            const int col = 1 + v;
            Cell c;
            switch (sqlite3_column_type(st, col)) {
                case SQLITE_INTEGER:
                    c.kind = Cell::Integer;
                    c.integer = sqlite3_column_int64(st, col);
                    break;
                case SQLITE_FLOAT:
                    c.kind = Cell::Real;
                    c.real = sqlite3_column_double(st, col);
                    break;
                case SQLITE_TEXT: {
                    c.kind = Cell::Text;
                    word.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                                static_cast<size_t>(sqlite3_column_bytes(st, col)));
                    auto it = snap->vocabulary.find(word);
                    if (it == snap->vocabulary.end()) {
                        it = snap->vocabulary.emplace(word, static_cast<int32_t>(snap->vocabulary.size())).first;
                        snap->words.push_back(&it->first);  // nodes stay where they are as the map grows
                    }
                    c.word = it->second;
                    break;
                }
                case SQLITE_BLOB: c.kind = Cell::Blob; break;
                default: break;
            }
            snap->columns[static_cast<size_t>(v)].push_back(c);
        }
        for (int t = 0; t < source.texts; ++t) {
            const int col = 1 + source.values + t;
            snap->starts.push_back(static_cast<uint32_t>(snap->arena.size()));
            // What folded_has() reads: a NULL never matches, and reads here as an empty text, which no needle
            // is found in either.
            if (sqlite3_column_type(st, col) != SQLITE_NULL) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
                foldPersianInto(std::string_view(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, col))),
                                folded);
                snap->arena += folded;
            }
            snap->arena += '\0';
        }
        if (snap->arena.size() > std::numeric_limits<uint32_t>::max()) {
            error = "the list's texts are too large to hold";
            sqlite3_finalize(st);
            return nullptr;
        }
    }
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(conn.raw());
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return nullptr;
    snap->starts.push_back(static_cast<uint32_t>(snap->arena.size()));
    // Numbered again in byte order, so that a bound on a text compares two numbers.
    std::vector<int32_t> order(snap->words.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return *snap->words[a] < *snap->words[b]; });
    std::vector<int32_t> renumbered(order.size());
    std::vector<const std::string*> sorted(order.size());
    for (size_t rank = 0; rank < order.size(); ++rank) {
        renumbered[static_cast<size_t>(order[rank])] = static_cast<int32_t>(rank);
        sorted[rank] = snap->words[static_cast<size_t>(order[rank])];
    }
    snap->words = std::move(sorted);
    for (auto& [text, id] : snap->vocabulary) id = renumbered[static_cast<size_t>(id)];
    for (auto& column : snap->columns)
        for (auto& c : column)
            if (c.kind == Cell::Text) c.word = renumbered[static_cast<size_t>(c.word)];
    return snap;
}

// A condition with its argument prepared once: a text's number in the vocabulary and its bytes, a number's
// value (as a double too where that is exact, which most comparisons can then use).
struct Test {
    int value = 0;
    CopyCondition::Op op = CopyCondition::Equal;
    int argClass = 0;  // as classOf
    int32_t word = kAbsent;
    int32_t lower = 0;   // where the text would go among the vocabulary's
    bool known = false;  // and whether it is there
    bool exactDouble = false;
    double real = 0;
    long double number = 0;
};

constexpr int64_t kExactInDouble = int64_t{1} << 53;

// <0, 0, >0: the cell's number against the test's.
int compareNumber(const Cell& c, const Test& t) {
    if (t.exactDouble && (c.kind == Cell::Real || (c.integer <= kExactInDouble && c.integer >= -kExactInDouble))) {
        const double v = c.kind == Cell::Real ? c.real : static_cast<double>(c.integer);
        return v < t.real ? -1 : v > t.real ? 1 : 0;
    }
    const long double v = c.number();
    return v < t.number ? -1 : v > t.number ? 1 : 0;
}

inline bool passes(const Snapshot& s, const Cell& c, const Test& t) {
    if (c.kind == Cell::Null || t.argClass == 0) return false;
    const bool cellNumber = c.kind == Cell::Integer || c.kind == Cell::Real;
    if (t.op == CopyCondition::Equal || t.op == CopyCondition::NotEqual) {
        bool equal = t.argClass == 2 ? c.kind == Cell::Text && c.word == t.word : cellNumber && compareNumber(c, t) == 0;
        return t.op == CopyCondition::Equal ? equal : !equal;
    }
    int cmp;
    const int cellClass = classOf(c.kind);
    if (cellClass != t.argClass) cmp = cellClass < t.argClass ? -1 : 1;
    else if (cellNumber) cmp = compareNumber(c, t);
    else cmp = c.word < t.lower ? -1 : c.word == t.lower && t.known ? 0 : 1;
    switch (t.op) {
        case CopyCondition::AtLeast: return cmp >= 0;
        case CopyCondition::AtMost: return cmp <= 0;
        case CopyCondition::Below: return cmp < 0;
        default: return false;
    }
}

// Keeps the rows of `in` that pass `t` (all rows passing it when `everyRow`): the usual cases, a word
// compared for equality and a number against a bound a double holds exactly, each in its own tight loop.
void narrow(const Snapshot& s, const Test& t, std::vector<uint32_t>& in, bool everyRow) {
    const std::vector<Cell>& column = s.columns[static_cast<size_t>(t.value)];
    auto keep = [&](auto&& pass) {
        if (everyRow) {
            for (size_t row = 0; row < column.size(); ++row)
                if (pass(column[row])) in.push_back(static_cast<uint32_t>(row));
            return;
        }
        size_t kept = 0;
        for (uint32_t row : in)
            if (pass(column[row])) in[kept++] = row;
        in.resize(kept);
    };
    using Op = CopyCondition::Op;
    if (t.argClass == 2 && t.op == Op::Equal)
        return keep([&](const Cell& c) { return c.kind == Cell::Text && c.word == t.word; });
    if (t.argClass == 2 && t.op == Op::NotEqual)
        return keep([&](const Cell& c) { return c.kind != Cell::Null && !(c.kind == Cell::Text && c.word == t.word); });
    if (t.argClass == 1 && t.exactDouble && t.op == Op::AtLeast)
        return keep([&](const Cell& c) { return c.kind == Cell::Real ? c.real >= t.real : passes(s, c, t); });
    if (t.argClass == 1 && t.exactDouble && t.op == Op::AtMost)
        return keep([&](const Cell& c) { return c.kind == Cell::Real ? c.real <= t.real : passes(s, c, t); });
    if (t.argClass == 2 && t.op == Op::AtLeast)
        return keep([&](const Cell& c) { return c.kind == Cell::Text ? c.word >= t.lower : passes(s, c, t); });
    if (t.argClass == 2 && t.op == Op::Below)
        return keep([&](const Cell& c) { return c.kind == Cell::Text ? c.word < t.lower : passes(s, c, t); });
    keep([&](const Cell& c) { return passes(s, c, t); });
}

struct Needle {
    int first, end;
    std::string folded;
};

std::optional<CopiedPage> evaluate(const Snapshot& s, const CopyQuery& q, const PageParams& page) {
    std::vector<Test> tests;
    for (const auto& c : q.conditions) {
        if (c.value < 0 || c.value >= s.values) return std::nullopt;
        Test t;
        t.value = c.value;
        t.op = c.op;
        if (auto* text = std::get_if<std::string>(&c.arg)) {
            t.argClass = 2;
            t.word = s.wordOf(*text);
            auto at = std::lower_bound(s.words.begin(), s.words.end(), text,
                                       [](const std::string* a, const std::string* b) { return *a < *b; });
            t.lower = static_cast<int32_t>(at - s.words.begin());
            t.known = at != s.words.end() && **at == *text;
        } else if (isNumber(c.arg)) {
            t.argClass = 1;
            t.number = numberOf(c.arg);
            if (auto* d = std::get_if<double>(&c.arg)) {
                t.exactDouble = true;
                t.real = *d;
            } else {
                const int64_t i = std::get<int64_t>(c.arg);
                t.exactDouble = i <= kExactInDouble && i >= -kExactInDouble;
                t.real = static_cast<double>(i);
            }
        }
        tests.push_back(t);
    }
    std::vector<Needle> needles;
    for (const auto& search : q.searches) {
        if (search.first < 0 || search.end > s.texts || search.first >= search.end) return std::nullopt;
        std::string folded = foldPersian(search.typed);
        // Filter::foldedAny adds nothing for a text that folds to nothing, and keeps the LIKE form, whose
        // wildcards this cannot copy, for one that holds them; a NUL would hide behind the separators.
        if (folded.empty()) continue;
        if (folded.find_first_of(std::string_view("%_\0", 3)) != std::string::npos) return std::nullopt;
        needles.push_back({search.first, search.end, std::move(folded)});
    }

    CopiedPage out;
    const int64_t first = page.offset(), end = first + page.pageSize;
    if (tests.empty() && needles.empty()) {
        out.total = static_cast<int64_t>(s.rows());
        for (int64_t i = std::max<int64_t>(first, 0); i < std::min(end, out.total); ++i)
            out.rowids.push_back(s.rowids[static_cast<size_t>(i)]);
        return out;
    }
    const char* arena = s.arena.data();
    auto found = [&](size_t row, const Needle& n) {
        for (int t = n.first; t < n.end; ++t) {
            uint32_t at = s.textBegin(row, t), len = s.starts[row * static_cast<size_t>(s.texts) + t + 1] - 1 - at;
            if (findBytes(arena + at, len, n.folded.data(), n.folded.size())) return true;
        }
        return false;
    };
    // The rows still in, in the list's order, narrowed one test at a time: each test is one tight pass over
    // its own column, and only over the rows the earlier ones left.
    std::vector<uint32_t> in;
    size_t nextTest = 0, nextNeedle = 0;
    if (!needles.empty()) {
        // The first search goes through all the texts in one pass. Each place it is found names its text and
        // row (texts lie in the list's order); a place in a text it does not look in is passed over.
        const Needle& n = needles.front();
        const size_t size = s.arena.size(), texts = static_cast<size_t>(s.texts);
        size_t pos = 0, text = 0;  // text: the index into `starts` of the text holding `pos`
        while (pos < size) {
            const char* hit = findBytes(arena + pos, size - pos, n.folded.data(), n.folded.size());
            if (!hit) break;
            const size_t at = static_cast<size_t>(hit - arena);
            while (s.starts[text + 1] <= at) ++text;
            const size_t row = text / texts;
            const int column = static_cast<int>(text % texts);
            if (column < n.first) {
                text = row * texts + static_cast<size_t>(n.first);
                pos = s.starts[text];
                continue;
            }
            if (column < n.end) in.push_back(static_cast<uint32_t>(row));
            text = (row + 1) * texts;
            pos = s.starts[std::min(text, s.starts.size() - 1)];
        }
        nextNeedle = 1;
    } else {
        narrow(s, tests.front(), in, true);
        nextTest = 1;
    }
    for (; nextTest < tests.size(); ++nextTest) narrow(s, tests[nextTest], in, false);
    for (; nextNeedle < needles.size(); ++nextNeedle) {
        size_t kept = 0;
        for (uint32_t row : in)
            if (found(row, needles[nextNeedle])) in[kept++] = row;
        in.resize(kept);
    }
    out.total = static_cast<int64_t>(in.size());
    for (int64_t i = std::max<int64_t>(first, 0); i < std::min(end, out.total); ++i)
        out.rowids.push_back(s.rowids[in[static_cast<size_t>(i)]]);
    return out;
}

}  // namespace

ListCopySource ListCopySource::watching(const schema::ChangeToken& token, std::string select, int values, int texts) {
    ListCopySource out;
    out.table = token.table;
    out.tokenKey = token.key;
    for (const char* t : token.triggers) out.triggers.emplace_back(t);
    out.select = std::move(select);
    out.values = values;
    out.texts = texts;
    return out;
}

ListCopy::ListCopy(Database& database, ListCopySource source) : database_(database), source_(std::move(source)) {
    tokenSql_ = "SELECT (SELECT value FROM app_settings WHERE key = ?), (SELECT COUNT(*) FROM sqlite_master "
                "WHERE type = 'trigger' AND tbl_name = ? AND name IN (";
    for (size_t i = 0; i < source_.triggers.size(); ++i) tokenSql_ += i ? ", ?" : "?";
    tokenSql_ += "))";
}

ListCopy::~ListCopy() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    idle_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::optional<std::string> ListCopy::readToken(Connection& conn) const {
    Statement st(conn, tokenSql_);
    st.bind(1, source_.tokenKey);
    st.bind(2, source_.table);
    for (size_t i = 0; i < source_.triggers.size(); ++i) st.bind(3 + static_cast<int>(i), source_.triggers[i]);
    if (!st.step() || st.isNull(0) || st.i64(1) != static_cast<int64_t>(source_.triggers.size())) return std::nullopt;
    return st.text(0);
}

std::optional<CopiedPage> ListCopy::page(Connection& conn, const CopyQuery& query, const PageParams& params) {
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
    return evaluate(*snap, query, params);
}

bool ListCopy::rebuild() {
    std::string error;
    auto conn = database_.acquireIfOpen(&error);
    if (!conn) return false;
    ReadSnapshot read(*conn);
    if (!read.ok()) return false;
    auto token = readToken(*conn);
    if (!token) return false;
    size_t sizeHint = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (current_ && current_->token == *token) return true;
        if (current_) sizeHint = current_->rows() + 64;
    }
    auto snap = load(*conn, source_, *token, sizeHint, error);
    std::lock_guard<std::mutex> lock(mu_);
    if (!snap) {
        log::warn("list copy not built", {{"table", source_.table}, {"error", error}});
        failedToken_ = *token;
        return false;
    }
    current_ = std::move(snap);
    return true;
}

void ListCopy::startRebuild(const std::string& token) {
    std::lock_guard<std::mutex> lock(mu_);
    // A state that could not be read is not tried again until the file changes.
    if (rebuilding_ || stopping_ || token == failedToken_) return;
    rebuilding_ = true;
    // The previous worker has said it is done; it only has to return.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] {
        // Writes come in bursts (an import, a change saved with its images and log): waiting a moment lets one
        // read of the file follow them all, and leaves the pages asked for meanwhile the machine to themselves.
        {
            std::unique_lock<std::mutex> wait(mu_);
            idle_.wait_for(wait, kRebuildDelay, [this] { return stopping_; });
            if (stopping_) {
                rebuilding_ = false;
                idle_.notify_all();
                return;
            }
        }
        rebuild();
        std::lock_guard<std::mutex> done(mu_);
        rebuilding_ = false;
        idle_.notify_all();
    });
}

void ListCopy::waitIdle() {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return !rebuilding_; });
}

bool readCopiedPage(Database& database, ListCopy& copy,
                    const std::function<std::optional<CopyQuery>(Connection&)>& query, const PageParams& page,
                    const SeekPage& rowsOf, const RowReader& reader, int64_t& total, nlohmann::ordered_json& rows,
                    std::string& error, bool& answered) {
    answered = false;
    auto conn = database.acquire(&error);
    if (!conn) return false;
    ReadSnapshot read(*conn);
    if (!read.ok()) return true;
    auto q = query(*conn);
    if (!q) return true;
    auto found = copy.page(*conn, *q, page);
    if (!found) return true;
    answered = true;
    total = found->total;
    rows = nlohmann::ordered_json::array();
    if (found->rowids.empty()) return true;
    // The statement and the order of a page the SQL path picks (collectSeekPage).
    std::string sql = rowsOf.head + " WHERE " + rowsOf.alias + ".rowid IN (";
    SqlArgs ids;
    for (int64_t id : found->rowids) {
        sql += ids.empty() ? "?" : ", ?";
        ids.emplace_back(id);
    }
    sql += ")" + seekOrder(rowsOf);
    return collectRows(*conn, sql, ids, reader, rows, error);
}

std::shared_ptr<ListCopy> listCopyOf(Database& database, const std::string& name, const ListCopySource& source) {
    return database.attachment<ListCopy>("list_copy." + name,
                                         [&] { return std::make_shared<ListCopy>(database, source); });
}

}  // namespace dravo::db
