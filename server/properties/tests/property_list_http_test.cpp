// The property list routes over HTTP: paging arithmetic, filters, record shape, markers and search.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "crypto/crypto.h"
#include "db/database.h"
#include "properties/property_list.h"
#include "tests/test_server.h"

namespace dravo {
namespace {

using testing::TestServer;

// Each test gets a fresh fixture object, so it starts its own server with its own database files
// and an admin token, and rows from one test can't reach the next. Rows are written straight into
// the SQLite file and read back over HTTP, which means the running server has to notice writes it
// did not make itself.
class PropertyListHttp : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so no test runs against a server that
    // failed to start or with an empty token.
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.lastError();
        token = server.loginAdmin();
        ASSERT_FALSE(token.empty());
    }
    // Returns void because ASSERT macros need it. A failure ends this helper but not the calling
    // test, which goes on with the rows it has.
    void sql(const std::string& statement) {
        std::string err;
        ASSERT_TRUE(testing::execSql(server.file("database.db"), statement, &err)) << err << "\n" << statement;
    }
    // `n` properties of type 1 on a diagonal, inserted in reverse coordinate order.
    void addGrid(int n) {
        // Row i lies at lat 36 - i * 0.001, so the highest number has the smallest coordinates:
        // with n = 120, "grid 120" is at 35.880 and "grid 1" at 35.999. Sorting by coordinates
        // therefore gives the exact reverse of insertion order, which lets a test tell the two
        // orders apart. The seed row is made before the limit is checked, so n below 1 still
        // inserts one row.
        std::string s = "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
                        ") INSERT INTO melk (Type, metraj, address, price, lat, lng, phone) SELECT '1', '100', "
                        "'grid ' || i, 1000 * i, 36 - i * 0.001, 51 - i * 0.001, '0912' FROM k";
        sql(s);
    }
    // The status check is an EXPECT, since this helper returns a value. After a wrong status the
    // test carries on with whatever the body parses to, and the path and body appear in the
    // failure message.
    nlohmann::json get(const std::string& path, int expect = 200) {
        auto r = server.get(path, token);
        EXPECT_EQ(r.status, expect) << path << " " << r.body;
        return r.json();
    }
    TestServer server;
    std::string token;
};

// Bad paging input is corrected instead of refused, and the answer reports the page and page size
// really used.
TEST_F(PropertyListHttp, PageArithmetic) {
    addGrid(120);
    struct Case {
        std::string query;
        size_t rows;
        int page, pageSize, totalPages;
    };
    // With 120 rows the default size of 50 gives 3 pages, the last holding 120 - 100 = 20 rows. A
    // size of 500 is cut to 100, which leaves 2 pages, and a size of 7 needs 18 because 17 * 7 =
    // 119 leaves one row over. Zero, negative and non-numeric pages become 1, while a page past
    // the end keeps its number and has no rows.
    const Case cases[] = {
        {"page=1", 50, 1, 50, 3},
        {"page=1&page_size=500", 100, 1, 100, 2},
        {"page=0&page_size=100", 100, 1, 100, 2},
        {"page=-3", 50, 1, 50, 3},
        {"page=2&page_size=abc", 50, 2, 50, 3},
        {"page=3", 20, 3, 50, 3},
        {"page=9", 0, 9, 50, 3},
        {"page=abc&page_size=7", 7, 1, 7, 18},
    };
    for (const auto& c : cases) {
        auto body = get("/get_all?" + c.query);
        // The presence of the page parameter, even as "abc", selects the object with totals.
        // Without it the route answers a bare array.
        ASSERT_TRUE(body.is_object()) << c.query;
        EXPECT_EQ(body["total"], 120) << c.query;
        EXPECT_EQ(body["page"], c.page) << c.query;
        EXPECT_EQ(body["page_size"], c.pageSize) << c.query;
        EXPECT_EQ(body["total_pages"], c.totalPages) << c.query;
        // A page without rows carries null in data, not an empty array, so its size can't be
        // compared in the same way.
        if (c.rows == 0) EXPECT_TRUE(body["data"].is_null()) << c.query;
        else EXPECT_EQ(body["data"].size(), c.rows) << c.query;
    }
    // Paged lists run by coordinates; the plain list keeps storage order.
    auto page2 = get("/get_all?page=2&page_size=10");
    // In ascending coordinates the first page of ten runs from grid 120 to grid 111, so the second
    // runs from grid 110 to grid 101.
    EXPECT_EQ(page2["data"][0]["Address"], "grid 110");
    EXPECT_EQ(page2["data"][9]["Address"], "grid 101");
    auto plain = get("/get_all");
    ASSERT_TRUE(plain.is_array());
    ASSERT_EQ(plain.size(), 120u);
    EXPECT_EQ(plain[0]["Address"], "grid 1");
}

