// Matching on its own: the indexed form must give exactly the query form's rows in the same order, the
// in-memory test follows its stricter rules, and LIKE behaves as SQLite's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "db/database.h"
#include "db/schema.h"
#include "matching/matching.h"
#include "tests/test_server.h"

namespace dravo::matching {
namespace {

// Gives each test a new Office database in its own temporary directory, with the schema already
// created. A failed ASSERT in SetUp makes gtest skip the test body, so the tests may use conn
// without checking it.
class MatchingDb : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        database = db::Database::open(dir.file("m.db"), db::Kind::Office, err);
        ASSERT_TRUE(database) << err;
        conn = database->acquire(&err);
        ASSERT_TRUE(conn) << err;
        db::createDatabaseSchemaOn(*conn);
    }
    // A failed ASSERT returns from this helper only; the calling test is marked failed but goes on
    // to its next line.
    void exec(const std::string& sql) { ASSERT_TRUE(conn->exec(sql).ok) << sql; }

    // Members are destroyed in reverse order: the connection goes first, then the database it came
    // from, then the directory holding the file. Keep this declaration order.
    testing::TempDir dir;
    std::unique_ptr<db::Database> database;
    db::PooledConnection conn;
};

// Names each row by its coordinates, in result order, so comparing two key lists checks the order
// as well as the rows. std::to_string keeps six decimals, enough for latitudes that differ by
// 0.001.
std::vector<std::string> keys(const std::vector<Property>& props) {
    std::vector<std::string> out;
    for (const auto& p : props) out.push_back(std::to_string(p.lat) + "," + std::to_string(p.lng));
    return out;
}

// Must build the same text as the overload above, or equal rows would compare as different.
std::vector<std::string> keys(const MatchIndex& index, const std::vector<uint32_t>& rows) {
    std::vector<std::string> out;
    for (uint32_t r : rows) out.push_back(std::to_string(index.property(r).lat) + "," + std::to_string(index.property(r).lng));
    return out;
}

