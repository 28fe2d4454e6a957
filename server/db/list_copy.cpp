#include "db/list_copy.h"

#include "db/change_token.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/log.h"
#include "text/find_bytes.h"
#include "text/persian.h"

namespace dravo::db {

namespace {

constexpr std::chrono::milliseconds kRebuildDelay{250};

// A text value by its number in the copy's vocabulary; a text no row has gets kAbsent.
constexpr int32_t kAbsent = -1;

enum Kind : uint8_t { Null, Integer, Real, Text, Blob };

// What a copied value holds besides its kind: a text's number in the vocabulary, or the number itself.
union Payload {
    int64_t integer;
    double real;
};

struct Cell {
    Kind kind = Null;
    Payload v{0};
    int32_t word() const { return static_cast<int32_t>(v.integer); }
    long double number() const { return kind == Integer ? static_cast<long double>(v.integer) : v.real; }
};

long double numberOf(const SqlArg& arg) {
    if (auto* i = std::get_if<int64_t>(&arg)) return static_cast<long double>(*i);
    return static_cast<long double>(std::get<double>(arg));
}

bool isNumber(const SqlArg& arg) { return std::holds_alternative<int64_t>(arg) || std::holds_alternative<double>(arg); }

// SQLite's order of storage classes.
int classOf(Kind k) { return k == Null ? 0 : k == Integer || k == Real ? 1 : k == Text ? 2 : 3; }

constexpr uint8_t kindBit(Kind k) { return static_cast<uint8_t>(1u << k); }

// What a NULL holds: a NaN, which no comparison of reals passes, and as a whole number below every word.
constexpr int64_t kNullBits = static_cast<int64_t>(0xFFF8000000000001ull);

// One copied value of every row, its kinds apart from what they hold: in a column that holds only NULLs and
// one other kind (nearly all do), a test of that kind need not read the kinds.
struct ValueColumn {
    std::vector<Kind> kinds;
    std::vector<Payload> payloads;
    uint8_t held = 0;  // the kinds it holds, as kindBit
    bool nullLookalike = false;  // a whole number equal to what a NULL holds
    Cell at(size_t row) const { return {kinds[row], payloads[row]}; }
};

// One text of every row, each distinct folded text held once (many rows share theirs: a place, a type of
// deal, an empty text), so that a search looks through each distinct text once and then reads a number a row.
struct TextColumn {
    std::string arena;              // the distinct texts, each ended by a NUL: a needle without NUL found
                                    // anywhere here lies inside one of them
    std::vector<uint32_t> starts;   // where each distinct text begins, then the arena's end
    std::vector<uint32_t> ids;      // each row's text
    size_t distinct() const { return starts.size() - 1; }
};

// Numbers a column's texts as they are read, each distinct one added to its arena once. An open table of
// hashes and numbers, its texts compared in the arena itself: a copy of a large list meets a new text on most
// rows of some columns (phones), where a map of strings would allocate and chase a node each time.
class TextNumbers {
public:
    explicit TextNumbers(TextColumn& column) : column_(column), slots_(1024) {}

    uint32_t number(std::string_view text) {
        const size_t hash = std::hash<std::string_view>{}(text);
        size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.taken == 0) break;
            if (slot.hash == hash && held(slot.taken - 1) == text) return slot.taken - 1;
        }
        const auto id = static_cast<uint32_t>(column_.starts.size());
        column_.starts.push_back(static_cast<uint32_t>(column_.arena.size()));
        column_.arena += text;
        column_.arena += '\0';
        if (++count_ * 2 > slots_.size()) grow();
        mask = slots_.size() - 1;
        size_t at = hash & mask;
        while (slots_[at].taken) at = (at + 1) & mask;
        slots_[at] = {hash, id + 1};
        return id;
    }

private:
    struct Slot {
        size_t hash = 0;
        uint32_t taken = 0;  // the text's number + 1; 0 for a free slot
    };
    std::string_view held(uint32_t id) const {
        const size_t begin = column_.starts[id];
        const size_t end = id + 1 < column_.starts.size() ? column_.starts[id + 1] : column_.arena.size();
        return std::string_view(column_.arena).substr(begin, end - 1 - begin);
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.taken) continue;
            size_t at = slot.hash & mask;
            while (slots_[at].taken) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }
    TextColumn& column_;
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

}  // namespace

