/*
 * Matches customers' wishes against the available listings and writes the results as JSON. Wishes
 * are first reduced to Criteria; one customer is then answered by a built SQL query (queryMatch),
 * while all customers together go through MatchIndex, which holds the listings in memory with
 * value-sorted lists and must accept the same rows as that query. computeMatchAll makes one line
 * per customer and sorts the lines, and the body writers rely on that order. sharedMatchAll keeps
 * a finished result for as long as the change tokens of customers and listings stay the same, so
 * concurrent requests may read one MatchAll. Listing texts are serialised once per listing and
 * reused for each customer they match.
 */
#include "matching/matching.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <variant>

#include "activity_log/activity_log.h"
#include "core/log.h"
#include "db/change_token.h"
#include "text/persian.h"
#include "text/text.h"

namespace dravo::matching {

// Carries the values over unchanged: a zero or negative number and an empty text mean "no wish" to
// the functions below, so nothing is checked or swapped here.
Criteria criteriaOf(const customers::Customer& c) {
    Criteria k;
    k.budgetMin = c.budgetMin;
    k.budgetMax = c.budgetMax;
    k.prepaidMin = c.prepaidBudgetMin;
    k.prepaidMax = c.prepaidBudgetMax;
    k.rentMin = c.monthlyRentMin;
    k.rentMax = c.monthlyRentMax;
    k.sizeMin = c.sizeMin;
    k.sizeMax = c.sizeMax;
    k.desiredType = c.desiredType;
    k.desiredLocation = c.desiredLocation;
    k.desiredDealType = c.desiredDealType;
    return k;
}

// Gives a wish ten percent of slack at both ends. 100 to 200 becomes 90 to 220; a maximum of 200
// alone becomes 0 to 220; a minimum of 100 alone is read as a target, 90 to 110, not as an
// open-ended floor. Without a positive bound there is no range, which callers take as "no limit".
std::optional<Range> widen(double min, double max) {
    if (max > 0) return Range{(min > 0 ? min : 0) * 0.9, max * 1.1};
    if (min > 0) return Range{min * 0.9, min * 1.1};
    return std::nullopt;
}

// Narrower than hasAnyCriterion: deposit, rent and deal type do not count. computeMatchAll looks
// for listings just for customers that pass, and readCustomerFigures repeats the same tests in
// SQL, so a change here belongs there too.
bool hasCriteria(const Criteria& c) {
    return c.budgetMin > 0 || c.budgetMax > 0 || c.sizeMin > 0 || c.sizeMax > 0 || c.desiredType != 0 ||
           !c.desiredLocation.empty();
}

// Counts deposit, rent and deal type as well; matchesInMemory uses it to turn away a customer
// without any wish.
bool hasAnyCriterion(const Criteria& c) {
    return c.budgetMin > 0 || c.budgetMax > 0 || c.prepaidMin > 0 || c.prepaidMax > 0 || c.rentMin > 0 ||
           c.rentMax > 0 || c.sizeMin > 0 || c.sizeMax > 0 || c.desiredType != 0 || !c.desiredLocation.empty() ||
           !c.desiredDealType.empty();
}

namespace {

// Any other text, the empty one included, restricts nothing.
bool dealPreference(const Criteria& c) { return c.desiredDealType == "sale" || c.desiredDealType == "rental"; }

// Both ends belong to the range, as with >= and <= in queryMatch and with the bounds span() finds.
bool inRange(const Range& r, double v) { return v >= r.lo && v <= r.hi; }

// Code points of a UTF-8 text; a stray byte stands for itself.
std::vector<char32_t> codePoints(std::string_view s) {
    std::vector<char32_t> out;
    // A code point takes at least one byte, so the byte count is always room enough.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many continuation bytes should follow: none, one, two or three.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        // A sequence cut off by the end of the text is not read past it; its lead byte stands for
        // itself.
        if (extra && i + extra >= s.size()) extra = 0;
        // Keeps the payload bits of the lead byte; the loop below adds six more per continuation
        // byte. For D8 A7: D8 leaves 0x18, shifted by six gives 0x600, and A7 adds 0x27, making
        // U+0627.
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        size_t j = 1;
        for (; j <= static_cast<size_t>(extra); ++j) {
            auto n = static_cast<unsigned char>(s[i + j]);
            // A byte that is not a continuation ends the loop early, leaving j at or below extra,
            // which is how the broken case is recognised.
            if ((n & 0xC0) != 0x80) break;
            cp = (cp << 6) | (n & 0x3F);
        }
        if (j <= static_cast<size_t>(extra)) {  // broken sequence: take the lead byte alone
            cp = b;
            j = 1;
        }
        out.push_back(cp);
        i += j;
    }
    return out;
}

// Folds A to Z and nothing else, as SQLite's LIKE does by default.
char32_t foldAscii(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Without one of these two characters a LIKE '%text%' is a plain substring search, so callers can
// use find() on the folded texts and skip the slower sqlLike.
bool hasWildcard(std::string_view s) { return s.find_first_of("%_") != std::string_view::npos; }

using SqlValue = std::variant<int64_t, double, std::string>;

// SQLite numbers its parameters from 1. The values must be in the order in which their question
// marks appear in the statement; std::visit picks the bind overload for the type each one holds.
void bindValues(db::Statement& st, const std::vector<SqlValue>& values) {
    int i = 1;
    for (const auto& v : values) std::visit([&](const auto& x) { st.bind(i++, x); }, v);
}

}  // namespace

// SQL LIKE without an escape character, over code points so that "_" stands for one letter and not
// one byte. It walks both texts and, on a mismatch, returns to the latest "%" and lets it swallow
// one more character. "abcbd" against "%bd": "b" fits at position 1 but "c" is not "d", so the
// search resumes at position 2, and "bd" fits from position 3.
bool sqlLike(std::string_view value, std::string_view pattern) {
    auto s = codePoints(value);
    auto p = codePoints(pattern);
    size_t si = 0, pi = 0, star = std::string::npos, mark = 0;
    while (si < s.size()) {
        // Tested before the literal comparison: a "%" in the value is an ordinary character and
        // must not use up the wildcard as if the two were equal.
        if (pi < p.size() && p[pi] == U'%') {
            star = pi++;
            mark = si;
            continue;
        }
        if (pi < p.size() && (p[pi] == U'_' || foldAscii(p[pi]) == foldAscii(s[si]))) {
            ++si;
            ++pi;
            continue;
        }
        // Going back to the latest "%" is enough: whatever an earlier one could swallow in
        // addition, the latest can swallow too.
        if (star != std::string::npos) {
            pi = star + 1;
            si = ++mark;
            continue;
        }
        return false;
    }
    while (pi < p.size() && p[pi] == U'%') ++pi;
    // The value is used up; the pattern matches if nothing but "%" was left of it, since "%" also
    // stands for no characters.
    return pi == p.size();
}

// Builds the WHERE clause from the wishes that are set and reads the matching available listings
// into out, which is emptied first and left empty on failure. Each value is pushed onto args in
// the order its "?" ends up in the text, so a new condition must keep both in step.
// MatchIndex::test repeats these conditions in memory.
bool queryMatch(db::Connection& conn, const Criteria& c, std::vector<Property>& out, std::string& error) {
    out.clear();
    std::string sql = "SELECT " + properties::propertySelect("", false, false) + " FROM melk WHERE 1=1 AND status = 'available'";
    std::vector<SqlValue> args;
    // Compares the bare column, so a listing with a NULL deal_type does not satisfy a wish for
    // "sale", although the price clause below counts it as a sale.
    if (dealPreference(c)) {
        sql += " AND deal_type = ?";
        args.emplace_back(c.desiredDealType);
    }
    std::vector<std::string> clauses;
    if (auto budget = widen(c.budgetMin, c.budgetMax)) {
        clauses.push_back("COALESCE(deal_type,'sale') != 'rental' AND price >= ? AND price <= ?");
        args.emplace_back(budget->lo);
        args.emplace_back(budget->hi);
    }
    // Deposit and rent are collected apart because both must hold for the same rental, while sale
    // and rental are alternatives.
    std::vector<std::string> rental;
    if (auto deposit = widen(c.prepaidMin, c.prepaidMax)) {
        rental.push_back("prepaid_price >= ? AND prepaid_price <= ?");
        args.emplace_back(deposit->lo);
        args.emplace_back(deposit->hi);
    }
    if (auto monthly = widen(c.rentMin, c.rentMax)) {
        rental.push_back("monthly_rent >= ? AND monthly_rent <= ?");
        args.emplace_back(monthly->lo);
        args.emplace_back(monthly->hi);
    }
    // With a budget and a rent set, the result reads (not rental AND price in range) OR (rental
    // AND rent in range). Joining the two with AND would leave no listing, as none is both. The
    // rental clause comes after the sale clause, as its values do in args.
    if (!rental.empty()) {
        std::string joined;
        for (const auto& r : rental) joined += (joined.empty() ? "" : " AND ") + r;
        clauses.push_back("COALESCE(deal_type,'sale') = 'rental' AND (" + joined + ")");
    }
    if (!clauses.empty()) {
        std::string joined;
        for (const auto& cl : clauses) joined += (joined.empty() ? "" : " OR ") + cl;
        sql += " AND (" + joined + ")";
    }
    // CAST reads the leading number of a text and gives 0 when there is none; a NULL stays NULL
    // and fails both comparisons.
    if (auto size = widen(c.sizeMin, c.sizeMax)) {
        sql += " AND CAST(metraj AS REAL) >= ? AND CAST(metraj AS REAL) <= ?";
        args.emplace_back(size->lo);
        args.emplace_back(size->hi);
    }
    if (c.desiredType != 0) {
        sql += " AND Type = ?";
        args.emplace_back(c.desiredType);
    }
    if (!c.desiredLocation.empty()) {
        // Folded on both sides, so a place typed with Arabic letters or without its non-joiners still matches.
        sql += " AND fold(address) LIKE ?";
        // A "%" or "_" inside the wished location is not escaped and so works as a wildcard;
        // MatchIndex follows this with its wildcard pattern.
        args.emplace_back("%" + foldPersian(c.desiredLocation) + "%");
    }
    db::Statement st(conn, sql);
    bindValues(st, args);
    while (st.step()) out.push_back(properties::propertyTable().read(st));
    // step() returns false at the end as well as on an error, so the statement is asked which it
    // was; rows read before an error are dropped.
    if (!st.ok()) {
        error = st.error();
        out.clear();
        return false;
    }
    return true;
}

// Tests one listing without the database. Each limit must hold here, whereas queryMatch treats
// sale and rental limits as alternatives: a budget rejects rentals and a deposit or rent rejects
// everything else, so a customer with both kinds matches nothing. The listing's status is not
// looked at.
bool matchesInMemory(const Criteria& c, const Property& p) {
    if (dealPreference(c) && c.desiredDealType != p.dealType) return false;
    bool rentalListing = p.dealType == "rental";
    if (auto budget = widen(c.budgetMin, c.budgetMax)) {
        if (rentalListing || !inRange(*budget, p.price)) return false;
    }
    if (auto deposit = widen(c.prepaidMin, c.prepaidMax)) {
        if (!rentalListing || !inRange(*deposit, p.prepaidPrice)) return false;
    }
    if (auto monthly = widen(c.rentMin, c.rentMax)) {
        if (!rentalListing || !inRange(*monthly, p.monthlyRent)) return false;
    }
    if (auto size = widen(c.sizeMin, c.sizeMax)) {
        // The area is stored as text; one that is empty or not a number fails as soon as a size is
        // wished for.
        auto m = parseDouble(trim(p.metraj));
        if (!m || !inRange(*size, *m)) return false;
    }
    if (c.desiredType != 0 && parseInt(trim(p.type.text)).value_or(0) != c.desiredType) return false;
    if (!c.desiredLocation.empty()) {
        // An exact substring, of the folded forms: spelling variants and letter case do not decide a match.
        if (foldPersian(p.address).find(foldPersian(c.desiredLocation)) == std::string::npos) return false;
    }
    // Reaching this point without any wish means that nothing was tested, which must not count as
    // a match.
    return hasAnyCriterion(c);
}

// ---- MatchIndex ----

// Small and flat, so the test of one candidate reads one cache line instead of the listing's texts.
struct MatchIndex::Facts {
    bool rental = false;  // COALESCE(deal_type,'sale') = 'rental', which is deal_type = 'rental'
    bool sale = false;    // deal_type = 'sale'
    // An SQLite column can hold a text or NULL where a number is expected, and neither falls
    // inside a numeric range in SQL. These flags keep that difference, which the plain doubles
    // below would lose. Likewise a NULL address fails every LIKE, even one that an empty text
    // would pass.
    bool priceNum = false, prepaidNum = false, monthlyNum = false, metrajSet = false, addressNull = false;
    // Comparing two numbers replaces comparing two strings for each candidate.
    uint32_t type = 0;  // the Type text, numbered in typeNumbers_
    double price = 0, prepaid = 0, monthly = 0, metraj = 0;  // metraj as CAST(metraj AS REAL)
};

// Constructor and destructor are defined here because Facts is complete only in this file, and
// destroying the stored facts needs the complete type.
MatchIndex::MatchIndex() = default;
MatchIndex::~MatchIndex() = default;

namespace {

// Appends without sorting; the list can be searched only after finishSorted. values[i] and rows[i]
// belong together.
void addSorted(MatchIndex::SortedBy& s, double v, uint32_t row) {
    s.values.push_back(v);
    s.rows.push_back(row);
}

// Sorts positions and then rebuilds both arrays from them, so that value and row stay paired.
// Values {5, 3, 5} for rows {0, 1, 2} become {3, 5, 5} for rows {1, 0, 2}; equal values keep their
// row order.
void finishSorted(MatchIndex::SortedBy& s) {
    std::vector<uint32_t> order(s.rows.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return s.values[a] < s.values[b]; });
    MatchIndex::SortedBy out;
    out.values.reserve(order.size());
    out.rows.reserve(order.size());
    for (uint32_t i : order) {
        out.values.push_back(s.values[i]);
        out.rows.push_back(s.rows[i]);
    }
    s = std::move(out);
}

// Half-open positions of the values inside the range: {80, 90, 150, 220, 300} with 90 to 220 gives
// [1, 4). The upper bound is searched from lo onwards, so a range whose low end lies above its
// high end gives an empty span and never a negative length.
std::pair<size_t, size_t> span(const MatchIndex::SortedBy& s, const Range& r) {
    auto lo = std::lower_bound(s.values.begin(), s.values.end(), r.lo);
    auto hi = std::upper_bound(lo, s.values.end(), r.hi);
    return {static_cast<size_t>(lo - s.values.begin()), static_cast<size_t>(hi - s.values.begin())};
}

}  // namespace