// Runs 3000 random criteria over 600 random rows through both forms and compares the keys. The
// fixed seed lets a failing run be repeated.
TEST_F(MatchingDb, IndexedFormGivesTheQueryFormsRowsOnAwkwardData) {
    // Values chosen to hit SQL corners: NULL and empty deal types, text prices, metraj with a unit word or
    // nothing numeric, NULL and mixed-case addresses, a type stored as '03', non-available rows.
    std::mt19937 rng(7);
    // These arrays hold SQL literals with their own quotes, so NULL and bare numbers can go into
    // the statement beside texts.
    const char* dealTypes[] = {"'sale'", "'rental'", "NULL", "''", "'Rental'"};
    const char* statuses[] = {"'available'", "'available'", "'available'", "'sold'", "NULL"};
    const char* types[] = {"'1'", "'2'", "'3'", "'03'"};
    const char* metrajes[] = {"'100'", "'120 متر'", "'abc'", "NULL", "' 95'", "'80.5'", "'150'"};
    const char* addresses[] = {"'Tehran Vanak 5'", "'tehran vanak'", "'ونک، خیابان ملاصدرا'", "NULL", "''",
                               "'Saadat_Abad 10%'", "'Shiraz'", "'كوي علي‌آباد'"};
    // A budget minimum of 1000 widens to 900 through 1100, so 900, 1100 and 1100.0000001 lie on
    // the edges or just past one.
    const char* prices[] = {"900", "1000", "1100", "1100.0000001", "NULL", "'n/a'", "0", "450", "2000"};
    // One transaction for all the inserts; otherwise SQLite would commit each of the 600
    // separately.
    exec("BEGIN");
    for (int i = 0; i < 600; ++i) {
        // Taking the array by reference keeps its type, so sizeof gives the real element count; a
        // pointer parameter would not.
        auto pick = [&](const auto& arr) { return arr[rng() % (sizeof(arr) / sizeof(arr[0]))]; };
        // The latitude grows by 0.001 with each row, which makes every key unique, while the
        // longitude only cycles from 50 to 56.
        exec(std::string("INSERT INTO melk (Type, metraj, address, price, lat, lng, status, deal_type, prepaid_price, "
                         "monthly_rent) VALUES (") + pick(types) + ", " + pick(metrajes) + ", " + pick(addresses) + ", " +
             pick(prices) + ", " + std::to_string(30 + i * 0.001) + ", " + std::to_string(50 + (i % 7)) + ", " +
             pick(statuses) + ", " + pick(dealTypes) + ", " + pick(prices) + ", " + pick(prices) + ")");
    }
    exec("COMMIT");
    std::string err;
    // Loaded after the commit, and nothing is written afterwards, so one index can serve every
    // comparison below.
    auto index = MatchIndex::load(*conn, err);
    ASSERT_TRUE(index) << err;

    // The repeated 0 makes an unset amount more likely, and -5 checks that a negative amount is
    // treated alike by both forms.
    const double amounts[] = {0, 0, 500, 1000, 1000, -5};
    const double sizes[] = {0, 0, 80, 100, 120};
    // No row has type 9, and 3 meets rows stored as both '3' and '03'.
    const int64_t wanted[] = {0, 0, 1, 3, 9};
    // "_" and "%" are LIKE wildcards, and the last two entries spell Persian words with different
    // letters or joining than the stored addresses do.
    const char* locations[] = {"", "", "vanak", "ونک", "_", "%", "Abad 10%", "TEHRAN", "کوی علیآباد", "ونك"};
    const char* deals[] = {"", "sale", "rental", "both"};
    int compared = 0, nonEmpty = 0;
    for (int i = 0; i < 3000; ++i) {
        auto pick = [&](const auto& arr) { return arr[rng() % (sizeof(arr) / sizeof(arr[0]))]; };
        Criteria c;
        c.budgetMin = pick(amounts);
        // The factor moves the maximum off the values used for the minimum: 1000 becomes 1500. The
        // range can also come out reversed, such as 1000 to 750.
        c.budgetMax = pick(amounts) * 1.5;
        c.prepaidMin = rng() % 3 == 0 ? pick(amounts) : 0;
        c.rentMax = rng() % 4 == 0 ? pick(amounts) : 0;
        c.sizeMin = pick(sizes);
        c.sizeMax = rng() % 2 ? pick(sizes) : 0;
        c.desiredType = pick(wanted);
        c.desiredLocation = pick(locations);
        c.desiredDealType = pick(deals);
        std::vector<Property> viaQuery;
        ASSERT_TRUE(queryMatch(*conn, c, viaQuery, err)) << err;
        auto viaIndex = index->match(c);
        // Stops at the first difference and prints the criteria, since the loop counter alone
        // would not show what was asked.
        ASSERT_EQ(keys(viaQuery), keys(*index, viaIndex))
            << "budget " << c.budgetMin << "-" << c.budgetMax << " deposit " << c.prepaidMin << " rent " << c.rentMax
            << " size " << c.sizeMin << "-" << c.sizeMax << " type " << c.desiredType << " loc '" << c.desiredLocation
            << "' deal '" << c.desiredDealType << "'";
        ++compared;
        if (!viaQuery.empty()) ++nonEmpty;
    }
    EXPECT_EQ(compared, 3000);
    EXPECT_GT(nonEmpty, 500);  // the comparison is not vacuous
}