struct ListCopy::Snapshot {
    std::string token;
    int values = 0, texts = 0;
    std::vector<int64_t> rowids;  // in the list's order
    std::vector<ValueColumn> columns;
    std::vector<TextColumn> textColumns;
    std::unordered_map<std::string, int32_t> vocabulary;
    // The vocabulary's texts by number, which is their place in byte order: texts compare as their numbers.
    std::vector<const std::string*> words;

    size_t rows() const { return rowids.size(); }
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
    for (auto& column : snap->columns) {
        column.kinds.reserve(sizeHint);
        column.payloads.reserve(sizeHint);
    }
    snap->textColumns.resize(static_cast<size_t>(source.texts));
    std::vector<TextNumbers> numbers;
    for (auto& column : snap->textColumns) {
        column.ids.reserve(sizeHint);
        numbers.emplace_back(column);
    }
    std::string folded, word;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        snap->rowids.push_back(sqlite3_column_int64(st, 0));
        for (int v = 0; v < source.values; ++v) {
            const int col = 1 + v;
            Cell c;
            switch (sqlite3_column_type(st, col)) {
                case SQLITE_INTEGER:
                    c.kind = Integer;
                    c.v.integer = sqlite3_column_int64(st, col);
                    break;
                case SQLITE_FLOAT:
                    c.kind = Real;
                    c.v.real = sqlite3_column_double(st, col);
                    break;
                case SQLITE_TEXT: {
                    c.kind = Text;
                    word.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                                static_cast<size_t>(sqlite3_column_bytes(st, col)));
                    auto it = snap->vocabulary.find(word);
                    if (it == snap->vocabulary.end()) {
                        it = snap->vocabulary.emplace(word, static_cast<int32_t>(snap->vocabulary.size())).first;
                        snap->words.push_back(&it->first);  // nodes stay where they are as the map grows
                    }
                    c.v.integer = it->second;
                    break;
                }
                case SQLITE_BLOB: c.kind = Blob; break;
                default: c.v.integer = kNullBits; break;
            }
            auto& column = snap->columns[static_cast<size_t>(v)];
            column.kinds.push_back(c.kind);
            column.payloads.push_back(c.v);
            column.held |= kindBit(c.kind);
            if (c.kind == Integer && c.v.integer == kNullBits) column.nullLookalike = true;
        }
        for (int t = 0; t < source.texts; ++t) {
            const int col = 1 + source.values + t;
            // What folded_has() reads: a NULL never matches, and reads here as an empty text, which no needle
            // is found in either.
            folded.clear();
            if (sqlite3_column_type(st, col) != SQLITE_NULL) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
                foldPersianInto(std::string_view(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, col))),
                                folded);
            }
            auto& column = snap->textColumns[static_cast<size_t>(t)];
            column.ids.push_back(numbers[static_cast<size_t>(t)].number(folded));
            if (column.arena.size() > std::numeric_limits<uint32_t>::max()) {
                error = "the list's texts are too large to hold";
                sqlite3_finalize(st);
                return nullptr;
            }
        }
    }
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(conn.raw());
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return nullptr;
    for (auto& column : snap->textColumns) column.starts.push_back(static_cast<uint32_t>(column.arena.size()));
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
        for (size_t row = 0; row < column.kinds.size(); ++row)
            if (column.kinds[row] == Text)
                column.payloads[row].integer = renumbered[static_cast<size_t>(column.payloads[row].integer)];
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
    bool wholeArg = false;  // a whole number, `whole`
    int64_t whole = 0;
    double real = 0;
    long double number = 0;
};

constexpr int64_t kExactInDouble = int64_t{1} << 53;