// Reads the available listings once and numbers them 0, 1, 2 and so on; props_, facts_ and
// addresses_ are parallel arrays under that row number. Returns null with error set when the query
// fails, never a partly filled index.
std::unique_ptr<MatchIndex> MatchIndex::load(db::Connection& conn, std::string& error) {
    std::unique_ptr<MatchIndex> index(new MatchIndex());
    const auto& table = properties::propertyTable();
    const int n = table.size();  // the facts follow the record's columns
    // The six extra columns must stay in the order in which they are read below at n to n + 5.
    // ORDER BY rowid makes ascending row numbers mean table order, which match() relies on for its
    // result.
    db::Statement st(conn, "SELECT " + properties::propertySelect("", false, false) +
                               ", typeof(price) IN ('integer','real'), typeof(prepaid_price) IN ('integer','real'), "
                               "typeof(monthly_rent) IN ('integer','real'), CAST(metraj AS REAL), metraj IS NOT NULL, "
                               "address IS NULL FROM melk WHERE status = 'available' ORDER BY rowid");
    while (st.step()) {
        Property p = table.read(st);
        Facts f;
        f.rental = p.dealType == "rental";
        f.sale = p.dealType == "sale";
        // The map's size before the insertion is the next free number: the first type text gets 0,
        // the next new one 1. For a known text emplace inserts nothing and returns the number it
        // already has.
        f.type = index->typeNumbers_.emplace(p.type.text, static_cast<uint32_t>(index->typeNumbers_.size())).first->second;
        f.priceNum = st.i64(n) != 0;
        f.prepaidNum = st.i64(n + 1) != 0;
        f.monthlyNum = st.i64(n + 2) != 0;
        f.metraj = st.f64(n + 3);
        f.metrajSet = st.i64(n + 4) != 0;
        f.addressNull = st.i64(n + 5) != 0;
        f.price = p.price;
        f.prepaid = p.prepaidPrice;
        f.monthly = p.monthlyRent;
        // The address is folded once per listing here, before p is moved from on the next line.
        index->addresses_.push_back(foldPersian(p.address));
        index->props_.push_back(std::move(p));
        index->facts_.push_back(std::move(f));
    }
    if (!st.ok()) {
        error = st.error();
        return nullptr;
    }
    for (uint32_t row = 0; row < index->props_.size(); ++row) {
        const Facts& f = index->facts_[row];
        // Each listing goes into two buckets, one for customers without a type wish and one for
        // its own type, so a type wish narrows the candidates from the start.
        for (Bucket* b : {&index->everyType_, &index->byType_[index->props_[row].type.text]}) {
            b->all.push_back(row);
            // A listing enters a sorted list just when it could satisfy a limit on that value.
            // What is left out cannot match a customer who sets the limit, so searching the list
            // alone misses nothing.
            if (!f.rental && f.priceNum) addSorted(b->salePrice, f.price, row);
            if (f.rental && f.prepaidNum) addSorted(b->rentalPrepaid, f.prepaid, row);
            if (f.rental && f.monthlyNum) addSorted(b->rentalMonthly, f.monthly, row);
            if (f.metrajSet) addSorted(b->metraj, f.metraj, row);
        }
    }
    // Sorting waits until all rows are in; span() does a binary search and would give wrong bounds
    // on an unsorted list.
    for (Bucket* b : {&index->everyType_}) {
        finishSorted(b->salePrice);
        finishSorted(b->rentalPrepaid);
        finishSorted(b->rentalMonthly);
        finishSorted(b->metraj);
    }
    for (auto& [type, b] : index->byType_) {
        finishSorted(b.salePrice);
        finishSorted(b.rentalPrepaid);
        finishSorted(b.rentalMonthly);
        finishSorted(b.metraj);
    }
    return index;
}

