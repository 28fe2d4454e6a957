// Matching over HTTP: one customer, all customers with their order, and the customers dashboard.
#include <gtest/gtest.h>

#include "customers/tests/customer_fixture.h"
#include "db/database.h"
#include "matching/matching.h"

namespace dravo::custtest {
namespace {

using Matching = CustomerOffice;

// Reduces an answer to the latitudes of its listings, in the order sent. The tests using it give
// each listing its own latitude, so the result shows which ones matched. Anything but an array,
// null included, becomes an empty list.
std::vector<double> lats(const nlohmann::json& list) {
    std::vector<double> out;
    if (list.is_array())
        for (const auto& p : list) out.push_back(p["Lat"].get<double>());
    return out;
}

// A minimum of 1,000,000,000 alone gives the range 900,000,000 to 1,100,000,000, ends included.
// Listings 2 and 3 sit exactly on the ends, while 1 and 4 are one unit outside.
TEST_F(Matching, BudgetIsWidenedByTenPercentOnEachSide) {
    Listing l;
    l.price = 899999999;
    addListing(1, 1, l);
    l.price = 900000000;
    addListing(2, 1, l);
    l.price = 1100000000;
    addListing(3, 1, l);
    l.price = 1100000001;
    addListing(4, 1, l);
    // A price in the middle of the range, so that only the deal type can shut out listing 5, and
    // only the status listing 6.
    l.price = 1000000000;
    l.dealType = "rental";
    addListing(5, 1, l);  // rentals never meet a sale budget
    l.dealType = "sale";
    l.status = "sold";
    addListing(6, 1, l);  // only available listings
    int64_t id = addCustomer(customerBody("A", "0911", {{"budget_min", 1000000000}}));
    auto r = server.get("/match_melk/" + std::to_string(id), admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(lats(r.json()), (std::vector<double>{2, 3}));
    auto p = r.json()[0];
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.size(), 21u);
    EXPECT_EQ(p["Type"], 1);
    EXPECT_EQ(p["Price"], 900000000);
    EXPECT_EQ(p["DealType"], "sale");
    EXPECT_EQ(p["Status"], "available");
    EXPECT_FALSE(p.contains("DivarPostID"));
}

// Four listings stand behind every case: 1 is a sale at 500 with size 120, 2 costs 5000 with size
// 60 and loses its deal type below, 3 and 4 are rentals of size 90 and monthly rent 10 with
// deposits of 100 and 300.
TEST_F(Matching, ZeroMeansNoLimitAndDealKindsFilter) {
    Listing sale;
    sale.price = 500;
    sale.metraj = "120 متر";
    addListing(1, 1, sale);
    sale.price = 5000;
    sale.metraj = "60";
    addListing(2, 1, sale);
    Listing rental;
    rental.dealType = "rental";
    rental.prepaid = 100;
    rental.monthly = 10;
    rental.metraj = "90";
    addListing(3, 1, rental);
    rental.prepaid = 300;
    addListing(4, 1, rental);
    exec("UPDATE melk SET deal_type = NULL WHERE lat = 2");  // no deal type counts as a sale, but is no "sale"

    struct Case {
        const char* name;
        nlohmann::json criteria;
        std::vector<double> lats;
    };
    // A maximum of 1000 alone becomes 0 to 1100, and a size of 100 becomes 0 to 110, which leaves
    // out 120. A minimum size of 120 gives 108 to 132, a deposit of 100 gives 90 to 110. A sale
    // budget and a rental range are alternatives: 600 reaches sales up to 660 and a deposit of 300
    // reaches rentals from 270 to 330, hence 1 and 4.
    const Case cases[] = {
        {"no criteria: every available listing", nlohmann::json::object(), {1, 2, 3, 4}},
        {"only a maximum: from zero", {{"budget_max", 1000}}, {1}},
        {"only a maximum size: from zero", {{"size_max", 100}}, {2, 3, 4}},
        {"metraj read as its leading number", {{"size_min", 120}}, {1}},
        {"deal kind sale", {{"desired_deal_type", "sale"}}, {1}},
        {"deal kind rental", {{"desired_deal_type", "rental"}}, {3, 4}},
        {"'both' means any", {{"desired_deal_type", "both"}}, {1, 2, 3, 4}},
        {"deposit range", {{"prepaid_budget_min", 100}}, {3}},
        {"monthly range, zero minimum", {{"monthly_rent_max", 10}}, {3, 4}},
        {"sale budget or rental range", {{"budget_max", 600}, {"prepaid_budget_min", 300}}, {1, 4}},
        {"negative values are unset", {{"budget_min", -5}, {"size_max", -1}}, {1, 2, 3, 4}},
    };
    int n = 0;
    for (const auto& c : cases) {
        int64_t id = addCustomer(customerBody("C" + std::to_string(n), "09" + std::to_string(n), c.criteria));
        ++n;
        auto r = server.get("/match_melk/" + std::to_string(id), admin);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(lats(r.json()), c.lats) << c.name;
    }
}

// The listing variable is reused, so a field not set again carries over: listing 2 keeps the first
// address with type 3, and listing 3 keeps type 3 with a new address.
TEST_F(Matching, TypeAndLocation) {
    Listing l;
    l.type = "2";
    l.address = "Tehran, VANAK square";
    addListing(1, 1, l);
    l.type = "3";
    addListing(2, 1, l);
    l.address = "ونک، خیابان ملاصدرا";
    addListing(3, 1, l);
    l.type = "2";
    l.address = "كوي نصر، خيابان علي‌آباد";  // typed on an Arabic keyboard, with its non-joiner
    addListing(4, 1, l);
    struct Case {
        nlohmann::json criteria;
        std::vector<double> lats;
    };
    // A location matches as a part of the address, Latin letters without case. Wishes narrow each
    // other: type 3 alone finds 2 and 3, and adding a place leaves 3. The last case turns the
    // spelling round, with the Arabic letter in the wish and the Persian one in the listing.
    const Case cases[] = {
        {{{"desired_type", 3}}, {2, 3}},
        {{{"desired_location", "vanak"}}, {1, 2}},
        {{{"desired_location", "ونک"}, {"desired_type", 3}}, {3}},
        {{{"desired_location", "nowhere"}}, {}},
        // Spelling variants fold on both sides: Persian letters find Arabic ones, a missing non-joiner is no miss.
        {{{"desired_location", "کوی نصر"}}, {4}},
        {{{"desired_location", "علیآباد"}}, {4}},
        {{{"desired_location", "ونك"}, {"desired_type", 3}}, {3}},
    };
    int n = 0;
    for (const auto& c : cases) {
        int64_t id = addCustomer(customerBody("T", "07" + std::to_string(n++), c.criteria));
        EXPECT_EQ(lats(server.get("/match_melk/" + std::to_string(id), admin).json()), c.lats) << c.criteria.dump();
    }
    auto r = server.get("/match_melk/999", admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "Customer not found");
}

// Customers are added out of the expected order, so the answer must be sorted and not left in
// table order: Amir has to precede Zed although added later.
TEST_F(Matching, MatchAllOrdersCustomersAndCountsThem) {
    Listing l;
    for (int i = 0; i < 3; ++i) {
        l.price = 1000 + i;
        addListing(10 + i, 1, l);
    }
    Listing rental;
    rental.dealType = "rental";
    rental.prepaid = 100;
    addListing(20, 1, rental);
    addCustomer(customerBody("Zed", "01"));                                    // no criteria
    addCustomer(customerBody("Amir", "02"));                                   // no criteria
    addCustomer(customerBody("One", "03", {{"budget_min", 1000}, {"budget_max", 1000}}));  // 3 matches (±10 %)
    addCustomer(customerBody("Nope", "04", {{"budget_min", 50}}));             // criteria, nothing found
    // The three sales share the rental's default type and address, so it is the deal kind that
    // leaves a single match.
    addCustomer(customerBody("Two", "05", {{"desired_type", 1}, {"desired_location", "Teh"},
                                           {"desired_deal_type", "rental"}}));  // 1 match
    // The widened range of 90 to 110 holds the rental's deposit, but match-all does not match
    // customers without criteria by its own rule, so the expected count is 0.
    addCustomer(customerBody("Deposit", "06", {{"prepaid_budget_min", 100}}));  // no criteria by the match-all rule

    auto r = server.get("/match_all", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // ordered_json keeps the keys in the order sent; plain json sorts them by name, which would
    // hide a change in their order.
    auto j = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> top;
    for (auto it = j.begin(); it != j.end(); ++it) top.push_back(it.key());
    EXPECT_EQ(top, (std::vector<std::string>{"total_customers", "customers_with_criteria", "customers_with_matches",
                                             "total_matches", "results"}));
    EXPECT_EQ(j["total_customers"], 6);
    // One, Nope and Two have criteria, One and Two have matches, and 3 + 1 listings make the total
    // of 4.
    EXPECT_EQ(j["customers_with_criteria"], 3);
    EXPECT_EQ(j["customers_with_matches"], 2);
    EXPECT_EQ(j["total_matches"], 4);
    // Name, count and a plus or minus for criteria go into one string, so a single comparison
    // covers the order and both figures.
    std::string order;
    for (const auto& res : j["results"]) {
        order += res["customer"]["First_name"].get<std::string>() + ":" + std::to_string(res["match_count"].get<int>()) +
                 (res["has_criteria"].get<bool>() ? "+" : "-") + " ";
        EXPECT_EQ(res["matches"].size(), res["match_count"].get<size_t>());
    }
    EXPECT_EQ(order, "One:3+ Two:1+ Nope:0+ Amir:0- Deposit:0- Zed:0- ");
    std::vector<std::string> resultKeys;
    for (auto it = j["results"][0].begin(); it != j["results"][0].end(); ++it) resultKeys.push_back(it.key());
    EXPECT_EQ(resultKeys, (std::vector<std::string>{"customer", "matches", "match_count", "has_criteria"}));
    EXPECT_EQ(j["results"][1]["matches"][0]["Lat"], 20);
}

// B's budget of 1000 reaches from 900 to 1100 and meets both listings, C's place meets none, and A
// and R0 to R4 have no criteria. That gives 2 customers with criteria, 1 with matches, 2 matches
// in total and 7 followups.
TEST_F(Matching, DashboardSummarisesCustomers) {
    Listing l;
    l.price = 1000;
    addListing(1, 1, l);
    addListing(2, 1, l);
    int64_t a7 = 0;
    addAgent("seven", "agent", &a7);
    addCustomer(customerBody("A", "01", {{"agent_id", a7}}));
    addCustomer(customerBody("B", "02", {{"agent_id", a7}, {"budget_min", 1000}}));
    addCustomer(customerBody("C", "03", {{"desired_location", "nowhere"}}));
    int64_t last = 0;
    for (int i = 0; i < 5; ++i) last = addCustomer(customerBody("R" + std::to_string(i), "1" + std::to_string(i)));

    auto r = server.get("/api/customers/dashboard", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"total_customers", "customers_with_criteria", "customers_with_matches",
                                              "total_matches", "customers_by_agent", "recent_activity", "top_matches",
                                              "followups", "recent_customers"}));
    EXPECT_EQ(j["total_customers"], 8);
    EXPECT_EQ(j["customers_with_criteria"], 2);
    EXPECT_EQ(j["customers_with_matches"], 1);
    EXPECT_EQ(j["total_matches"], 2);
    EXPECT_EQ(j["customers_by_agent"], (nlohmann::ordered_json{{std::to_string(a7), 2}}));
    ASSERT_EQ(j["recent_activity"].size(), 8u);
    EXPECT_EQ(j["recent_activity"][0]["entity_id"], std::to_string(last));
    EXPECT_EQ(j["recent_activity"][0]["action"], "create");
    ASSERT_EQ(j["top_matches"].size(), 1u);
    EXPECT_EQ(j["top_matches"][0]["customer"]["First_name"], "B");
    EXPECT_EQ(j["top_matches"][0]["match_count"], 2);
    // Followups: the criteria that found nothing first, then the rest by name.
    ASSERT_EQ(j["followups"].size(), 7u);
    EXPECT_EQ(j["followups"][0]["First_name"], "C");
    EXPECT_EQ(j["followups"][1]["First_name"], "A");
    ASSERT_EQ(j["recent_customers"].size(), 5u);
    EXPECT_EQ(j["recent_customers"][0]["id"], last);