// Runs a small hand-made data set through both forms and compares the finished response bodies,
// then checks the counts and their order against known values.
TEST_F(MatchingDb, BothFormsAnswerMatchAllAndTheDashboardAlike) {
    exec("INSERT INTO melk (Type, metraj, address, price, lat, lng, status, deal_type, prepaid_price, monthly_rent) "
         "VALUES ('1', '100', 'Vanak', 1000, 1, 1, 'available', 'sale', 0, 0), ('1', '90', 'Vanak', 1050, 2, 1, "
         "'available', 'sale', 0, 0), ('2', '100', 'Pasdaran', 990, 3, 1, 'available', 'sale', 0, 0), ('1', '100', "
         "'Vanak', 0, 4, 1, 'available', 'rental', 500, 20), ('1', '100', 'Vanak', 1000, 5, 1, 'sold', 'sale', 0, 0)");
    // B's minimum of 1000 widens to 900 through 1100 and takes prices 1000, 1050 and 990. A's type
    // takes the three available rows of type 1. C's size of 95 reaches down to 85.5, so the Vanak
    // row of 90 counts too. F sets no criteria and gets 0. B is inserted before A so that a tie
    // ordered by name would show.
    exec("INSERT INTO customers (first_name, last_name, phone1_new, budget_min, budget_max, size_min, desired_type, "
         "desired_location, prepaid_budget_min, desired_deal_type, agent_id) VALUES "
         "('B', 'x', '1', 1000, 0, 0, '', '', 0, '', 3), ('A', 'y', '2', 0, 0, 0, '1', '', 0, '', 3), "
         "('C', 'z', '3', 0, 0, 95, '', 'vanak', 0, '', 0), ('D', 'w', '4', 10, 0, 0, '', '', 0, '', 0), "
         "('E', 'v', '5', 0, 0, 0, '', '', 500, 'rental', 0), ('F', 'u', '6', 0, 0, 0, '', '', 0, '', 0)");
    std::string err, query, indexed;
    MatchAll viaQuery, viaIndex;
    ASSERT_TRUE(computeMatchAll(*database, *database, Form::PerCustomerQuery, viaQuery, err)) << err;
    ASSERT_TRUE(computeMatchAll(*database, *database, Form::Indexed, viaIndex, err)) << err;
    EXPECT_EQ(matchAllBody(viaQuery), matchAllBody(viaIndex));
    EXPECT_EQ(dashboardBody(*conn, viaQuery), dashboardBody(*conn, viaIndex));
    auto j = nlohmann::json::parse(matchAllBody(viaIndex));
    std::string order;
    for (const auto& r : j["results"]) order += r["customer"]["First_name"].get<std::string>() + std::to_string(r["match_count"].get<int>());
    EXPECT_EQ(order, "B3A3C3D0E0F0");  // equal counts keep the customers' id order
}

// The low end is the minimum less ten percent and the high end the maximum plus ten percent. A
// minimum alone serves for both ends, so 1000 gives 900 to 1100, but a maximum alone leaves the
// low end at 0.
TEST(MatchingRules, WidenedRanges) {
    auto r = widen(1000, 0);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->lo, 900);
    EXPECT_DOUBLE_EQ(r->hi, 1100);
    r = widen(0, 2000);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->lo, 0);
    EXPECT_DOUBLE_EQ(r->hi, 2200);
    // A negative minimum counts as unset and does not carry through as a negative low end.
    r = widen(-10, 2000);
    EXPECT_DOUBLE_EQ(r->lo, 0);
    // With neither bound positive there is no range at all, which differs from a range starting at
    // 0.
    EXPECT_FALSE(widen(0, 0));
    EXPECT_FALSE(widen(-1, -1));
}