// A customer's wishes worked out once per match() call rather than once per candidate listing.
struct MatchIndex::Prepared {
    bool wantsSale = false, wantsRental = false;  // desired_deal_type exactly "sale" / "rental"
    // An empty optional means that the customer sets no such limit.
    std::optional<Range> budget, deposit, monthly, size;
    bool typeSet = false;
    uint32_t type = 0;  // numbered as the listings' types; only read when a listing has that type
    bool locationSet = false, wildcard = false;
    std::string location;  // folded
    std::string pattern;   // "%" + location + "%" when it holds a wildcard

    // Initialises its members from the criteria with the same widen() and fold steps as
    // queryMatch, so that both ways see equal bounds and texts.
    Prepared(const Criteria& c, const std::map<std::string, uint32_t>& typeNumbers)
        : wantsSale(c.desiredDealType == "sale"),
          wantsRental(c.desiredDealType == "rental"),
          budget(widen(c.budgetMin, c.budgetMax)),
          deposit(widen(c.prepaidMin, c.prepaidMax)),
          monthly(widen(c.rentMin, c.rentMax)),
          size(widen(c.sizeMin, c.sizeMax)),
          typeSet(c.desiredType != 0),
          locationSet(!c.desiredLocation.empty()),
          wildcard(hasWildcard(c.desiredLocation)),
          location(foldPersian(c.desiredLocation)) {
        if (typeSet) {
            // A type that no listing has gets UINT32_MAX, a number outside those handed out from 0
            // upwards, so the comparison in test() fails.
            auto it = typeNumbers.find(std::to_string(c.desiredType));
            type = it == typeNumbers.end() ? UINT32_MAX : it->second;
        }
        if (wildcard) pattern = "%" + location + "%";
    }
};