    // More than ten customers keep the lists at ten.
    for (int i = 0; i < 12; ++i) addCustomer(customerBody("M" + std::to_string(i), "2" + std::to_string(i), {{"budget_max", 1000}}));
    // The new budgets reach from 0 to 1100, so all twelve customers match: 13 with matches are cut
    // to ten, while the followups stay at 7.
    j = server.get("/api/customers/dashboard", admin).json();
    EXPECT_EQ(j["top_matches"].size(), 10u);
    EXPECT_EQ(j["followups"].size(), 7u);
    EXPECT_EQ(j["recent_activity"].size(), 10u);
}

// An office whose match-all answer runs to many pieces: 300 listings with long addresses, 70 customers whose
// wishes catch many of them, some without criteria or matches.
class LargeOffice : public CustomerOffice {
protected:
    void SetUp() override {
        CustomerOffice::SetUp();
        // A fatal failure in the base SetUp only ends that function; without this check the
        // inserts would run on an office that was not set up.
        if (HasFatalFailure()) return;
        // Row i costs 1000 + i, so prices run from 1001 to 1300, with types 1 to 3 and sizes 60 to
        // 149. hex(randomblob(40)) adds 80 random characters to each address, which makes the
        // answers long and different in each run, so tests must compare with an answer worked out
        // from the same file and not with fixed text.
        exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
             "INSERT INTO melk (Type, metraj, dimension, address, price, lat, lng, phone, desc, water, gas, electricity, "
             "agent_id, status, prepaid_price, monthly_rent, deal_type) SELECT CAST(1 + i % 3 AS TEXT), "
             "CAST(60 + i % 90 AS TEXT), '10x10', 'تهران، خیابان ولیعصر، کوچه ' || i || ' ' || hex(randomblob(40)), "
             "1000 + i, 35 + i * 0.001, 51, '021', 'توضیح ' || i, 1, 1, 1, 0, 'available', 0, 0, 'sale' FROM n");
        // Customer i looks for 1000 + i to 1000 + 3i: customer 1 reaches from 900.9 to 1103.3 and
        // so meets the 103 listings priced 1001 to 1103. Each seventh has no budget, each fifth
        // wants type 9, which no listing has, and each eleventh asks for an alley whose number
        // starts with 1.
        exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 70) "
             "INSERT INTO customers (first_name, last_name, phone1_new, budget_min, budget_max, desired_type, "
             "desired_location) SELECT 'C' || i, 'L', '09' || i, CASE WHEN i % 7 = 0 THEN 0 ELSE 1000 + i END, "
             "CASE WHEN i % 7 = 0 THEN 0 ELSE 1000 + i * 3 END, CASE WHEN i % 5 = 0 THEN '9' ELSE '' END, "
             "CASE WHEN i % 11 = 0 THEN 'کوچه 1' ELSE '' END FROM n");
    }
    // The answers as the library builds them whole, on the server's own database file.
    std::string wholeMatchAll() {
        std::string err;
        auto database = db::Database::open(mainDb(), db::Kind::Office, err);
        EXPECT_TRUE(database) << err;
        // EXPECT_TRUE records the failure but goes on, so this return keeps a null database from
        // being used; the empty text then fails the caller's size check.
        if (!database) return {};
        matching::MatchAll m;
        EXPECT_TRUE(matching::computeMatchAll(*database, *database, matching::Form::Indexed, m, err)) << err;
        return matching::matchAllBody(m);
    }
};