// Clients get JSON null for a list without rows on all these routes.
TEST_F(PropertyListHttp, EmptyListsAreNull) {
    EXPECT_TRUE(get("/get_all").is_null());
    // The whole object is compared, so an extra member would fail too. With no rows total_pages is
    // still 1, not 0.
    EXPECT_EQ(get("/get_all?page=1"),
              nlohmann::json::parse(R"({"data":null,"total":0,"page":1,"page_size":50,"total_pages":1})"));
    EXPECT_TRUE(get("/api/markers").is_null());
    EXPECT_TRUE(get("/properties/search?q=x").is_null());
}

TEST_F(PropertyListHttp, RecordShape) {
    // The ids 4 and 5 are what customer_id and sold_to_customer_id of the first property refer to;
    // the names come back joined as first name, space, last name.
    sql("INSERT INTO customers (id, first_name, last_name, phone1_new) VALUES (4, 'علی', 'رضایی', '1'), "
        "(5, 'مینا', 'کاظمی', '2')");
    // The price is above 4294967296, the range of 32 bits, and must come out as plain digits with
    // no exponent or decimal point.
    sql("INSERT INTO melk (Type, metraj, dimension, address, price, lat, lng, phone, \"desc\", water, gas, electricity, "
        "agent_id, status, customer_id, sold_to_customer_id, prepaid_price, monthly_rent, deal_type, publish_web, "
        "share_cloud, divar_post_id) VALUES ('3', '120', '10x12', 'ونک', 5000000000, 35.75, 51.41, '0912', 'نوساز', 1, "
        "0, 1, 2, 'sold', 4, 5, 0, 0, 'sale', 1, 0, 'AbC123')");
    // Nearly all columns are left out here, to show what a record holds when they are not given:
    // empty texts, zeros, status "available", deal type "sale" and ShareCloud 1.
    sql("INSERT INTO melk (Type, lat, lng, price) VALUES ('2', 35.5, 51.5, 1234.5)");
    // The raw body is kept because nlohmann::json sorts object members by name, so a parsed copy
    // could not show the order or the number format.
    auto r = server.get("/get_all?page=1", token);
    ASSERT_EQ(r.status, 200);
    // Member order and number format as the clients read them.
    EXPECT_NE(r.body.find(R"({"Type":2,"Metraj":"","Dimension":"","Address":"","Price":1234.5,"Lat":35.5,"Lng":51.5,)"
                          R"("Phone":"","Desc":"","Water":0,"Gas":0,"Electricity":0,"AgentID":0,"Status":"available",)"
                          R"("CustomerID":0,"SoldToCustomerID":0,"PrepaidPrice":0,"MonthlyRent":0,"DealType":"sale",)"
                          R"("PublishWeb":0,"ShareCloud":1})"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find(R"("Type":3,"Metraj":"120","Dimension":"10x12","Address":"ونک","Price":5000000000,)"
                          R"("Lat":35.75,"Lng":51.41,"Phone":"0912","Desc":"نوساز","Water":1,"Gas":0,"Electricity":1,)"
                          R"("AgentID":2,"Status":"sold","CustomerID":4,"SoldToCustomerID":5,"PrepaidPrice":0,)"
                          R"("MonthlyRent":0,"DealType":"sale","PublishWeb":1,"ShareCloud":0,"DivarPostID":"AbC123",)"
                          R"("CustomerName":"علی رضایی","SoldToName":"مینا کاظمی"})"),
              std::string::npos)
        << r.body;
}

// Each filter is checked by the exact rows it leaves, in order, so both a lost row and a surplus
// one show up.
TEST_F(PropertyListHttp, Filters) {
    // The latitudes 1 to 5 serve as row numbers in the expectations below. The first row stores
    // explicit NULLs for status and deal type, and the last has an area that is not a number.
    sql("INSERT INTO melk (Type, metraj, address, \"desc\", price, lat, lng, phone, status, deal_type) VALUES "
        "('1', '80', 'کوچه O''Brien', '', 100, 1, 1, '09121110000', NULL, NULL),"
        "('1', '120', 'خیابان اصلی', '50% تخفیف', 200, 2, 2, '09122220000', 'available', 'sale'),"
        "('2', '200.5', 'بلوار', '', 300, 3, 3, '09123330000', 'sold', 'rental'),"
        "('2', '95', 'میدان', 'حیاط_دار', 400, 4, 4, '02144440000', 'rented', 'rental'),"
        "('3', 'نامعلوم', 'جاده', '', 500, 5, 5, '', 'archived', 'sale')");
    // Gives the latitudes in answer order and checks that total agrees with the rows returned.
    // That holds because five rows fit on one default page; with more than 50 matches the two
    // would differ.
    auto lats = [&](const std::string& query) {
        std::vector<double> out;
        auto body = get("/get_all?page=1&" + query);
        // Data is null when nothing matches, and the result then stays empty.
        if (body["data"].is_array())
            for (const auto& p : body["data"]) out.push_back(p["Lat"].get<double>());
        EXPECT_EQ(body["total"].get<size_t>(), out.size()) << query;
        return out;
    };
    using V = std::vector<double>;
    EXPECT_EQ(lats("status_mode=active"), (V{1, 2}));  // NULL status counts as available
    // The archived mode takes in sold and rented rows as well as those with status "archived".
    EXPECT_EQ(lats("status_mode=archived"), (V{3, 4, 5}));
    // An unknown mode adds no condition.
    EXPECT_EQ(lats("status_mode=everything"), (V{1, 2, 3, 4, 5}));
    EXPECT_EQ(lats("q=O'Brien"), (V{1}));
    EXPECT_EQ(lats("q=50%25"), (V{2}));          // "50%": the text is bound, its percent sign is a wildcard
    EXPECT_EQ(lats("q=%25"), (V{1, 2, 3, 4, 5})); // a lone "%" matches everything, and breaks nothing
    // The query decodes to a quote followed by a DROP TABLE statement. It matches nothing as text,
    // and the checks after it find their rows, so the table is still there.
    EXPECT_EQ(lats("q=%27%3B%20DROP%20TABLE%20melk%3B--"), V{});
    EXPECT_EQ(lats("q=200.5"), (V{3}));          // area text
    EXPECT_EQ(lats("q=0214"), (V{4}));           // phone
    EXPECT_EQ(lats("property_type=2"), (V{3, 4}));
    EXPECT_EQ(lats("deal_type=sale"), (V{1, 2, 5}));  // NULL deal type counts as sale
    EXPECT_EQ(lats("deal_type=rental"), (V{3, 4}));
    // Both price bounds are inclusive: the rows at exactly 200 and 400 stay in.
    EXPECT_EQ(lats("min_price=200&max_price=400"), (V{2, 3, 4}));
    EXPECT_EQ(lats("min_price=abc"), (V{1, 2, 3, 4, 5}));  // not a number: no condition
    // Areas are stored as text but compared as numbers. As text "120" sorts before "95", and row 2
    // would be lost. The area that is not a number falls outside the range.
    EXPECT_EQ(lats("min_metraj=95&max_metraj=150"), (V{2, 4}));
    EXPECT_EQ(lats("min_metraj=200"), (V{3}));
    EXPECT_EQ(lats("phone=0912"), (V{1, 2, 3}));
    EXPECT_EQ(lats("q=&phone=&deal_type="), (V{1, 2, 3, 4, 5}));  // empty values add nothing
    // Conditions are joined with AND: type, mode and deal type leave rows 3 and 4, and the search
    // text then leaves row 4.
    EXPECT_EQ(lats("property_type=2&status_mode=archived&deal_type=rental&q=میدان"), (V{4}));
    // The route's own type.
    auto typed = get("/get_data/2");
    ASSERT_TRUE(typed.is_array());
    EXPECT_EQ(typed.size(), 2u);
    // The type in the path combines with the query filters: of the two rows of type 1, just the
    // first has the searched name.
    auto typedPaged = get("/get_data/1?page=1&status_mode=active&q=O'Brien");
    EXPECT_EQ(typedPaged["total"], 1);
    EXPECT_TRUE(get("/get_data/9").is_null());
}

// Texts reach the office in several spellings (Arabic keyboard letters, with or without non-joiners,
// Persian or Arabic-Indic digits); a search finds every spelling of what it is given.
TEST_F(PropertyListHttp, SearchesFoldPersianSpellings) {
    // The rows mix the spellings on the stored side: a non-joiner in the first, Arabic letters and
    // Persian digits in the second, an Arabic yeh together with a non-joiner in the third. The
    // queries below mix them on the other side, so both the stored text and the query have to be
    // folded.
    sql("INSERT INTO melk (Type, metraj, address, \"desc\", price, lat, lng, phone) VALUES "
        "('1', '80', 'کوچه فایل‌ها', '', 100, 1, 1, '09121110000'),"
        "('1', '120', 'خيابان ولي', 'نزديك مترو', 200, 2, 2, '۰۲۱۴۴۴۴'),"
        "('2', '200.5', 'بلوار', 'حياط‌دار', 300, 3, 3, '')");
    struct Case {
        std::string query;
        std::vector<double> lats;
    };
    // One query may need several folds at once: the one expecting row 3 by its description is
    // typed with a Persian yeh and no non-joiner, while the stored text has an Arabic yeh and a
    // non-joiner.
    const Case cases[] = {
        {"q=فایل" "ها", {1}},  // typed without the non-joiner (two literals: not a misspelling for the text scan)
        {"q=فایل‌ها", {1}},                      // as stored
        {"q=ولی", {2}},                          // stored with Arabic yeh
        {"q=نزدیک%20مترو", {2}},                 // Arabic kaf and yeh in the description
        {"q=%20%20نزدیک%20%20%20مترو%20", {2}},  // white space collapsed and trimmed
        {"q=حیاطدار", {3}},
        {"q=۲۰۰", {3}},                          // area typed in Persian digits
        {"q=0214", {2}},                         // phone stored in Persian digits
        {"phone=۰۹۱۲", {1}},
        {"phone=٠٩١٢", {1}},                     // Arabic-Indic digits
        {"phone=0214", {2}},
        {"q=%E2%80%8C", {1, 2, 3}},              // a lone non-joiner folds to nothing: no condition
    };
    for (const auto& c : cases) {
        std::vector<double> out;
        auto body = get("/get_all?page=1&" + c.query);
        if (body["data"].is_array())
            for (const auto& p : body["data"]) out.push_back(p["Lat"].get<double>());
        EXPECT_EQ(out, c.lats) << c.query;
        // The total is checked beside the rows, so counting and listing must fold in the same way.
        EXPECT_EQ(body["total"].get<size_t>(), c.lats.size()) << c.query;
    }
    // The search route has to fold too. The size is asserted first, because the next check indexes
    // the result.
    auto found = get("/properties/search?q=فایل" "ها");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["Lat"], 1);
    ASSERT_EQ(get("/properties/search?q=نزدیک").size(), 1u);
}