// The in-memory twin of queryMatch's WHERE clause, for one listing. match() may offer any superset
// of the matches as candidates, because the decision falls here.
bool MatchIndex::test(const Prepared& k, uint32_t row) const {
    const Facts& f = facts_[row];
    if ((k.wantsSale && !f.sale) || (k.wantsRental && !f.rental)) return false;
    // With a budget and a deposit both set, a sale passes by its price and a rental by its
    // deposit. Without any of the three limits this step is skipped and both kinds pass.
    if (k.budget || k.deposit || k.monthly) {
        bool sale = k.budget && !f.rental && f.priceNum && inRange(*k.budget, f.price);
        bool rent = (k.deposit || k.monthly) && f.rental &&
                    (!k.deposit || (f.prepaidNum && inRange(*k.deposit, f.prepaid))) &&
                    (!k.monthly || (f.monthlyNum && inRange(*k.monthly, f.monthly)));
        if (!sale && !rent) return false;
    }
    if (k.size && (!f.metrajSet || !inRange(*k.size, f.metraj))) return false;
    if (k.typeSet && f.type != k.type) return false;
    // The costliest test comes last, so most of the cheap number checks have already thinned out
    // the candidates; sqlLike decodes both texts and is used just when a wildcard demands it.
    if (k.locationSet) {
        if (f.addressNull) return false;
        if (k.wildcard ? !sqlLike(addresses_[row], k.pattern) : addresses_[row].find(k.location) == std::string::npos)
            return false;
    }
    return true;
}

// Takes the location already folded, with a pattern that is empty when the location holds no
// wildcard.
bool MatchIndex::addressMatches(const std::string& folded, const std::string& pattern, uint32_t row) const {
    if (facts_[row].addressNull) return false;
    if (!pattern.empty()) return sqlLike(addresses_[row], pattern);
    return addresses_[row].find(folded) != std::string::npos;
}

// Finds the rows whose address holds the location, in ascending order, and remembers them under
// the text as typed. The lock is held during the scan, so a second caller with the same text waits
// and then reuses the result. The reference stays valid after the lock is released: later
// insertions do not move a map's elements, and no entry is removed here.
const std::vector<uint32_t>& MatchIndex::rowsAt(const std::string& location) const {
    std::lock_guard<std::mutex> lock(locationsMu_);
    auto it = locations_.find(location);
    if (it != locations_.end()) return it->second;
    std::vector<uint32_t> rows;
    std::string folded = foldPersian(location);  // once, not once per listing
    std::string pattern = hasWildcard(folded) ? "%" + folded + "%" : std::string();
    for (uint32_t row = 0; row < props_.size(); ++row)
        if (addressMatches(folded, pattern, row)) rows.push_back(row);
    return locations_.emplace(location, std::move(rows)).first->second;
}