TEST_F(LargeOffice, WholeMatchAllIsWrittenWhileSentAndEqualsTheWholeAnswer) {
    auto r = server.get("/match_all", admin);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    EXPECT_GT(r.body.size(), 10u * 64 * 1024);  // many pieces, so their seams are compared too
    std::string whole = wholeMatchAll();
    ASSERT_EQ(r.body.size(), whole.size());
    // Compared as a bool, so that a mismatch does not print two bodies of more than 640 KiB each.
    EXPECT_TRUE(r.body == whole);
}

std::vector<std::string> keysOf(const nlohmann::ordered_json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

TEST_F(LargeOffice, MatchAllPagesCutTheWholeListAndKeepItsTotals) {
    auto whole = nlohmann::ordered_json::parse(server.get("/match_all", admin).body);
    const auto& results = whole["results"];
    ASSERT_EQ(results.size(), 70u);
    struct Case {
        std::string query;
        int64_t page, pageSize;
        size_t from, to;  // the slice of the whole list
    };
    // A page starts at (page - 1) × page_size: page 2 of 7 starts at row 7, page 3 of 30 at row 60
    // with ten rows left, page 9 at row 240, past the 70 customers. A size over 100 is cut to 100,
    // while -3 falls back to the default of 50.
    const Case cases[] = {
        {"page=1", 1, 50, 0, 50},
        {"page=2&page_size=7", 2, 7, 7, 14},
        {"page=3&page_size=30", 3, 30, 60, 70},  // the last, short page
        {"page=9&page_size=30", 9, 30, 70, 70},  // past the end
        {"page=0&page_size=500", 1, 100, 0, 70},  // out of range: first page, largest size
        {"page=x&page_size=-3", 1, 50, 0, 50},
    };
    for (const auto& c : cases) {
        auto r = server.get("/match_all?" + c.query, admin);
        ASSERT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size())) << c.query;
        auto j = nlohmann::ordered_json::parse(r.body);
        EXPECT_EQ(keysOf(j), (std::vector<std::string>{"data", "total", "page", "page_size", "total_pages",
                                                       "total_customers", "customers_with_criteria",
                                                       "customers_with_matches", "total_matches"}))
            << c.query;
        EXPECT_EQ(j["total"], 70) << c.query;
        EXPECT_EQ(j["page"], c.page) << c.query;
        EXPECT_EQ(j["page_size"], c.pageSize) << c.query;
        // Rounds up: 70 customers in pages of 30 give 99 / 30 = 3 pages.
        EXPECT_EQ(j["total_pages"], (70 + c.pageSize - 1) / c.pageSize) << c.query;
        for (const char* k : {"total_customers", "customers_with_criteria", "customers_with_matches", "total_matches"})
            EXPECT_EQ(j[k], whole[k]) << c.query << " " << k;
        // An empty slice must come as null and not as an empty array, so there are no rows left to
        // compare.
        if (c.from == c.to) {
            EXPECT_TRUE(j["data"].is_null()) << c.query;
            continue;
        }
        auto expected = nlohmann::ordered_json::array();
        for (size_t i = c.from; i < c.to; ++i) expected.push_back(results[i]);
        EXPECT_EQ(j["data"], expected) << c.query;
    }
}