TEST(MatchingRules, InMemoryTest) {
    Property sale;
    sale.type = "2";
    sale.price = 1000;
    sale.metraj = " 120 ";
    sale.address = "Tehran, Vanak";
    sale.dealType = "sale";
    sale.status = "sold";  // status is not looked at
    // The copy keeps the price of 1000, so the budget case below is refused for the deal kind and
    // not for the price.
    Property rental = sale;
    rental.dealType = "rental";
    rental.prepaidPrice = 500;
    rental.monthlyRent = 20;
    Property farsi = sale;
    farsi.address = "تهران، ونك";  // Arabic kaf
    Property unitWord = sale;
    unitWord.metraj = "120 متر";

    struct Case {
        const char* name;
        Criteria c;
        const Property* p;
        bool match;
    };
    // Starts from default criteria and lets each case set just the fields it is about.
    auto crit = [](auto set) {
        Criteria c;
        set(c);
        return c;
    };
    // The edge cases follow from the ten percent: 1000 / 0.9 widens back down to 1000 and still
    // fits, 1200 only reaches down to 1080 and does not, and a monthly maximum of 10 allows 11,
    // below the rental's 20.
    const Case cases[] = {
        {"no criteria matches nothing", Criteria{}, &sale, false},
        {"deal kind alone is a criterion", crit([](Criteria& c) { c.desiredDealType = "sale"; }), &sale, true},
        {"other deal kind", crit([](Criteria& c) { c.desiredDealType = "rental"; }), &sale, false},
        {"'both' is no preference but still a criterion", crit([](Criteria& c) { c.desiredDealType = "both"; }), &rental, true},
        {"budget lower edge", crit([](Criteria& c) { c.budgetMin = 1000 / 0.9; }), &sale, true},
        {"budget just above", crit([](Criteria& c) { c.budgetMin = 1200; }), &sale, false},
        {"budget refuses rentals", crit([](Criteria& c) { c.budgetMax = 1000; }), &rental, false},
        {"deposit needs a rental", crit([](Criteria& c) { c.prepaidMin = 500; }), &sale, false},
        {"deposit in range", crit([](Criteria& c) { c.prepaidMin = 500; }), &rental, true},
        {"monthly out of range", crit([](Criteria& c) { c.rentMax = 10; }), &rental, false},
        {"sale budget and rental range together match nothing",
         crit([](Criteria& c) { c.budgetMin = 1000; c.prepaidMin = 500; }), &rental, false},
        {"trimmed metraj parses", crit([](Criteria& c) { c.sizeMin = 120; }), &sale, true},
        {"metraj with a unit word never fits", crit([](Criteria& c) { c.sizeMin = 120; }), &unitWord, false},
        {"type must equal", crit([](Criteria& c) { c.desiredType = 3; }), &sale, false},
        {"type equal", crit([](Criteria& c) { c.desiredType = 2; }), &sale, true},
        {"location is an exact substring", crit([](Criteria& c) { c.desiredLocation = "Vanak"; }), &sale, true},
        {"location folds letter case", crit([](Criteria& c) { c.desiredLocation = "vanak"; }), &sale, true},
        {"location is no pattern here", crit([](Criteria& c) { c.desiredLocation = "Tehran%"; }), &sale, false},
        {"location folds Persian spellings", crit([](Criteria& c) { c.desiredLocation = "ونک"; }), &farsi, true},
    };
    for (const auto& c : cases) EXPECT_EQ(matchesInMemory(c.c, *c.p), c.match) << c.name;
}

// The table holds no expected results: SQLite's own answer is the reference for sqlLike. Without
// an ESCAPE clause a backslash is an ordinary character, so the pattern in the "a%b" case needs a
// real backslash in the value. The "ÄB" case covers letter case outside ASCII.
TEST_F(MatchingDb, LikeAgreesWithSqlite) {
    const std::pair<const char*, const char*> cases[] = {
        {"Tehran Vanak", "%vanak%"}, {"TEHRAN", "tehran"},   {"ونک", "%ون_%"},     {"abc", "a_c"},
        {"abc", "a_"},               {"", "%"},              {"", "%%%"},          {"a%b", "%\\%%"},
        {"xyz", "%y"},               {"aXbXc", "%x%x%"},     {"ÄB", "äb"},         {"mississippi", "%iss%ppi"},
        {"ab", "%a%b%c%"},           {"خیابان ولیعصر", "%ولی%"}, {"under_score", "%r_s%"}, {"a", "_%_"},
    };
    for (const auto& [value, pattern] : cases) {
        db::Statement st(*conn, "SELECT ? LIKE ?");
        // Bound as parameters, so the percent signs, backslashes and Persian text need no SQL
        // quoting.
        st.bindAll(std::string(value), std::string(pattern));
        ASSERT_TRUE(st.step());
        EXPECT_EQ(sqlLike(value, pattern), st.i64(0) == 1) << value << " LIKE " << pattern;
    }
}

}  // namespace
}  // namespace dravo::matching