// Returns the row numbers of the matching listings in ascending order. The sorted lists serve to
// find a short list of candidates; the choice among them affects the cost, not the result.
std::vector<uint32_t> MatchIndex::match(const Criteria& c) const {
    const Prepared k(c, typeNumbers_);
    const Bucket* b = &everyType_;
    if (c.desiredType != 0) {
        auto it = byType_.find(std::to_string(c.desiredType));
        // No available listing has the wished type, so nothing can match.
        if (it == byType_.end()) return {};
        b = &it->second;
    }
    // Pick the smallest set of candidates that must contain every match, then test each candidate fully.
    enum class Source { All, Size, Deal, Location } source = Source::All;
    // Starts from the whole bucket; a source replaces the current best only if it is strictly
    // smaller.
    size_t best = b->all.size();

    auto size = widen(c.sizeMin, c.sizeMax);
    std::pair<size_t, size_t> sizeSpan{0, 0};
    if (size) {
        sizeSpan = span(b->metraj, *size);
        if (sizeSpan.second - sizeSpan.first < best) {
            best = sizeSpan.second - sizeSpan.first;
            source = Source::Size;
        }
    }
    auto budget = widen(c.budgetMin, c.budgetMax);
    auto deposit = widen(c.prepaidMin, c.prepaidMax);
    auto monthly = widen(c.rentMin, c.rentMax);
    std::pair<size_t, size_t> saleSpan{0, 0}, rentSpan{0, 0};
    const SortedBy* rentList = nullptr;
    if (budget || deposit || monthly) {
        if (budget) saleSpan = span(b->salePrice, *budget);
        // Deposit and rent must hold together, so the rows that fit one of them already include
        // each rental match. The deposit list is taken when both are set, and test() checks the
        // rent.
        if (deposit) rentList = &b->rentalPrepaid, rentSpan = span(*rentList, *deposit);
        else if (monthly) rentList = &b->rentalMonthly, rentSpan = span(*rentList, *monthly);
        // Matches may come from sales or rentals, so both spans count. With 300 sales in budget
        // and 200 rentals in the deposit range the cost is 500, which beats a size span of 800.
        size_t cost = (saleSpan.second - saleSpan.first) + (rentSpan.second - rentSpan.first);
        if (cost < best) {
            best = cost;
            source = Source::Deal;
        }
    }
    // The rows at a location cost one pass over every listing the first time a location text is seen, so
    // they are worth it only when the other sources leave many candidates.
    const std::vector<uint32_t>* located = nullptr;
    if (!c.desiredLocation.empty() && best > 4096) {
        located = &rowsAt(c.desiredLocation);
        // These rows span all types, not just the bucket's; test() sorts out the others.
        if (located->size() < best) {
            best = located->size();
            source = Source::Location;
        }
    }
    std::vector<uint32_t> out;
    auto take = [&](const SortedBy& s, std::pair<size_t, size_t> sp) {
        for (size_t i = sp.first; i < sp.second; ++i)
            if (test(k, s.rows[i])) out.push_back(s.rows[i]);
    };
    switch (source) {
        case Source::All:
            for (uint32_t row : b->all)
                if (test(k, row)) out.push_back(row);
            return out;  // already in table order
        case Source::Location:
            for (uint32_t row : *located)
                if (test(k, row)) out.push_back(row);
            return out;
        case Source::Size:
            take(b->metraj, sizeSpan);
            break;
        case Source::Deal:
            // Sale and rental lists share no row, so reading both cannot add a listing twice.
            if (budget) take(b->salePrice, saleSpan);
            if (rentList) take(*rentList, rentSpan);
            break;
    }
    // Candidates from a value-sorted list come in order of size or price; sorting the row numbers
    // restores table order, so the result does not depend on the source chosen.
    std::sort(out.begin(), out.end());
    return out;
}

// ---- match-all ----

namespace {

using Json = nlohmann::ordered_json;

// Compact output. Bytes that are not valid UTF-8 become the replacement character; the library's
// default would throw on them and one bad text would spoil the whole answer.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool loadCustomers(db::Connection& conn, std::vector<customers::Customer>& out, std::string& error) {
    // The id order decides between lines that sortLines considers equal, as its sort is stable.
    db::Statement st(conn, "SELECT " + customers::customerColumns() + " FROM customers ORDER BY id");
    while (st.step()) out.push_back(customers::readCustomer(st));
    if (!st.ok()) {
        error = st.error();
        return false;
    }
    return true;
}

std::string listingText(const MatchIndex& index, uint32_t row) {
    return dump(properties::propertyTable().json(index.property(row)));
}

}  // namespace

// Listing texts that live with a shared MatchAll, so later pages need not serialise the same
// listing again. Both arrays get their full size at construction and never grow, so references
// from text() stay valid.
class KeptListingTexts {
public:
    explicit KeptListingTexts(size_t listings) : texts_(listings), done_(listings, 0) {}
    // Writes the texts of the listings of lines [from, to) not written yet. Once it returns they stay as they
    // are, and text() reads them without the lock.
    void prepare(const MatchIndex& index, const std::vector<MatchLine>& lines, size_t from, size_t to) {
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = from; i < to; ++i)
            for (uint32_t row : lines[i].rows)
                if (!done_[row]) {
                    // The flag is set after the text, so a serialisation that throws leaves the
                    // row to be done again.
                    texts_[row] = listingText(index, row);
                    done_[row] = 1;
                }
    }
    // Valid only for rows that a prepare() call has covered; otherwise the text may be empty or be
    // in the middle of being written by another thread.
    const std::string& text(uint32_t row) const { return texts_[row]; }

private:
    std::mutex mu_;
    std::vector<std::string> texts_;
    std::vector<uint8_t> done_;
};

namespace {

// Serialises listings once each and hands the text out again for every customer that matches them; with
// `kept`, the texts it already prepared are handed out instead.
class ListingTexts {
public:
    // Own storage is needed just for an index without kept texts; lines that carry their listings
    // directly are not cached.
    explicit ListingTexts(const MatchIndex* index, const KeptListingTexts* kept = nullptr) : index_(index), kept_(kept) {
        if (index_ && !kept_) {
            texts_.resize(index_->size());
            done_.assign(index_->size(), false);
        }
    }
    // k must be below line.count(). Rows are filled in the Indexed form and listings in the other,
    // so a line with rows never needs its listings.
    void append(std::string& out, const MatchLine& line, size_t k) {
        if (!line.rows.empty()) {
            out += text(line.rows[k]);
        } else {
            out += dump(properties::propertyTable().json(line.listings[k]));
        }
    }

    // The bytes the listings of lines [from, to) take in the answer (Indexed form; 0 otherwise).
    size_t bytesOf(const std::vector<MatchLine>& lines, size_t from = 0, size_t to = SIZE_MAX) {
        // Measuring serialises the texts as a side effect, which append() then reuses, so no work
        // is done twice. The extra byte is for the comma.
        size_t n = 0;
        for (size_t i = from; i < std::min(to, lines.size()); ++i)
            for (uint32_t row : lines[i].rows) n += text(row).size() + 1;
        return n;
    }

private:
    const std::string& text(uint32_t row) {
        if (kept_) return kept_->text(row);
        if (!done_[row]) {
            texts_[row] = listingText(*index_, row);
            done_[row] = true;
        }
        return texts_[row];
    }

