#pragma once
// Customer–property matching: which available listings fit what a customer is looking for.
//
// Three forms give the same answer for the routes:
//  - queryMatch: one SQL query for one customer (GET /match_melk/:id);
//  - MatchIndex: every available listing loaded once, with sorted indexes, for matching many customers
//    (match-all and the customer dashboard), listing for listing the same rows in the same order as
//    queryMatch would give;
//  - matchesInMemory: the stricter test on records already in hand (property-match SMS).
// Every range is widened by 10 % on each side.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "customers/customer_record.h"
#include "db/database.h"
#include "db/list_query.h"
#include "properties/property_store.h"

namespace dravo::matching {

using properties::Property;

struct Criteria {
    double budgetMin = 0, budgetMax = 0;
    double prepaidMin = 0, prepaidMax = 0;
    double rentMin = 0, rentMax = 0;
    double sizeMin = 0, sizeMax = 0;
    int64_t desiredType = 0;
    std::string desiredLocation;
    std::string desiredDealType;
};

Criteria criteriaOf(const customers::Customer& c);

struct Range {
    double lo = 0, hi = 0;
};
// [min×0.9, min×1.1] when only the minimum is set; [min×0.9, max×1.1] when the maximum is (a minimum ≤ 0
// counts as 0); nothing when neither is above 0.
std::optional<Range> widen(double min, double max);

// The match-all rule: a budget, a size, a type or a location. Rental ranges and the deal kind do not count.
bool hasCriteria(const Criteria& c);
// Any wish at all, the deal kind and the rental ranges included.
bool hasAnyCriterion(const Criteria& c);

// The query form, run on `conn` (the main database). Rows in table order.
bool queryMatch(db::Connection& conn, const Criteria& c, std::vector<Property>& out, std::string& error);

// The test on a single loaded listing; the listing's status is not looked at.
bool matchesInMemory(const Criteria& c, const Property& p);

// SQL LIKE as SQLite evaluates it by default: '%' and '_' wildcards, ASCII letters without case.
bool sqlLike(std::string_view value, std::string_view pattern);

// Every available listing, loaded once, with per-type sorted indexes.
class MatchIndex {
public:
    // Loads the listings whose status is 'available', in table order.
    static std::unique_ptr<MatchIndex> load(db::Connection& conn, std::string& error);

    // Positions (into property()) of the listings the query form would return, ascending. Safe to call
    // from several threads.
    std::vector<uint32_t> match(const Criteria& c) const;

    size_t size() const { return props_.size(); }
    const Property& property(uint32_t i) const { return props_[i]; }

    struct Facts;  // the comparable values of one listing, as SQL sees them
    struct SortedBy {
        std::vector<double> values;
        std::vector<uint32_t> rows;
    };
    struct Bucket {
        std::vector<uint32_t> all;
        SortedBy salePrice, rentalPrepaid, rentalMonthly, metraj;
    };

    ~MatchIndex();

private:
    MatchIndex();
    struct Prepared;
    bool test(const Prepared& k, uint32_t row) const;
    // `folded`: the folded location; `pattern`: "%" + folded + "%" when it holds a wildcard, else "".
    bool addressMatches(const std::string& folded, const std::string& pattern, uint32_t row) const;
    // Rows whose address is LIKE %location%, worked out once per location text.
    const std::vector<uint32_t>& rowsAt(const std::string& location) const;

    std::vector<Property> props_;
    std::vector<Facts> facts_;
    std::vector<std::string> addresses_;  // what fold(address) gives in SQL, row by row
    std::map<std::string, uint32_t> typeNumbers_;
    Bucket everyType_;
    std::map<std::string, Bucket> byType_;
    mutable std::mutex locationsMu_;
    mutable std::map<std::string, std::vector<uint32_t>> locations_;
};

// How match-all and the dashboard match every customer: one SQL query per customer (the reference form,
// kept for measuring and checking), or one pass over the MatchIndex (what the routes use). Both give the
// same answer, byte for byte.
enum class Form { PerCustomerQuery, Indexed };

// One customer's line of match-all.
struct MatchLine {
    customers::Customer customer;
    bool hasCriteria = false;
    std::vector<uint32_t> rows;      // Indexed: positions in the MatchIndex
    std::vector<Property> listings;  // PerCustomerQuery: the rows as the query read them
    size_t count() const { return rows.size() + listings.size(); }
};

// The listings' texts in the answer, each written the first time a page shows it (see sharedMatchAll).
class KeptListingTexts;

struct MatchAll {
    std::vector<MatchLine> lines;  // sorted (sortLines)
    std::unique_ptr<MatchIndex> index;  // Indexed only
    std::shared_ptr<KeptListingTexts> texts;  // set by sharedMatchAll
};

// Loads every customer from `customers` and matches those with criteria against the available listings
// of `listings` (the main database). Holds one connection at a time.
bool computeMatchAll(db::Database& customers, db::Database& listings, Form form, MatchAll& out,
                     std::string& error);

// Match-all as computeMatchAll gives it in the indexed form, shared: kept under `customers` and handed out again
// while the customers' and the listings' change tokens read as they did before it was worked out, so that the
// pages of match-all and of the dashboard do not match every customer again. A file without the tokens (the
// archive) is matched afresh every time. Its pages keep the texts of the listings they show, so a page shown
// again, or another showing the same listings, writes none anew. Null, with `error`, when it could not be
// worked out.
std::shared_ptr<const MatchAll> sharedMatchAll(db::Database& customers, db::Database& listings, std::string& error);

// Customers with matches first (more matches first), then those without: customers with criteria first,
// then by first name followed directly by last name.
void sortLines(std::vector<MatchLine>& lines);

struct MatchTotals {
    int64_t totalCustomers = 0, customersWithCriteria = 0, customersWithMatches = 0, totalMatches = 0;
};
MatchTotals totalsOf(const std::vector<MatchLine>& lines);

// {"total_customers", "customers_with_criteria", "customers_with_matches", "total_matches",
//  "results": [{"customer", "matches", "match_count", "has_criteria"}]}
std::string matchAllBody(const MatchAll& m);

// The same text handed to `write` in pieces of about 64 KiB as it is produced, so the whole answer never
// sits in memory. Stops as soon as `write` answers false, and then answers false itself.
using TextSink = std::function<bool(std::string_view piece)>;
bool writeMatchAll(const MatchAll& m, const TextSink& write);

// One page of the results as the list envelope, with the totals over every customer beside it:
// {"data" (null when the page is empty), "total", "page", "page_size", "total_pages", "total_customers",
//  "customers_with_criteria", "customers_with_matches", "total_matches"}.
std::string matchAllPageBody(const MatchAll& m, const db::PageParams& page);

// The dashboard's figures that count every customer: how many there are, how many have criteria, and how
// many each agent has ({"<agent id>": count}, as JSON text).
struct CustomerFigures {
    int64_t total = 0, withCriteria = 0;
    std::string byAgent;
};
CustomerFigures readCustomerFigures(db::Connection& customers);
// The same, kept under `database` while its customers' change token reads the same (read afresh on a file
// without one); `customers` is a connection to it.
CustomerFigures sharedCustomerFigures(db::Database& database, db::Connection& customers);

// The customers dashboard: counts and lists read from `customers`, the match figures from `m`. With
// `page`, "top_matches" and "followups" are that page of every customer with matches and of every one
// without (list envelopes) instead of the first ten of each. `figures` (optional) stands in for
// readCustomerFigures.
std::string dashboardBody(db::Connection& customers, const MatchAll& m, const db::PageParams* page = nullptr,
                          const CustomerFigures* figures = nullptr);

}  // namespace dravo::matching