// <0, 0, >0: the cell's number against the test's.
int compareNumber(const Cell& c, const Test& t) {
    if (t.exactDouble && (c.kind == Real || (c.v.integer <= kExactInDouble && c.v.integer >= -kExactInDouble))) {
        const double v = c.kind == Real ? c.v.real : static_cast<double>(c.v.integer);
        return v < t.real ? -1 : v > t.real ? 1 : 0;
    }
    const long double v = c.number();
    return v < t.number ? -1 : v > t.number ? 1 : 0;
}

inline bool passes(const Cell& c, const Test& t) {
    if (c.kind == Null || t.argClass == 0) return false;
    const bool cellNumber = c.kind == Integer || c.kind == Real;
    if (t.op == CopyCondition::Equal || t.op == CopyCondition::NotEqual) {
        bool equal = t.argClass == 2 ? c.kind == Text && c.word() == t.word : cellNumber && compareNumber(c, t) == 0;
        return t.op == CopyCondition::Equal ? equal : !equal;
    }
    int cmp;
    const int cellClass = classOf(c.kind);
    if (cellClass != t.argClass) cmp = cellClass < t.argClass ? -1 : 1;
    else if (cellNumber) cmp = compareNumber(c, t);
    else cmp = c.word() < t.lower ? -1 : c.word() == t.lower && t.known ? 0 : 1;
    switch (t.op) {
        case CopyCondition::AtLeast: return cmp >= 0;
        case CopyCondition::AtMost: return cmp <= 0;
        case CopyCondition::Below: return cmp < 0;
        default: return false;
    }
}

// The rows still in, one byte a row in the list's order: each test and search clears the rows it refuses.
using RowMask = std::vector<uint8_t>;

// Clears the rows of `in` that fail `t`. Where the column holds no other kinds than the test's own and NULL
// (the usual case: a text compared with a word, a real number with a bound a double holds exactly) the test
// reads only what the cells hold, in one pass without branches; else each row still in is tested as
// SQLite would.
void narrow(const Snapshot& s, const Test& t, RowMask& in) {
    const ValueColumn& column = s.columns[static_cast<size_t>(t.value)];
    const Payload* p = column.payloads.data();
    uint8_t* m = in.data();
    const size_t rows = in.size();
    auto keep = [&](auto&& pass) {
        for (size_t r = 0; r < rows; ++r) m[r] &= pass(p[r]) ? 1 : 0;
    };
    using Op = CopyCondition::Op;
    const auto onlyText = (column.held & ~(kindBit(Null) | kindBit(Text))) == 0;
    const auto onlyReal = (column.held & ~(kindBit(Null) | kindBit(Real))) == 0;
    const auto onlyInteger = (column.held & ~(kindBit(Null) | kindBit(Integer))) == 0 && !column.nullLookalike;
    const int64_t word = t.word, lower = t.lower;
    const double bound = t.real;
    if (t.argClass == 2 && onlyText) {
        switch (t.op) {
            case Op::Equal: return keep([&](Payload v) { return v.integer == word; });
            case Op::NotEqual: return keep([&](Payload v) { return v.integer != kNullBits && v.integer != word; });
            case Op::AtLeast: return keep([&](Payload v) { return v.integer >= lower; });
            case Op::Below: return keep([&](Payload v) { return v.integer != kNullBits && v.integer < lower; });
            default: break;
        }
    }
    if (t.argClass == 1 && t.exactDouble && onlyReal) {
        // A NULL holds a NaN, which no comparison passes.
        switch (t.op) {
            case Op::Equal: return keep([&](Payload v) { return v.real == bound; });
            case Op::AtLeast: return keep([&](Payload v) { return v.real >= bound; });
            case Op::AtMost: return keep([&](Payload v) { return v.real <= bound; });
            case Op::Below: return keep([&](Payload v) { return v.real < bound; });
            default: break;
        }
    }
    // Whole numbers against a whole number compare as they are; a NULL holds one that is compared apart.
    if (t.argClass == 1 && t.wholeArg && onlyInteger && t.whole != kNullBits) {
        const int64_t arg = t.whole;
        switch (t.op) {
            case Op::Equal: return keep([&](Payload v) { return v.integer == arg; });
            case Op::NotEqual: return keep([&](Payload v) { return v.integer != kNullBits && v.integer != arg; });
            case Op::AtLeast: return keep([&](Payload v) { return v.integer != kNullBits && v.integer >= arg; });
            case Op::AtMost: return keep([&](Payload v) { return v.integer != kNullBits && v.integer <= arg; });
            case Op::Below: return keep([&](Payload v) { return v.integer != kNullBits && v.integer < arg; });
        }
    }
    for (size_t r = 0; r < rows; ++r)
        if (m[r]) m[r] = passes(column.at(r), t) ? 1 : 0;
}