TEST_F(LargeOffice, DashboardPagesItsTopMatchesAndFollowups) {
    auto whole = nlohmann::ordered_json::parse(server.get("/match_all", admin).body);
    std::vector<nlohmann::ordered_json> top, followups;
    // Splits the whole list without changing its order, which is also the order expected of the
    // dashboard. A top entry carries the customer and the count but not the listings; a followup
    // is the bare customer.
    for (const auto& r : whole["results"]) {
        if (r["match_count"].get<int>() > 0) top.push_back({{"customer", r["customer"]}, {"match_count", r["match_count"]}});
        else followups.push_back(r["customer"]);
    }
    // These two minimums keep the iterator sums below inside the vectors and leave a second page
    // of six something to show.
    ASSERT_GT(top.size(), 20u);
    ASSERT_GT(followups.size(), 6u);

    auto plain = nlohmann::ordered_json::parse(server.get("/api/customers/dashboard", admin).body);
    auto paged = nlohmann::ordered_json::parse(server.get("/api/customers/dashboard?page=2&page_size=6", admin).body);
    ASSERT_EQ(keysOf(paged), keysOf(plain));
    for (const auto& k : keysOf(plain))
        if (k != "top_matches" && k != "followups") EXPECT_EQ(paged[k], plain[k]) << k;
    // Without a page: the first ten of each, as ever.
    EXPECT_EQ(plain["top_matches"], nlohmann::ordered_json(std::vector(top.begin(), top.begin() + 10)));
    EXPECT_EQ(plain["followups"].size(), std::min<size_t>(10, followups.size()));

    const auto& t = paged["top_matches"];
    EXPECT_EQ(t["data"], nlohmann::ordered_json(std::vector(top.begin() + 6, top.begin() + 12)));
    EXPECT_EQ(t["total"], top.size());
    EXPECT_EQ(t["page"], 2);
    EXPECT_EQ(t["page_size"], 6);
    EXPECT_EQ(t["total_pages"], (top.size() + 5) / 6);
    const auto& f = paged["followups"];
    EXPECT_EQ(f["total"], followups.size());
    // The second page of followups may be short, so its end is held at the size of the list.
    auto rest = std::vector(followups.begin() + 6, followups.begin() + std::min<size_t>(12, followups.size()));
    EXPECT_EQ(f["data"], nlohmann::ordered_json(rest));

    // With the default size of 50 this page starts at row 2450, past the end of both lists.
    auto past = nlohmann::ordered_json::parse(server.get("/api/customers/dashboard?page=50", admin).body);
    EXPECT_TRUE(past["top_matches"]["data"].is_null());
    EXPECT_TRUE(past["followups"]["data"].is_null());
}