TEST_F(PropertyListHttp, Markers) {
    // The four markers differ in both coordinates, and one has a NULL status, which comes out as
    // an empty text.
    sql("INSERT INTO melk (Type, lat, lng, status) VALUES ('1', 35.70, 51.40, 'available'), "
        "('2', 35.80, 51.50, NULL), ('3', 35.90, 51.60, 'sold'), ('1', 36.50, 51.45, 'rented')");
    auto all = server.get("/api/markers", token);
    ASSERT_EQ(all.status, 200);
    // Calling rfind with position 0 tests for a prefix. The raw text is used to fix member order
    // and number format: 35.70 is written as 35.7.
    EXPECT_EQ(all.body.rfind(R"([{"lat":35.7,"lng":51.4,"type":1,"status":"available"},)", 0), 0u) << all.body;
    EXPECT_EQ(all.json().size(), 4u);
    // The box leaves out the first marker on both axes. The last one sits exactly on the lower
    // longitude bound, 51.45, and is left out by its latitude of 36.5.
    auto box = get("/api/markers?min_lat=35.750000&max_lat=35.950000&min_lng=51.450000&max_lng=51.650000");
    EXPECT_EQ(box, nlohmann::json::parse(R"([{"lat":35.8,"lng":51.5,"type":2,"status":""},
                                              {"lat":35.9,"lng":51.6,"type":3,"status":"sold"}])"));
    // Each bound stands on its own.
    EXPECT_EQ(get("/api/markers?min_lat=35.85").size(), 2u);
    // The bound is inclusive: the markers at 51.40 and 51.45 both count.
    EXPECT_EQ(get("/api/markers?max_lng=51.45").size(), 2u);
    // A bound that is not a number is ignored, so all four markers come back.
    EXPECT_EQ(get("/api/markers?min_lat=nonsense").size(), 4u);
    EXPECT_TRUE(get("/api/markers?min_lat=40").is_null());
}