// Which of a text column's distinct texts hold `needle`: one pass through its arena. False when none does.
bool holding(const TextColumn& column, const std::string& needle, std::vector<uint8_t>& hits) {
    hits.assign(column.distinct(), 0);
    const char* arena = column.arena.data();
    const size_t size = column.arena.size();
    const auto starts = column.starts.begin();
    bool any = false;
    size_t pos = 0, text = 0;  // text: the distinct text holding `pos`
    while (pos < size) {
        const char* hit = findBytes(arena + pos, size - pos, needle.data(), needle.size());
        if (!hit) break;
        const auto at = static_cast<uint32_t>(hit - arena);
        // The text holding it: the last start at or before it, found among the texts after the previous one.
        text = static_cast<size_t>(std::upper_bound(starts + static_cast<std::ptrdiff_t>(text), column.starts.end() - 1, at) -
                                   starts) - 1;
        hits[text] = 1;
        any = true;
        pos = column.starts[++text];
    }
    return any;
}

struct Needle {
    int first, end;
    std::string folded;
};

// Clears the rows of `in` none of whose texts [first, end) holds the needle.
void search(const Snapshot& s, const Needle& n, RowMask& in) {
    struct Looked {
        const uint32_t* ids;
        std::vector<uint8_t> hits;
    };
    std::vector<Looked> looked;
    for (int t = n.first; t < n.end; ++t) {
        const TextColumn& column = s.textColumns[static_cast<size_t>(t)];
        Looked l{column.ids.data(), {}};
        // A column in which no text holds it cannot keep a row.
        if (holding(column, n.folded, l.hits)) looked.push_back(std::move(l));
    }
    uint8_t* m = in.data();
    const size_t rows = in.size();
    if (looked.size() == 1) {
        const uint32_t* ids = looked[0].ids;
        const uint8_t* hits = looked[0].hits.data();
        for (size_t r = 0; r < rows; ++r) m[r] &= hits[ids[r]];
        return;
    }
    for (size_t r = 0; r < rows; ++r) {
        if (!m[r]) continue;
        uint8_t any = 0;
        for (const auto& l : looked) any |= l.hits[l.ids[r]];
        m[r] = any;
    }
}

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
                t.wholeArg = true;
                t.whole = i;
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
    const int64_t first = std::max<int64_t>(page.offset(), 0), end = page.offset() + page.pageSize;
    if (tests.empty() && needles.empty()) {
        out.total = static_cast<int64_t>(s.rows());
        for (int64_t i = first; i < std::min(end, out.total); ++i) out.rowids.push_back(s.rowids[static_cast<size_t>(i)]);
        return out;
    }
    RowMask in(s.rows(), 1);
    for (const auto& t : tests) narrow(s, t, in);
    for (const auto& n : needles) search(s, n, in);
    // Counted eight rows at a time (each byte is 0 or 1, so a word's bits count its rows still in); the page's
    // rows are found by stepping over whole words while they lie before it.
    const uint8_t* m = in.data();
    const size_t rows = in.size();
    auto eight = [&](size_t r) {
        uint64_t word;
        std::memcpy(&word, m + r, sizeof word);
        return static_cast<int64_t>(std::popcount(word));
    };
    int64_t total = 0;
    size_t r = 0;
    for (; r + 8 <= rows; r += 8) total += eight(r);
    for (; r < rows; ++r) total += m[r];
    out.total = total;
    int64_t seen = 0;
    for (r = 0; r + 8 <= rows; r += 8) {
        const int64_t in8 = eight(r);
        if (seen + in8 > first) break;
        seen += in8;
    }
    for (; r < rows && seen < end; ++r) {
        if (!m[r]) continue;
        if (seen >= first) out.rowids.push_back(s.rowids[r]);
        ++seen;
    }
    return out;
}

}  // namespace