    const MatchIndex* index_;
    const KeptListingTexts* kept_;
    std::vector<std::string> texts_;
    std::vector<bool> done_;
};

}  // namespace

// Builds one line per customer, including those without criteria, whose lines stay without
// matches. False means that customers or listings could not be read at all; one customer's failed
// query does not stop the rest.
bool computeMatchAll(db::Database& customersDb, db::Database& listingsDb, Form form, MatchAll& out,
                     std::string& error) {
    std::vector<customers::Customer> all;
    {
        // The block returns the customers' connection before one for the listings is taken, so
        // this function never holds two at once.
        auto conn = customersDb.acquire(&error);
        if (!conn || !loadCustomers(*conn, all, error)) return false;
    }
    auto listings = listingsDb.acquire(&error);
    if (!listings) return false;
    out.lines.clear();
    out.index.reset();
    if (form == Form::Indexed) {
        out.index = MatchIndex::load(*listings, error);
        if (!out.index) return false;
    }
    out.lines.reserve(all.size());
    for (auto& c : all) {
        MatchLine line;
        Criteria k = criteriaOf(c);
        line.hasCriteria = hasCriteria(k);
        if (line.hasCriteria) {
            if (form == Form::Indexed) {
                line.rows = out.index->match(k);
            } else if (!queryMatch(*listings, k, line.listings, error)) {
                // As for one customer: a failed query is logged and matches nothing.
                log::error("matchPropertiesForCustomer: " + error, {{"customer_id", c.id}});
                // The failure is dealt with by the log entry; left in place, the message would
                // reach the caller together with a result of true.
                error.clear();
            }
        }
        // Moved last, because the criteria and the log entry above still read the customer.
        line.customer = std::move(c);
        out.lines.push_back(std::move(line));
    }
    sortLines(out.lines);
    return true;
}

namespace {

// Two kinds of "no token": failed is true when no connection was available, while an empty result
// with failed false means that the token itself could not be read, and the caller can still work
// without keeping anything.
std::optional<std::string> tokenOf(db::Database& database, const db::schema::ChangeToken& token, std::string& error,
                                   bool& failed) {
    auto conn = database.acquire(&error);
    failed = !conn;
    return conn ? db::readChangeToken(*conn, token) : std::nullopt;
}

}  // namespace

namespace {

// An office whose customers match most of its listings would otherwise hold every pair (and, as pages are
// shown, every listing's text) between requests: past this many pairs it is matched afresh each time, as
// it always was, rather than holding hundreds of megabytes for a screen nobody may open again.
constexpr size_t kKeepAtMostMatches = 4'000'000;

// Counts customer and listing pairs, not distinct listings: 2,000 customers with 2,000 matches
// each make exactly 4,000,000 pairs, which is still kept.
bool worthKeeping(const MatchAll& m) {
    size_t pairs = 0;
    for (const MatchLine& line : m.lines) pairs += line.count();
    return pairs <= kKeepAtMostMatches;
}

}  // namespace

std::shared_ptr<const MatchAll> sharedMatchAll(db::Database& customersDb, db::Database& listingsDb,
                                               std::string& error) {
    bool failed = false;
    // Both tokens are read before the matching runs. A change made in between leaves the result
    // filed under the older tokens, so the next request sees newer ones and matches again; reading
    // them afterwards could label old data as current.
    auto customersToken = tokenOf(customersDb, db::schema::kCustomersChange, error, failed);
    if (failed) return nullptr;
    auto listingsToken = tokenOf(listingsDb, db::schema::kPropertiesChange, error, failed);
    if (failed) return nullptr;
    auto fresh = [&]() -> std::shared_ptr<const MatchAll> {
        auto m = std::make_shared<MatchAll>();
        if (!computeMatchAll(customersDb, listingsDb, Form::Indexed, *m, error)) return nullptr;
        // Starts empty and is filled page by page in matchAllPageBody.
        m->texts = std::make_shared<KeptListingTexts>(m->index->size());
        return m;
    };
    // Without both tokens nothing could tell when a kept result has gone stale, so none is used or
    // stored.
    if (!customersToken || !listingsToken) return fresh();
    // Held by the customers' database, so each such database has its own result; the listings'
    // token is part of the key because those may come from another database.
    auto kept = customersDb.attachment<db::KeptWhileUnchanged<MatchAll>>(
        "matching.match_all", [] { return std::make_shared<db::KeptWhileUnchanged<MatchAll>>(); });
    return kept->get({*customersToken, *listingsToken}, fresh, worthKeeping);
}

// Order: customers with matches first, most matches first; then those with criteria but no match,
// then those without criteria, both by name. Counts 3, 0 (criteria), 7, 0 (none) come out as 7, 3,
// 0 (criteria), 0 (none). dashboardBody depends on the matched lines forming an unbroken front
// part.
void sortLines(std::vector<MatchLine>& lines) {
    std::vector<std::string> names(lines.size());
    std::vector<size_t> order(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Joined once per line, since the comparison below runs many times for each.
        names[i] = lines[i].customer.firstName + lines[i].customer.lastName;
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t ia, size_t ib) {
        const MatchLine& a = lines[ia];
        const MatchLine& b = lines[ib];
        size_t ac = a.count(), bc = b.count();
        if ((ac > 0) != (bc > 0)) return ac > 0;
        if (ac > 0) return ac > bc;
        if (a.hasCriteria != b.hasCriteria) return a.hasCriteria;
        return names[ia] < names[ib];
    });
    // Sorting positions first means that each line, with its customer and rows, is moved just once
    // into its final place.
    std::vector<MatchLine> sorted;
    sorted.reserve(lines.size());
    for (size_t i : order) sorted.push_back(std::move(lines[i]));
    lines = std::move(sorted);
}