TEST_F(PropertyListHttp, Search) {
    // Sixty rows are more than the highest limit of 50, so both the default of 20 and the cap
    // become visible in the sizes.
    addGrid(60);
    sql("INSERT INTO melk (Type, address, lat, lng) VALUES ('1', 'ویژه', 10, 10)");
    EXPECT_EQ(get("/properties/search").size(), 20u);
    // Zero is treated like a missing limit, not as a request for no rows.
    EXPECT_EQ(get("/properties/search?limit=0").size(), 20u);
    EXPECT_EQ(get("/properties/search?limit=500").size(), 50u);
    EXPECT_EQ(get("/properties/search?limit=3").size(), 3u);
    // The row added above has smaller coordinates than the grid, but its address does not match,
    // so the list starts at grid 60.
    auto first = get("/properties/search?q=grid&limit=2");
    EXPECT_EQ(first[0]["Address"], "grid 60");  // by coordinates
    EXPECT_EQ(first[1]["Address"], "grid 59");
    auto special = get("/properties/search?q=ویژه");
    ASSERT_EQ(special.size(), 1u);
    EXPECT_EQ(special[0]["Lat"], 10);
}

// A missing token gives 401, and a valid token without the needed permission gives 403.
TEST_F(PropertyListHttp, Permissions) {
    // The password column holds the SHA-256 hex of the password, so the row must be made that way
    // for the login below to work.
    sql("INSERT INTO agents (id, username, first_name, last_name, role, is_active, password) VALUES (9, 'sec', 'س', "
        "'ک', 'secretary', 1, '" + sha256Hex("pw") + "')");
    sql("INSERT OR REPLACE INTO agent_permissions (agent_id, permissions) VALUES (9, '[\"tab:map\"]')");
    std::string limited = server.login("sec", "pw");
    ASSERT_FALSE(limited.empty());
    for (const char* path : {"/get_all", "/get_data/1", "/api/markers", "/properties/search"}) {
        auto r = server.get(path, limited);
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(r.json()["error"], "شما دسترسی به این عملیات را ندارید");
        EXPECT_EQ(server.get(path).status, 401) << path;
    }
    // The same token is used after the change, so a new permission has to take effect without
    // another login.
    sql("UPDATE agent_permissions SET permissions = '[\"property:read\"]' WHERE agent_id = 9");
    EXPECT_EQ(server.get("/get_all?page=1", limited).status, 200);
}