ListCopySource ListCopySource::watching(const schema::ChangeToken& token, std::string select, int values, int texts) {
    ListCopySource out;
    out.token = token;
    out.select = std::move(select);
    out.values = values;
    out.texts = texts;
    return out;
}

ListCopy::ListCopy(Database& database, ListCopySource source) : database_(database), source_(std::move(source)) {}

ListCopy::~ListCopy() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    idle_.notify_all();
    if (worker_.joinable()) worker_.join();
}

std::optional<std::string> ListCopy::readToken(Connection& conn) const {
    return readChangeToken(conn, source_.token);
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
        log::warn("list copy not built", {{"table", source_.token.table}, {"error", error}});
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

namespace {

// One page through the copy in one snapshot of the file: `readRows` is handed the statement and arguments of
// the page's rows (none when it has none) on the snapshot's connection.
bool copiedPage(Database& database, ListCopy& copy, const std::function<std::optional<CopyQuery>(Connection&)>& query,
                const PageParams& page, const SeekPage& rowsOf,
                const std::function<bool(Connection&, const std::string*, const SqlArgs&)>& readRows, int64_t& total,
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
    if (found->rowids.empty()) return readRows(*conn, nullptr, {});
    // The statement and the order of a page the SQL path picks (collectSeekPage).
    std::string sql = rowsOf.head + " WHERE " + rowsOf.alias + ".rowid IN (";
    SqlArgs ids;
    ids.reserve(found->rowids.size());
    for (int64_t id : found->rowids) {
        sql += ids.empty() ? "?" : ", ?";
        ids.emplace_back(id);
    }
    sql += ")" + seekOrder(rowsOf);
    return readRows(*conn, &sql, ids);
}

}  // namespace

bool readCopiedPage(Database& database, ListCopy& copy,
                    const std::function<std::optional<CopyQuery>(Connection&)>& query, const PageParams& page,
                    const SeekPage& rowsOf, const RowReader& reader, int64_t& total, nlohmann::ordered_json& rows,
                    std::string& error, bool& answered) {
    return copiedPage(
        database, copy, query, page, rowsOf,
        [&](Connection& conn, const std::string* sql, const SqlArgs& ids) {
            rows = nlohmann::ordered_json::array();
            return !sql || collectRows(conn, *sql, ids, reader, rows, error);
        },
        total, error, answered);
}

bool readCopiedPageJson(Database& database, ListCopy& copy,
                        const std::function<std::optional<CopyQuery>(Connection&)>& query, const PageParams& page,
                        const SeekPage& rowsOf, const std::vector<JsonColumn>& columns, const RowCheck& check,
                        int64_t& total, std::string& rows, std::string& error, bool& answered) {
    return copiedPage(
        database, copy, query, page, rowsOf,
        [&](Connection& conn, const std::string* sql, const SqlArgs& ids) {
            if (sql) return collectJsonRows(conn, *sql, ids, columns, check, rows, error);
            rows = "null";
            return true;
        },
        total, error, answered);
}

std::shared_ptr<ListCopy> listCopyOf(Database& database, const std::string& name, const ListCopySource& source) {
    return database.attachment<ListCopy>("list_copy." + name,
                                         [&] { return std::make_shared<ListCopy>(database, source); });
}

}  // namespace dravo::db