TEST_F(LargeOffice, KeptMatchAllFollowsEveryWriteToCustomersAndListings) {
    // What a page must be: match-all worked out afresh on the file as it is now.
    auto fresh = [&](const std::string& customersFile) {
        // Opens the files anew on each call, so no match-all kept by the server can reach the
        // expected answer. The listings come from the main file in either case; when the customers
        // do too, one database serves for both.
        std::string err;
        auto main = db::Database::open(mainDb(), db::Kind::Office, err);
        auto customers = customersFile == mainDb() ? nullptr : db::Database::open(customersFile, db::Kind::Office, err);
        matching::MatchAll m;
        EXPECT_TRUE(matching::computeMatchAll(customers ? *customers : *main, *main, matching::Form::Indexed, m, err)) << err;
        // The same page and size as served() asks for; the office's 70 customers fit in it, so
        // none escapes the comparison.
        db::PageParams page{1, 100};
        auto conn = (customers ? *customers : *main).acquire();
        return std::make_pair(matching::matchAllPageBody(m, page), matching::dashboardBody(*conn, m, &page));
    };
    auto served = [&](const testing::HeaderList& headers = {}) {
        return std::make_pair(server.get("/match_all?page=1&page_size=100", admin, headers).body,
                              server.get("/api/customers/dashboard?page=1&page_size=100", admin, headers).body);
    };
    const auto first = served();
    EXPECT_EQ(first, fresh(mainDb()));
    // Nothing was written in between, so asking again must give the same bytes, kept or worked out
    // anew.
    EXPECT_EQ(served(), first);
    // Another program's writes, each seen by the next page: a wish dropped, listings gone, a customer removed, a
    // listing added that many customers want.
    const std::string changes[] = {
        "UPDATE customers SET budget_min = 0, budget_max = 0 WHERE first_name = 'C1'",
        "UPDATE melk SET status = 'sold' WHERE rowid % 5 = 0",
        "DELETE FROM customers WHERE first_name = 'C2'",
        "INSERT INTO melk (Type, metraj, address, price, lat, lng, status, deal_type) VALUES "
        "('1', '70', 'کوچه 1', 1100, 36, 52, 'available', 'sale')",
    };
    // The changes pile up: each answer must reflect the current one together with those before it.
    for (const auto& change : changes) {
        exec(change);
        EXPECT_EQ(served(), fresh(mainDb())) << change;
    }
    // Shows that the writes altered the answer; had they not, an outdated copy would have passed
    // the comparisons above.
    EXPECT_NE(served(), first);
    // A change through the server itself.
    auto r = server.post("/create_customer", customerBody("New", "0999", {{"budget_min", 1200}}), admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(served(), fresh(mainDb()));

    // The archive keeps no change tokens: its customers are matched afresh on every page.
    exec("INSERT INTO customers (first_name, last_name, phone1_new, budget_min) VALUES ('Old', 'A', '0901', 1100)",
         archiveDb());
    // Customers now come from the archive, but the listings they are matched against are still
    // those of the main file.
    EXPECT_EQ(served(kArchive), fresh(archiveDb()));
    // The range moves from 990–1210 to 1125–1375, so listings priced 1001 to 1124 drop out and
    // those above 1210 come in; an answer kept from the page before would differ.
    exec("UPDATE customers SET budget_min = 1250 WHERE first_name = 'Old'", archiveDb());
    EXPECT_EQ(served(kArchive), fresh(archiveDb()));
}

}  // namespace
}  // namespace dravo::custtest