// A listing that matches two customers counts twice in totalMatches.
MatchTotals totalsOf(const std::vector<MatchLine>& lines) {
    MatchTotals t;
    t.totalCustomers = static_cast<int64_t>(lines.size());
    for (const auto& l : lines) {
        if (l.hasCriteria) ++t.customersWithCriteria;
        if (l.count() > 0) ++t.customersWithMatches;
        t.totalMatches += static_cast<int64_t>(l.count());
    }
    return t;
}

namespace {

// The answer's text, handed on in pieces when there is a sink, else kept whole.
class AnswerText {
public:
    static constexpr size_t kPiece = 64 * 1024;
    explicit AnswerText(const TextSink* sink) : sink_(sink) {
        // Room for two pieces, since a result is added whole and may carry the text beyond the
        // limit before it is passed on.
        if (sink_) text_.reserve(2 * kPiece);
    }
    // The same string object throughout: flush() clears it but does not replace it, so a reference
    // taken once stays usable.
    std::string& text() { return text_; }
    // After each result: passes a full piece on. False once the sink refused.
    bool pass() {
        if (sink_ && text_.size() >= kPiece) return flush();
        return ok_;
    }
    bool flush() {
        // A refusal is final: ok_ stays false, the sink is not called again and later text is
        // thrown away. Without a sink flush() keeps the text and reports success.
        if (sink_ && ok_ && !text_.empty()) ok_ = (*sink_)(text_);
        if (sink_) text_.clear();
        return ok_;
    }

private:
    const TextSink* sink_;
    std::string text_;
    bool ok_ = true;
};

// Writes the fields without braces or a leading comma, so they can open an object or follow other
// fields.
void appendTotals(std::string& out, const MatchTotals& t) {
    out += "\"total_customers\":" + std::to_string(t.totalCustomers);
    out += ",\"customers_with_criteria\":" + std::to_string(t.customersWithCriteria);
    out += ",\"customers_with_matches\":" + std::to_string(t.customersWithMatches);
    out += ",\"total_matches\":" + std::to_string(t.totalMatches);
}

void appendResult(std::string& out, const MatchLine& line, ListingTexts& texts) {
    out += "{\"customer\":";
    out += dump(customers::customerJson(line.customer));
    out += ",\"matches\":[";
    for (size_t k = 0; k < line.count(); ++k) {
        if (k) out += ',';
        texts.append(out, line, k);
    }
    out += "],\"match_count\":";
    out += std::to_string(line.count());
    out += line.hasCriteria ? ",\"has_criteria\":true}" : ",\"has_criteria\":false}";
}

// Writes the whole answer into one AnswerText, for both the kept and the streamed form. Its
// listing texts are its own and go when it returns, so the shared result does not grow by every
// listing's text.
bool writeAll(const MatchAll& m, AnswerText& answer, bool whole) {
    ListingTexts texts(m.index.get());
    std::string& out = answer.text();
    // Held whole, the text is sized once: growing it step by step would copy it over and over.
    if (whole) out.reserve(texts.bytesOf(m.lines) + m.lines.size() * 640 + 256);
    out += '{';
    appendTotals(out, totalsOf(m.lines));
    out += ",\"results\":[";
    bool first = true;
    for (const auto& line : m.lines) {
        if (!first) out += ',';
        first = false;
        appendResult(out, line, texts);
        // Ends the work as soon as the receiver refuses, without serialising the remaining
        // customers.
        if (!answer.pass()) return false;
    }
    out += "]}";
    // Sends the last piece, which is usually below the size at which pass() would act.
    return answer.flush();
}

// {"data", "total", "page", "page_size", "total_pages"} of lines [from, to) of a list of `total`, each
// written by `item`, without the closing brace.
template <class Item>
void appendEnvelope(std::string& out, int64_t total, const db::PageParams& p, size_t from, size_t to, Item item) {
    out += "{\"data\":";
    // An empty page is written as null, not as an empty array.
    if (from >= to) {
        out += "null";
    } else {
        out += '[';
        for (size_t i = from; i < to; ++i) {
            if (i > from) out += ',';
            item(out, i);
        }
        out += ']';
    }
    out += ",\"total\":" + std::to_string(total);
    out += ",\"page\":" + std::to_string(p.page);
    out += ",\"page_size\":" + std::to_string(p.pageSize);
    out += ",\"total_pages\":" + std::to_string(db::totalPages(total, p.pageSize));
}

// The positions [from, to) of a page over `size` items.
std::pair<size_t, size_t> pageSpan(size_t size, const db::PageParams& p) {
    // Clamps to the list: over 45 items, offset 40 with page size 20 gives [40, 45), and offset 60
    // gives the empty [45, 45). A negative offset counts as 0.
    auto offset = static_cast<uint64_t>(std::max<int64_t>(0, p.offset()));
    size_t from = static_cast<size_t>(std::min<uint64_t>(offset, size));
    size_t to = static_cast<size_t>(std::min<uint64_t>(from + static_cast<uint64_t>(p.pageSize), size));
    return {from, to};
}

}  // namespace

std::string matchAllBody(const MatchAll& m) {
    AnswerText answer(nullptr);
    // Without a sink nothing can refuse, so the result needs no check.
    writeAll(m, answer, true);
    return std::move(answer.text());
}

bool writeMatchAll(const MatchAll& m, const TextSink& write) {
    AnswerText answer(&write);
    return writeAll(m, answer, false);
}

std::string matchAllPageBody(const MatchAll& m, const db::PageParams& page) {
    auto [from, to] = pageSpan(m.lines.size(), page);
    const KeptListingTexts* kept = m.texts && m.index ? m.texts.get() : nullptr;
    // Must come before ListingTexts reads any kept text of this page. It changes the shared texts
    // although m is const, and its lock makes that possible for several requests at once.
    if (kept) m.texts->prepare(*m.index, m.lines, from, to);
    ListingTexts texts(m.index.get(), kept);
    std::string out;
    // A page of the customers with the most matches runs to tens of megabytes: sized once, not grown step by step.
    if (kept) out.reserve(texts.bytesOf(m.lines, from, to) + (to - from) * 640 + 512);
    appendEnvelope(out, static_cast<int64_t>(m.lines.size()), page, from, to,
                   [&](std::string& o, size_t i) { appendResult(o, m.lines[i], texts); });
    out += ',';
    // The totals cover all customers, not just those of this page.
    appendTotals(out, totalsOf(m.lines));
    out += '}';
    return out;
}