TEST_F(PropertyListHttp, ArchiveDatabaseIsListedToo) {
    std::string err;
    // The row goes into archive.db alone. The X-Database header must therefore switch the file, or
    // the total would not be 1.
    ASSERT_TRUE(testing::execSql(server.file("archive.db"),
                                 "INSERT INTO melk (Type, address, lat, lng, status) VALUES ('1', 'بایگانی', 1, 1, 'sold')",
                                 &err))
        << err;
    auto r = server.get("/get_all?page=1", token, {{"X-Database", "archive"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["total"], 1);
    EXPECT_EQ(r.json()["data"][0]["Address"], "بایگانی");
}

// Pages come from memory once the list has been read; whatever another program writes in between is in
// the very next page, never an older one.
TEST_F(PropertyListHttp, PagesFollowEveryWrite) {
    addGrid(60);
    // The address stays the same for all reads, so an answer kept from an earlier read would be
    // noticed.
    const std::string page = "/get_all?page=1&page_size=5&q=grid";
    // These reads, spread over at least 200 ms, give the server time to take the list into memory
    // before the first write.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(get(page)["total"], 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Each step builds on the one before. Raising lat to 99 moves the new row to the end, so grid
    // 60 leads again. The DELETE pattern matches grid 6 and grid 60, which takes 61 to 59, and
    // renaming grid 59 drops it from the search, leaving 58.
    const struct {
        const char* write;
        int total;
        const char* firstAddress;
    } steps[] = {
        {"INSERT INTO melk (Type, address, lat, lng) VALUES ('1', 'grid new', 1, 1)", 61, "grid new"},
        {"UPDATE melk SET address = 'grid renamed' WHERE address = 'grid new'", 61, "grid renamed"},
        {"UPDATE melk SET lat = 99 WHERE address = 'grid renamed'", 61, "grid 60"},
        {"DELETE FROM melk WHERE address LIKE 'grid 6%'", 59, "grid 59"},
        {"UPDATE melk SET address = 'other' WHERE address = 'grid 59'", 58, "grid 58"},
    };
    for (const auto& step : steps) {
        sql(step.write);
        // The first read follows the write at once, with no time allowed for a refresh.
        auto body = get(page);
        EXPECT_EQ(body["total"], step.total) << step.write;
        EXPECT_EQ(body["data"][0]["Address"], step.firstAddress) << step.write;
        // The second read, after a pause, catches an older list that comes back later.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        body = get(page);
        EXPECT_EQ(body["total"], step.total) << step.write << " (again)";
        EXPECT_EQ(body["data"][0]["Address"], step.firstAddress) << step.write << " (again)";
    }
}

// A file whose melk table lacks divar_post_id (an archive the migration could not finish) still lists.
TEST(PropertyList, WithoutTheDivarColumn) {
    testing::TempDir dir;
    std::string err;
    // The file is opened directly and no migration is called, so the table keeps the columns it is
    // given below.
    auto db = db::Database::open(dir.file("old.db"), db::Kind::Office, err);
    ASSERT_TRUE(db) << err;
    {
        auto conn = db->acquire();
        // The table has the other columns of a property but not divar_post_id. The customers table
        // is made as well, though it stays empty.
        ASSERT_TRUE(conn->exec("CREATE TABLE melk (Type TEXT NOT NULL, metraj TEXT, dimension TEXT, address TEXT, "
                               "price REAL, lat REAL, lng REAL, phone TEXT, desc TEXT, water INTEGER, gas INTEGER, "
                               "electricity INTEGER, agent_id INTEGER, status TEXT, customer_id INTEGER, "
                               "sold_to_customer_id INTEGER, prepaid_price REAL, monthly_rent REAL, deal_type TEXT, "
                               "publish_web INTEGER, share_cloud INTEGER); CREATE TABLE customers (id INTEGER PRIMARY "
                               "KEY, first_name TEXT, last_name TEXT); INSERT INTO melk (Type, lat, lng) VALUES ('4', "
                               "1, 2)")
                        .ok);
    }
    // Confirms the starting point: if the column existed, the test would prove nothing.
    EXPECT_FALSE(db->hasColumn("melk", "divar_post_id"));
    // The handler is called without a server. The request holds plain pointers to these local
    // objects, so they must outlive the call.
    httplib::Request native;
    native.params.emplace("page", "1");
    httpd::Request req;
    req.native = &native;
    req.db = db.get();
    httpd::Response res;
    properties::getAll(req, res);
    ASSERT_EQ(res.status, 200) << res.body;
    auto body = nlohmann::json::parse(res.body);
    EXPECT_EQ(body["data"][0]["Type"], 4);
    // The member is left out of the record, not given as an empty text.
    EXPECT_FALSE(body["data"][0].contains("DivarPostID"));
}

}  // namespace
}  // namespace dravo