// A count that fails is logged and shown as 0, so the dashboard still appears with its other
// figures.
CustomerFigures readCustomerFigures(db::Connection& conn) {
    auto count = [&](const char* sql) -> int64_t {
        std::string e;
        auto v = db::queryInt(conn, sql, &e);
        if (!v) log::error("customer dashboard: count failed", {{"error", e}});
        return v.value_or(0);
    };
    CustomerFigures out;
    out.total = count("SELECT COUNT(*) FROM customers");
    // The SQL counterpart of hasCriteria: the same fields, with NULL counted as zero or empty.
    out.withCriteria = count(
        "SELECT COUNT(*) FROM customers WHERE COALESCE(budget_min,0) > 0 OR COALESCE(budget_max,0) > 0 OR "
        "COALESCE(size_min,0) > 0 OR COALESCE(size_max,0) > 0 OR CAST(COALESCE(desired_type,'0') AS INTEGER) != 0 "
        "OR COALESCE(desired_location,'') != ''");
    nlohmann::json byAgent = nlohmann::json::object();
    {
        db::Statement st(conn, "SELECT agent_id, COUNT(*) FROM customers WHERE COALESCE(agent_id,0) != 0 "
                               "GROUP BY agent_id");
        while (st.step()) byAgent[std::to_string(st.i64(0))] = st.i64(1);
        if (!st.ok()) log::error("customer dashboard: customers by agent failed", {{"error", st.error()}});
    }
    // Kept as finished JSON text, which dashboardBody pastes in as it is.
    out.byAgent = byAgent.dump();
    return out;
}

CustomerFigures sharedCustomerFigures(db::Database& database, db::Connection& conn) {
    // The token and the counts from one state of the file.
    db::ReadSnapshot snapshot(conn);
    auto token = db::readChangeToken(conn, db::schema::kCustomersChange);
    // Without a token the figures are counted afresh and not stored.
    if (!token) return readCustomerFigures(conn);
    auto kept = database.attachment<db::KeptWhileUnchanged<CustomerFigures>>(
        "matching.customer_figures", [] { return std::make_shared<db::KeptWhileUnchanged<CustomerFigures>>(); });
    return *kept->get({*token}, [&] { return std::make_shared<const CustomerFigures>(readCustomerFigures(conn)); });
}

std::string dashboardBody(db::Connection& conn, const MatchAll& m, const db::PageParams* page,
                          const CustomerFigures* figures) {
    // Counts here only when the caller brought no figures; the local object must outlive f, which
    // may refer to it.
    const CustomerFigures counted = figures ? CustomerFigures() : readCustomerFigures(conn);
    const CustomerFigures& f = figures ? *figures : counted;
    Json recentActivity = Json::array();
    {
        const auto& log = activity::logEntryTable();
        db::Statement st(conn, "SELECT " + log.select() +
                                   " FROM activity_log WHERE entity_type = 'customer' ORDER BY id DESC LIMIT 10");
        while (st.step()) recentActivity.push_back(log.rowJson(st));
        // A failed query is logged and leaves the list with what was read so far; the rest of the
        // dashboard is still sent.
        if (!st.ok()) log::error("customer dashboard: recent activity failed", {{"error", st.error()}});
    }
    Json recentCustomers = Json::array();
    {
        db::Statement st(conn, "SELECT " + customers::customerColumns() + " FROM customers ORDER BY id DESC LIMIT 5");
        while (st.step()) recentCustomers.push_back(customers::customerJson(customers::readCustomer(st)));
        if (!st.ok()) log::error("customer dashboard: recent customers failed", {{"error", st.error()}});
    }
    MatchTotals totals = totalsOf(m.lines);
    auto topEntry = [&](std::string& out, size_t i) {
        Json entry;
        entry["customer"] = customers::customerJson(m.lines[i].customer);
        entry["match_count"] = static_cast<int64_t>(m.lines[i].count());
        out += dump(entry);
    };
    auto followup = [&](std::string& out, size_t i) { out += dump(customers::customerJson(m.lines[i].customer)); };
    // The lines with matches come first (sortLines), the followups after them.
    auto withMatches = static_cast<size_t>(totals.customersWithMatches);
    std::string top, followups;
    if (page) {
        auto [from, to] = pageSpan(withMatches, *page);
        appendEnvelope(top, totals.customersWithMatches, *page, from, to, topEntry);
        top += '}';
        auto [fFrom, fTo] = pageSpan(m.lines.size() - withMatches, *page);
        appendEnvelope(followups, static_cast<int64_t>(m.lines.size() - withMatches), *page, withMatches + fFrom,
                       withMatches + fTo, followup);
        followups += '}';
    } else {
        auto list = [](std::string& out, size_t from, size_t to, const auto& item) {
            out += '[';
            for (size_t i = from; i < to; ++i) {
                if (i > from) out += ',';
                item(out, i);
            }
            out += ']';
        };
        // Without paging each list is a plain array of at most ten entries, with no envelope
        // around it.
        list(top, 0, std::min<size_t>(withMatches, 10), topEntry);
        list(followups, withMatches, std::min(m.lines.size(), withMatches + 10), followup);
    }
    std::string body = "{\"total_customers\":" + std::to_string(f.total);
    body += ",\"customers_with_criteria\":" + std::to_string(f.withCriteria);
    body += ",\"customers_with_matches\":" + std::to_string(totals.customersWithMatches);
    body += ",\"total_matches\":" + std::to_string(totals.totalMatches);
    body += ",\"customers_by_agent\":" + f.byAgent;
    body += ",\"recent_activity\":" + dump(recentActivity);
    body += ",\"top_matches\":" + top;
    body += ",\"followups\":" + followups;
    body += ",\"recent_customers\":" + dump(recentCustomers) + "}";
    return body;
}

}  // namespace dravo::matching
