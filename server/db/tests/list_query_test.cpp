// The list machinery on its own: page parameters, filters, the offset and keyset pagers of the list answers.
#include "db/list_query.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "db/json_record.h"
#include "db/record.h"
#include "db/schema.h"
#include "http/list_answer.h"
#include "tests/test_server.h"

namespace dravo::db {
namespace {

using nlohmann::ordered_json;
using httpd::paginationParams;
using httpd::queryList;
using httpd::queryListKeyset;
using httpd::wantsKeyset;

// A request as the HTTP frame hands it over, with the given query parameters.
struct FakeRequest {
    httplib::Request native;
    httpd::Request req;
    explicit FakeRequest(std::initializer_list<std::pair<const char*, const char*>> params, Database* db = nullptr) {
        for (const auto& [k, v] : params) native.params.emplace(k, v);
        // req points at the native member of this same object, so a FakeRequest must stay in place
        // while its req is used. A copy would still point at the source's parameters.
        req.native = &native;
        // db stays null in tests that only read parameters; the pager tests pass one because the
        // list functions run SQL.
        req.db = db;
    }
};

// Zero, negative, fractional and non-numeric values fall back to the defaults, page 1 and size 50,
// instead of being refused. A size above 100 is cut to 100, so 500 gives 100.
TEST(ListQuery, PageParameters) {
    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> params;
        int64_t page, size;
    };
    const Case cases[] = {
        {{}, 1, 50},
        {{{"page", "3"}, {"page_size", "20"}}, 3, 20},
        {{{"page", "0"}}, 1, 50},
        {{{"page", "-4"}}, 1, 50},
        {{{"page", "x"}, {"page_size", "abc"}}, 1, 50},
        {{{"page_size", "0"}}, 1, 50},
        {{{"page_size", "-1"}}, 1, 50},
        {{{"page_size", "500"}}, 1, 100},
        {{{"page_size", "100"}}, 1, 100},
        {{{"page", "2.5"}}, 1, 50},
    };
    for (const auto& c : cases) {
        FakeRequest f(c.params);
        PageParams p = paginationParams(f.req);
        EXPECT_EQ(p.page, c.page);
        EXPECT_EQ(p.pageSize, c.size);
    }
    // The division rounds up and an empty list still counts as one page: 0 rows give 1, 50 rows of
    // 50 give 1, and 51 give 2.
    EXPECT_EQ(totalPages(0, 50), 1);
    EXPECT_EQ(totalPages(50, 50), 1);
    EXPECT_EQ(totalPages(51, 50), 2);
    EXPECT_EQ(totalPages(120, 100), 2);
    // Absurd page numbers do not overflow the offset.
    FakeRequest huge({{"page", "9223372036854775807"}, {"page_size", "100"}});
    // Multiplying the largest int64, less one, by 100 does not fit in an int64. The offset must
    // still come out positive, as a negative one would make SQLite start at the first row.
    EXPECT_GT(paginationParams(huge.req).offset(), 0);
}

TEST(ListQuery, FilterComposition) {
    FakeRequest f({{"q", "O'Brien 50%"}, {"status", ""}, {"min", "12.5"}, {"max", "abc"}, {"n", "7"}});
    Filter filter;
    // like() is told 2 because its condition has two placeholders, and it binds the same pattern
    // for each. A skipped filter adds neither SQL nor an argument, which keeps placeholders and
    // arguments lined up.
    filter.like(f.req.query("q"), "(a LIKE ? OR b LIKE ?)", 2)
        .text(f.req.query("status"), "s = ?")     // present but empty: nothing
        .text(f.req.query("absent"), "x = ?")     // absent: nothing
        .number(f.req.query("min"), "p >= ?")
        .number(f.req.query("max"), "p <= ?")     // not a number: nothing
        .integer(f.req.query("n"), "n = ?")
        .add("k != 'draft'");
    // The fixed "WHERE 1=1" lets each condition be appended with " AND ", whichever of them comes
    // first, and keeps the clause valid when nothing is added.
    EXPECT_EQ(filter.sql(), " WHERE 1=1 AND (a LIKE ? OR b LIKE ?) AND p >= ? AND n = ? AND k != 'draft'");
    ASSERT_EQ(filter.args().size(), 4u);
    // The typed percent sign is kept as it is, so the pattern ends in two: one typed, one added
    // around the value. Arguments 0 and 1 are this pattern, which puts min at index 2 and n at
    // index 3.
    EXPECT_EQ(std::get<std::string>(filter.args()[0]), "%O'Brien 50%%");
    EXPECT_EQ(std::get<double>(filter.args()[2]), 12.5);
    EXPECT_EQ(std::get<int64_t>(filter.args()[3]), 7);
}

// A typed search finds the same rows through folded_has() as through the "fold(text) LIKE ?" form it stands
// for, over stored spellings, blanks, NULLs, numbers and letter case; values with LIKE's wildcards keep the
// LIKE form, where they act as wildcards.
TEST(ListQuery, FoldedSearchFindsWhatTheLikeFormFinds) {
    testing::TempDir dir;
    std::string err;
    auto db = Database::open(dir.file("search.db"), Kind::Office, err);
    ASSERT_TRUE(db) << err;
    auto conn = db->acquire();
    // The rows get rowids 1 to 7 in the order written, and the cases below name them by those
    // numbers. The number 120 goes into a TEXT column and is stored as '120', which is why a
    // search for "12" finds row 4 as well as row 1.
    ASSERT_TRUE(conn->exec("CREATE TABLE t (a TEXT, b TEXT); INSERT INTO t VALUES "
                           "('خيابان ولي‌عصر، پلاك ۱۲', NULL), ('Vanak  Square', 'كوچه علي'), (NULL, NULL), "
                           "(120, 'متراژ'), ('50% off', 'a_b'), ('axb', ''), ('', 'تهران')")
                    .ok);
    auto ids = [&](const Filter& f) {
        // The inner query sorts the rows before group_concat joins them, giving lists such as
        // "1,4". With no match group_concat is NULL and reads as empty text, while a failing query
        // returns its error text, which matches no expected list.
        Statement st(*conn, "SELECT group_concat(rowid) FROM (SELECT rowid FROM t" + f.sql() + " ORDER BY rowid)");
        bindArgs(st, f.args());
        return st.step() ? st.text(0) : std::string("error: ") + st.error();
    };
    struct Case {
        const char* typed;
        const char* rows;
        bool likeForm;
    };
    const Case cases[] = {
        {"ولیعصر", "1", false},  {"پلاک 12", "1", false}, {"vanak square", "2", false}, {"SQUARE", "2", false},
        {"علی", "2", false},     {"12", "1,4", false},     {"تهران", "7", false},       {"نیست", "", false},
        {"50%", "5", true},      {"a_b", "5,6", true},     {"x", "6", false},
    };
    for (const auto& c : cases) {
        Filter fast;
        fast.foldedAny(c.typed, {"a", "b"});
        Filter like;
        like.folded(c.typed, "(fold(a) LIKE ? OR fold(b) LIKE ?)", 2);
        EXPECT_EQ(ids(fast), c.rows) << c.typed;
        // Both forms must agree with each other as well as with the listed rows. In "a_b" the
        // underscore stands for one character of any kind, so it finds 'a_b' in row 5 and also
        // 'axb' in row 6, which a plain substring search would miss.
        EXPECT_EQ(ids(fast), ids(like)) << c.typed;
        // No folded_has in the SQL means the LIKE form was chosen. Without this check, a filter
        // that always used LIKE would still pass the row comparisons.
        EXPECT_EQ(fast.sql().find("folded_has") == std::string::npos, c.likeForm) << fast.sql();
    }
    // A value that folds to nothing adds nothing.
    Filter none;
    // The value is a space, a zero-width non-joiner and a space. It is not empty as typed, so the
    // decision to skip it has to be made after folding.
    none.foldedAny(" \u200c ", {"a"});
    EXPECT_EQ(none.sql(), " WHERE 1=1");
}

// Without parameters drafts are hidden, and a given status replaces that rule with an equality
// test. The exact text "true" in show_drafts removes both, so the status "paid" sent with it is
// ignored; "1" does not count as true.
TEST(ListQuery, DraftRule) {
    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> params;
        std::string sql;
        size_t args;
    };
    const Case cases[] = {
        {{}, " WHERE 1=1 AND t.status != 'draft'", 0},
        {{{"status", "paid"}}, " WHERE 1=1 AND t.status = ?", 1},
        {{{"show_drafts", "true"}, {"status", "paid"}}, " WHERE 1=1", 0},
        {{{"show_drafts", "1"}}, " WHERE 1=1 AND t.status != 'draft'", 0},
    };
    for (const auto& c : cases) {
        FakeRequest f(c.params);
        Filter filter;
        filter.draftRule(f.req.query("show_drafts"), f.req.query("status"), "t");
        EXPECT_EQ(filter.sql(), c.sql);
        EXPECT_EQ(filter.args().size(), c.args);
    }
}

class Pager : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        db = Database::open(dir.file("list.db"), Kind::Office, err);
        ASSERT_TRUE(db) << err;
        auto conn = db->acquire();
        ASSERT_TRUE(conn->exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, status TEXT)").ok);
        // Items 3 and 6 are drafts and the other five are paid. The ids run without gaps, so the
        // pages expected below can be worked out by hand.
        for (int i = 1; i <= 7; ++i) {
            Statement st(*conn, "INSERT INTO items (id, name, status) VALUES (?, ?, ?)");
            st.bindAll(i, "item " + std::to_string(i), i % 3 == 0 ? "draft" : "paid");
            ASSERT_TRUE(st.run().ok);
        }
    }
    static bool reader(Statement& row, ordered_json& out, std::string& error) {
        // Refuses one row on purpose, to show that a row the reader cannot turn into JSON costs
        // only itself and not the whole answer.
        if (row.text(1) == "item 5") {
            error = "unreadable";
            return false;
        }
        out["id"] = row.i64(0);
        out["name"] = row.text(1);
        return true;
    }
    nlohmann::json list(std::initializer_list<std::pair<const char*, const char*>> params, const Filter& f,
                        const std::string& countSql = "SELECT COUNT(*) FROM items", int* status = nullptr) {
        FakeRequest r(params, db.get());
        httpd::Response res;
        // The same filter goes into the count and the select, so one argument list serves both and
        // the total describes the same rows as the pages.
        queryList(r.req, res, countSql + f.sql(), "SELECT id, name FROM items" + f.sql() + " ORDER BY id", f.args(),
                  reader);
        if (status) *status = res.status;
        // Parsing without exceptions turns a body that is not JSON into a discarded value, so a
        // broken answer fails the test's comparison instead of throwing out of the helper.
        return nlohmann::json::parse(res.body, nullptr, false);
    }
    nlohmann::json keyset(std::initializer_list<std::pair<const char*, const char*>> params) {
        FakeRequest r(params, db.get());
        httpd::Response res;
        queryListKeyset(r.req, res, "SELECT id, name FROM items", " WHERE 1=1", {}, "id", reader);
        EXPECT_EQ(res.status, 200) << res.body;
        return nlohmann::json::parse(res.body, nullptr, false);
    }
    // Members are destroyed in reverse order, so dir has to stay above db: the database is closed
    // before its directory goes away.
    testing::TempDir dir;
    std::unique_ptr<Database> db;
};

TEST_F(Pager, PlainListAndEnvelope) {
    Filter none;
    auto plain = list({}, none);
    ASSERT_TRUE(plain.is_array());
    EXPECT_EQ(plain.size(), 6u);  // the unreadable row is skipped, the others are sent
    // Page 2 of size 3 covers ids 4, 5 and 6. Item 5 is refused after SQL has already cut the
    // page, so only two rows are sent and none is pulled forward from page 3. The total still
    // counts 7, which gives 3 pages.
    auto page = list({{"page", "2"}, {"page_size", "3"}}, none);
    EXPECT_EQ(page, nlohmann::json::parse(R"({"data":[{"id":4,"name":"item 4"},{"id":6,"name":"item 6"}],
        "total":7,"page":2,"page_size":3,"total_pages":3})"));
}

TEST_F(Pager, EmptyListsAreNull) {
    Filter nothing;
    // No id is above 100, so nothing matches. Both answer shapes then send null instead of an
    // empty array, and the envelope still reports one page.
    nothing.add("id > ?", {int64_t{100}});
    EXPECT_TRUE(list({}, nothing).is_null());
    EXPECT_EQ(list({{"page", "1"}}, nothing),
              nlohmann::json::parse(R"({"data":null,"total":0,"page":1,"page_size":50,"total_pages":1})"));
}

TEST_F(Pager, FailingCountStillSendsRows) {
    Filter none;
    // The count names a missing table and fails, while the select is sound. The answer falls back
    // to total 0 and one page but still carries the six readable rows.
    auto page = list({{"page", "1"}}, none, "SELECT COUNT(*) FROM no_such_table");
    EXPECT_EQ(page["total"], 0);
    EXPECT_EQ(page["total_pages"], 1);
    EXPECT_EQ(page["data"].size(), 6u);
}

TEST_F(Pager, FailingSelectAnswers500) {
    FakeRequest r({}, db.get());
    httpd::Response res;
    // The count is valid here, so the 500 comes from the select alone. Unlike a failing count, a
    // failing select leaves no rows to send.
    queryList(r.req, res, "SELECT 1", "SELECT nope FROM items", {}, reader);
    EXPECT_EQ(res.status, 500);
    // The engine's words (naming the column) stay in the log; the answer says it in general terms.
    EXPECT_EQ(nlohmann::json::parse(res.body)["error"], "خطای داخلی سرور؛ جزئیات در گزارش سرور ثبت شد");
    EXPECT_EQ(res.body.find("nope"), std::string::npos);
}

// Follows the list from the newest id down, feeding each answer's last_id back as the next
// after_id: 7 and 6, then 4 and 3, then 2 and 1. A page holds ids strictly below after_id.
TEST_F(Pager, Keyset) {
    // after_id 0 is no condition: the newest rows.
    EXPECT_EQ(keyset({{"after_id", "0"}, {"page_size", "2"}}),
              nlohmann::json::parse(R"({"data":[{"id":7,"name":"item 7"},{"id":6,"name":"item 6"}],
                  "has_more":true,"last_id":6})"));
    // Item 5 comes next below 6 but is refused, and the page still holds two records, 4 and 3.
    // This differs from the offset pager, where a refused row leaves its page short.
    EXPECT_EQ(keyset({{"after_id", "6"}, {"page_size", "2"}}),
              nlohmann::json::parse(R"({"data":[{"id":4,"name":"item 4"},{"id":3,"name":"item 3"}],
                  "has_more":true,"last_id":3})"));
    EXPECT_EQ(keyset({{"after_id", "3"}, {"page_size", "2"}}),
              nlohmann::json::parse(R"({"data":[{"id":2,"name":"item 2"},{"id":1,"name":"item 1"}],
                  "has_more":false,"last_id":1})"));
    // Nothing lies below id 1, so data is null and last_id is 0. Sending that 0 back would start
    // again at the newest rows, so a client has to stop on has_more.
    EXPECT_EQ(keyset({{"after_id", "1"}}), nlohmann::json::parse(R"({"data":null,"has_more":false,"last_id":0})"));
    // Text that is not a number behaves like 0 and gives the newest row, id 7.
    EXPECT_EQ(keyset({{"after_id", "junk"}, {"page_size", "1"}})["last_id"], 7);
    FakeRequest with({{"after_id", "5"}});
    FakeRequest empty({{"after_id", ""}});
    FakeRequest none({});
    // Only a non-empty after_id selects the keyset form; an empty one counts as absent.
    EXPECT_TRUE(wantsKeyset(with.req));
    EXPECT_FALSE(wantsKeyset(empty.req));
    EXPECT_FALSE(wantsKeyset(none.req));
}

TEST(JsonRecord, NumbersNullStringsAndOmittedMembers) {
    // A whole double is written without a fraction, so 1500000.0 becomes 1500000, while 35.75
    // keeps its digits and 1e300 stays in exponent form.
    EXPECT_EQ(record::number(1500000.0).dump(), "1500000");
    EXPECT_EQ(record::number(-3.0).dump(), "-3");
    EXPECT_EQ(record::number(35.75).dump(), "35.75");
    EXPECT_EQ(record::number(1e300).dump(), "1e+300");
    EXPECT_EQ(record::nullString("2024-01-02", true).dump(), R"({"String":"2024-01-02","Valid":true})");
    // When the flag is false the text is dropped, so a leftover value cannot reach the client
    // beside "Valid":false.
    EXPECT_EQ(record::nullString("ignored", false).dump(), R"({"String":"","Valid":false})");
    ordered_json rec;
    rec["id"] = 1;
    record::putIfNotEmpty(rec, "agent_name", "");
    record::putIfNotEmpty(rec, "invoice_number", "INV-1");
    record::putIfNotZero(rec, "items", int64_t{0});
    record::putIfNotZero(rec, "amount", 2.0);
    record::putIfTrue(rec, "has_commission", false);
    record::putIfTrue(rec, "flag", true);
    // The empty name, the zero count and the false flag leave no key at all, not even null. The
    // members that remain keep the order in which they were added.
    EXPECT_EQ(rec.dump(), R"({"id":1,"invoice_number":"INV-1","amount":2,"flag":true})");

    testing::TempDir dir;
    std::string err;
    auto db = Database::open(dir.file("n.db"), Kind::Office, err);
    auto conn = db->acquire();
    Statement st(*conn, "SELECT NULL, '2024-05-06'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(record::nullString(st, 0).dump(), R"({"String":"","Valid":false})");
    EXPECT_EQ(record::nullString(st, 1).dump(), R"({"String":"2024-05-06","Valid":true})");
}

// A seeking page holds the same rows, in the same order, as stepping over the skipped rows with OFFSET,
// on the office's real tables and indexes, with many rows equal in the sort key, also when the page is
// found from the far end of the list. (Lists whose order ends in
// neither an index nor the id are not sought: rows equal in such an order come out in the sorter's order.)
TEST(SeekPage, SameRowsAsOffset) {
    testing::TempDir dir;
    std::string err;
    auto db = Database::open(dir.file("seek.db"), Kind::Office, err);
    ASSERT_TRUE(db) << err;
    migrateMain(*db, true);
    auto conn = db->acquire();
    {
        Transaction tx(*conn);
        // Inserted in a scrambled order so that rowid order is not sort-key order.
        for (int n = 0; n < 300; ++n) {
            // 113 and 300 share no factor, so i takes each value from 0 to 299 exactly once, in
            // the order 0, 113, 226, 39 and so on.
            int i = (n * 113) % 300;
            Statement melk(*conn,
                           "INSERT INTO melk (Type, metraj, lat, lng, price, status, deal_type) VALUES (?, ?, ?, ?, ?, ?, ?)");
            // lat takes five values and lng two, which makes ten position pairs of 30 rows each. A
            // page of seven therefore often begins and ends inside a run of equal keys, where only
            // the rowid settles the order.
            melk.bindAll(std::to_string(1 + i % 3), std::to_string(50 + i % 7 * 10), 35.0 + (i % 5) * 0.01,
                         51.0 + (i % 2) * 0.01, double(i % 4) * 1e9, i % 6 == 0 ? "sold" : "available",
                         i % 5 == 0 ? "rental" : "sale");
            ASSERT_TRUE(melk.run().ok) << melk.error();
            Statement t(*conn,
                        "INSERT INTO transactions (type, amount, transaction_date, status) VALUES (?, ?, ?, ?)");
            // Four dates over 300 rows give long ties here too; the transaction orders below
            // settle them with t.id DESC.
            t.bindAll(i % 2 ? "income" : "expense", double(i), "1403-01-0" + std::to_string(1 + i % 4),
                      i % 7 == 0 ? "draft" : "confirmed");
            ASSERT_TRUE(t.run().ok) << t.error();
            Statement inv(*conn, "INSERT INTO invoices (invoice_number, status, created_at) VALUES (?, ?, ?)");
            inv.bindAll("F-" + std::to_string(i), i % 3 ? "paid" : "draft", "2024-01-0" + std::to_string(1 + i % 3));
            ASSERT_TRUE(inv.run().ok) << inv.error();
            Statement c(*conn, "INSERT INTO customers (first_name, last_name, phone1_new, agent_id) VALUES (?, ?, ?, ?)");
            c.bindAll("n", "c" + std::to_string(i), "0912" + std::to_string(1000000 + i), int64_t{i % 3});
            ASSERT_TRUE(c.run().ok) << c.error();
        }
        ASSERT_TRUE(tx.commit().ok);
    }
    struct Case {
        const char *from, *alias, *order;
        Filter filter;
    };
    const std::string melkOrder = " ORDER BY melk.lat, melk.lng";
    std::vector<Case> cases = {
        {"melk", "melk", " ORDER BY melk.lat, melk.lng", Filter()},
        {"melk", "melk", " ORDER BY melk.lat, melk.lng", Filter().add("melk.Type = ?", {std::string("2")})},
        {"melk", "melk", " ORDER BY melk.lat, melk.lng",
         Filter().add("COALESCE(melk.status,'available') = 'available'").add("COALESCE(melk.deal_type,'sale') = ?",
                                                                            {std::string("sale")})},
        {"melk", "melk", " ORDER BY melk.lat, melk.lng",
         Filter().add("melk.price >= ?", {1e9}).add("CAST(melk.metraj AS REAL) <= ?", {int64_t{80}})},
        {"transactions t", "t", " ORDER BY t.transaction_date DESC, t.id DESC", Filter().draftRule("", "", "t")},
        {"transactions t", "t", " ORDER BY t.transaction_date DESC, t.id DESC",
         Filter().add("t.type = ?", {std::string("income")})},
        {"customers", "customers", " order by id desc", Filter().add("agent_id = ?", {int64_t{1}})},
        {"transactions t", "t", " ORDER BY COALESCE(t.transaction_date, '') DESC, t.id DESC", Filter()},
        // The property list's filters as the routes write them, with the price range and the type.
        {"melk", "melk", " ORDER BY melk.lat, melk.lng",
         Filter()
             .add("COALESCE(melk.deal_type,'sale') = ?", {std::string("sale")})
             .add("melk.price >= ?", {1e9})
             .add("melk.price <= ?", {3e9})
             .add("COALESCE(melk.status,'available') = 'available'")},
        {"melk", "melk", " ORDER BY melk.lat, melk.lng",
         Filter()
             .add("melk.Type = ?", {std::string("1")})
             .add("COALESCE(melk.status,'available') != 'available'")},
        {"melk", "melk", " ORDER BY melk.lat, melk.lng",
         Filter()
             .add("COALESCE(melk.status,'available') = 'available'")
             .add("CAST(melk.metraj AS REAL) >= ?", {int64_t{60}})
             .add("CAST(melk.metraj AS REAL) <= ?", {int64_t{90}})},
    };
    auto ids = [&](const std::string& sql, const SqlArgs& args) {
        std::vector<int64_t> out;
        Statement st(*conn, sql);
        EXPECT_TRUE(st.ok()) << st.error() << "\n" << sql;
        bindArgs(st, args);
        while (st.step()) out.push_back(st.i64(0));
        EXPECT_TRUE(st.ok()) << st.error();
        return out;
    };
    for (const auto& c : cases) {
        // A joined table in the head, as those routes have (the customers list names its columns bare).
        std::string head = std::string("SELECT ") + c.alias + ".rowid FROM " + c.from;
        // The LEFT JOIN keeps each row of the main table. Customers are left out because their
        // filter and order name id without a table, which would be ambiguous once agents, with its
        // own id, is joined.
        if (std::string_view(c.from) != "customers") head += std::string(" LEFT JOIN agents a ON a.id = ") + c.alias + ".rowid";
        SeekPage seek{head, c.from, c.alias, c.filter.sql(), c.order};
        int64_t total = 0;
        {
            // The total is counted with the same filter, because seekWindow() needs it to tell
            // which end of the list a page is nearer to.
            Statement count(*conn, std::string("SELECT COUNT(*) FROM ") + c.from + c.filter.sql());
            bindArgs(count, c.filter.args());
            ASSERT_TRUE(count.step()) << count.error();
            total = count.i64(0);
        }
        size_t seen = 0;
        int fromEnd = 0;
        // 45 pages of 7 reach past 300 rows. An unfiltered list has a short page 43 with 6 rows,
        // then two empty pages, so the list's end and what lies beyond it are compared as well.
        for (int64_t page = 1; page <= 45; ++page) {
            SqlArgs args = c.filter.args();
            // Limit and offset go after the filter's arguments because their placeholders come
            // last in the SQL. The sought statement takes the same list in the same order, so the
            // two can be swapped freely.
            args.emplace_back(int64_t{7});
            args.emplace_back((page - 1) * 7);
            auto offset = ids(head + c.filter.sql() + c.order + " LIMIT ? OFFSET ?", args);
            // The plain OFFSET query is the reference. The sought one must return the same rowids
            // in the same order, not just the same set, because an order that differed within ties
            // would repeat or lose rows between pages.
            auto seeking = ids(seekPageSql(seek), args);
            EXPECT_EQ(seeking, offset) << c.from << c.filter.sql() << c.order << " page " << page;
            // The same page as the lists read it: pages past the middle from the far end.
            SeekWindow w = seekWindow({page, 7}, total);
            fromEnd += w.fromEnd ? 1 : 0;
            SqlArgs windowArgs = c.filter.args();
            windowArgs.emplace_back(w.limit);
            windowArgs.emplace_back(w.offset);
            // Rows found from the far end must still come out in the list's own order, so they are
            // compared with the OFFSET result without any reordering here.
            EXPECT_EQ(ids(seekPageSql(seek, w.fromEnd), windowArgs), offset)
                << c.from << c.filter.sql() << c.order << " page " << page << (w.fromEnd ? " from the end" : "");
            // And picked here from every row's keys, as the lists do where SQLite would sort.
            std::vector<int64_t> picked;
            std::string pickError;
            // The third way to the same page takes the filter's arguments alone, since page and
            // size are passed separately and no LIMIT is bound.
            EXPECT_TRUE(pickSeekPage(*conn, seek, c.filter.args(), {page, 7}, picked, pickError)) << pickError;
            EXPECT_EQ(picked, offset) << c.from << c.filter.sql() << c.order << " page " << page << " picked";
            seen += offset.size();
        }
        // Guards against an empty success: a filter that matched nothing would make the
        // comparisons above hold trivially.
        EXPECT_GT(seen, 20u) << c.from << c.filter.sql();
        // Makes sure at least one page was really read from the far end; otherwise that path could
        // go unused and the test would still pass.
        EXPECT_GT(fromEnd, 0) << c.from << c.filter.sql();
    }
}

// Picking a page compares the keys as SQLite does: NULL first, integers and reals by value, texts by their
// bytes, blobs last, each term in its own direction and the rowid last in the direction of the last term.
TEST(SeekPage, PickedPagesCompareLikeSqlite) {
    testing::TempDir dir;
    std::string err;
    auto db = Database::open(dir.file("pick.db"), Kind::Office, err);
    ASSERT_TRUE(db) << err;
    auto conn = db->acquire();
    ASSERT_TRUE(conn->exec("CREATE TABLE mix (a, b)").ok);
    // 9007199254740993 and 9007199254740992.0 differ by one, but the first rounds to the second as
    // a double, so comparing as doubles would call them equal. The two largest integers in b test
    // the same thing. The rows (1, 2), (1.0, 2) and (1, 2) are true ties that only the rowid
    // separates.
    ASSERT_TRUE(conn->exec("INSERT INTO mix (a, b) VALUES (NULL, 1), (2, 'b'), (1.5, NULL), (1, 2), (1.0, 2), ('x', 1), "
                           "('abc', 1), (X'00', 1), ('ab', 'a'), (1, 'a'), (NULL, NULL), (-3, 9223372036854775807), "
                           "(2, 9223372036854775806), (9007199254740993, 1), (9007199254740992.0, 1), ('b', 1), (1, 2)")
                    .ok);
    for (const char* order : {" ORDER BY mix.a, mix.b DESC", " ORDER BY mix.b DESC, mix.a", " ORDER BY mix.a DESC"}) {
        // The direction of the last term decides how ties on the rowid run: "mix.b DESC, mix.a"
        // ends ascending, so its rowid ascends although the first term descends.
        bool desc = std::string_view(order).ends_with("DESC");
        SeekPage seek{"SELECT mix.rowid FROM mix", "mix", "mix", " WHERE 1=1", order};
        // 17 rows in pages of 3 leave two rows on page 6 and none on page 7, so a short page and
        // an empty one are compared too.
        for (int64_t page = 1; page <= 7; ++page) {
            std::vector<int64_t> expected;
            // The rowid is written out as the final term because SQL promises no order among rows
            // with equal keys; without it the expected pages would rest on chance.
            Statement st(*conn, std::string("SELECT rowid FROM mix") + order + ", rowid" + (desc ? " DESC" : "") +
                                    " LIMIT 3 OFFSET ?");
            st.bind(1, (page - 1) * 3);
            while (st.step()) expected.push_back(st.i64(0));
            std::vector<int64_t> picked;
            ASSERT_TRUE(pickSeekPage(*conn, seek, {}, {page, 3}, picked, err)) << err;
            EXPECT_EQ(picked, expected) << order << " page " << page;
        }
    }
    // A collation is left to SQLite.
    std::vector<int64_t> picked;
    SeekPage collated{"SELECT mix.rowid FROM mix", "mix", "mix", "", " ORDER BY mix.a COLLATE NOCASE"};
    EXPECT_FALSE(pickSeekPage(*conn, collated, {}, {2, 3}, picked, err));
}


// What the library writes for a text, the bytes every other answer is held to.
std::string dumped(const std::string& text) {
    return ordered_json(text).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

TEST(JsonText, StringsComeOutAsTheLibraryWritesThem) {
    // The text with a NUL inside is given its length, 6, because a plain literal would end at the
    // NUL. "a\xFF" and "b" are separate literals because a hex escape takes in every hex digit
    // that follows, and b is one.
    const std::string cases[] = {
        "", "plain", "خیابان ولی‌عصر، پلاک ۱۲", "كوچه علي", "é", "\xF0\x9F\x8F\xA0 house", "\xEF\xBF\xBF",
        "\xF4\x8F\xBF\xBF",                                  // the last code point
        "say \"hi\"", "C:\\path", "tab\there", "line\nbreak\r", "\b\f", std::string("nul\0in", 6), "\x01\x1f",
        "\x7f", "\xE2\x80\xA8",                               // passed through as they are
        "\xC3", "\xD9", "ab\xE2\x82", "\xF0\x9F\x98",         // cut short at the end
        "\x80", "a\xFF" "b", "\xC0\xAF", "\xC1\xBF",          // a lone continuation byte, never-valid and overlong leads
        "\xE0\x80\xAF", "\xF0\x80\x80\xAF",                   // overlong
        "\xED\xA0\x80", "\xED\xBF\xBF",                       // surrogates
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",               // past U+10FFFF
        "\xD9\x88\x41\xD9", "\xE2\x28\xA1", "ok \xD9\x88\xC3(", "\xF0\x9F\x98\x80\x80",
    };
    for (const auto& text : cases) {
        std::string out;
        appendJsonString(out, text);
        std::string hex;
        // The label shows the bytes in hex, since many of these texts are not printable. The high
        // four bits come first, then the low four, so byte 0xC3 is shown as "c3 ".
        for (unsigned char c : text) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15], hex += ' ';
        EXPECT_EQ(out, dumped(text)) << hex;
    }
}

// A record with a member of every kind, sent every way a record description can send it.
struct Sample {
    int64_t id = 0, count = 0;
    double plain = 0, whole = 0, wholeIfSet = 0, ifSet = 0;
    std::string text, ifSetText, trimmed, never;
    bool flag = false, flagIfSet = false;
    NumericText type, typeIfSet;
    NullableText date;
    std::optional<int64_t> maybe, maybeIfSet, maybeWholeIfSet;
};

// Several members read the same kind of column but are sent in different ways, so one stored value
// passes through many rules at once. The 18 entries line up one by one with the 18 columns of
// JsonRows::sql, so an entry added, removed or moved here needs the same change there.
const Record<Sample>& sampleTable() {
    static const Record<Sample> table = {
        {"id", "id", &Sample::id},
        {"count", "count", &Sample::count, Send::IfSet},
        {"plain", "plain", &Sample::plain},
        {"whole", "whole", &Sample::whole, Send::Whole},
        {"whole_if_set", "whole", &Sample::wholeIfSet, Send::WholeIfSet},
        {"if_set", "plain", &Sample::ifSet, Send::IfSet},
        {"text", "text", &Sample::text},
        {"text_if_set", "text", &Sample::ifSetText, Send::IfSet},
        {"trimmed", "text", &Sample::trimmed, Send::TrimIfSet},
        {"never", "text", &Sample::never, Send::Never},
        {"flag", "count", &Sample::flag},
        {"flag_if_set", "count", &Sample::flagIfSet, Send::IfSet},
        {"Type", "text", &Sample::type},
        {"type_if_set", "text", &Sample::typeIfSet, Send::IfSet},
        {"date", "text", &Sample::date},
        {"maybe", "count", &Sample::maybe},
        {"maybe_if_set", "count", &Sample::maybeIfSet, Send::IfSet},
        {"maybe_whole", "count", &Sample::maybeWholeIfSet, Send::WholeIfSet},
    };
    return table;
}

class JsonRows : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        db = Database::open(dir.file("rows.db"), Kind::Office, err);
        ASSERT_TRUE(db) << err;
        conn = db->acquire();
        // Untyped columns keep whatever each row stores: numbers in text, texts in numbers, blobs, NULLs.
        ASSERT_TRUE(conn->exec("CREATE TABLE s (id, count, plain, whole, text)").ok);
        // Values chosen to strain the conversions: '12abc' reads as the integer 12, 1e999
        // overflows to infinity, for which JSON has no number, and 5e-324 is the smallest positive
        // double. X'FF41' is a blob whose first byte is never valid in UTF-8.
        const char* rows[] = {
            "(1, 0, 0, 0, '')",
            "(2, 7, 35.75, 1500000.0, 'ولیعصر')",
            "(3, NULL, NULL, NULL, NULL)",
            "(4, -3, -0.0, -0.0, '  3 ')",
            "(5, '12abc', '2.5x', 'abc', 3.0)",
            "(6, 9223372036854775807, 1e300, 9007199254740992.0, '3.5')",
            "(7, 1, 1e999, -1e999, X'C3A9')",
            "(8, 2.9, 0.1, 9007199254740991.0, X'FF41')",
            "(9, 'x', 123456789.125, 2.5, ' \t\n')",
            "(10, 3, 1e-7, -4503599627370496.5, 'say \"\\\\ \x01')",
            "(11, 5, 100.0, 1e20, '٣')",
            "(12, 0.0, 5e-324, -1e16, 'x')",
        };
        for (const char* r : rows) ASSERT_TRUE(conn->exec(std::string("INSERT INTO s VALUES ") + r).ok) << r;
    }
    // Columns repeat because several members of Sample share one source, and their order follows
    // sampleTable(). ORDER BY id fixes the order of the rows for tests that compare whole lists.
    const std::string sql = "SELECT id, count, plain, whole, whole, plain, text, text, text, text, count, count, text, "
                            "text, text, count, count, count FROM s ORDER BY id";
    // The order of these three matters on teardown: conn is given back first, then db closes, and
    // dir goes last.
    testing::TempDir dir;
    std::unique_ptr<Database> db;
    PooledConnection conn;
};

TEST_F(JsonRows, RecordsComeOutAsTheRecordDescriptionSendsThem) {
    const auto columns = jsonColumnsOf(sampleTable());
    // A member that is never sent still needs its entry, as the statement has a column for it;
    // dropping the entry would shift the columns after it.
    ASSERT_EQ(columns.size(), sampleTable().fields().size());
    Statement st(*conn, sql);
    int rows = 0;
    while (st.step()) {
        std::string out;
        appendJsonRecord(out, st, columns);
        // The text written straight from the statement must match, byte for byte, what the tree of
        // the record description dumps for the same row. Both read the current row, so step() must
        // not come between them.
        EXPECT_EQ(out, sampleTable().rowJson(st).dump(-1, ' ', false, ordered_json::error_handler_t::replace))
            << "row " << st.i64(0);
        ++rows;
    }
    EXPECT_TRUE(st.ok()) << st.error();
    // Without this count, a query that stopped early or returned no rows would pass with nothing
    // compared.
    EXPECT_EQ(rows, 12);
}

TEST_F(JsonRows, ListsSkipRefusedRowsAndSendNoneAsNull) {
    const auto columns = jsonColumnsOf(sampleTable());
    // Refuses odd ids and gives a reason, so six of the twelve rows remain: 2, 4, 6, 8, 10 and 12.
    // The refusals must not turn the call itself into a failure.
    auto check = [](const Statement& row, std::string& error) {
        if (row.i64(0) % 2 == 0) return true;
        error = "odd";
        return false;
    };
    std::string out, err;
    ASSERT_TRUE(collectJsonRows(*conn, sql, {}, columns, check, out, err)) << err;
    // The same records, in the same order, as the tree the record description builds, less the refused rows.
    ordered_json want = ordered_json::array();
    {
        Statement st(*conn, sql);
        while (st.step())
            if (st.i64(0) % 2 == 0) want.push_back(sampleTable().rowJson(st));
    }
    EXPECT_EQ(out, want.dump(-1, ' ', false, ordered_json::error_handler_t::replace));

    // out still holds the list from the call before. That it equals "null" afterwards shows the
    // result replaces the old content instead of being added to it.
    ASSERT_TRUE(collectJsonRows(*conn, "SELECT id FROM s WHERE id > ?", {int64_t{100}}, {{"id", JsonColumn::Integer}}, {},
                                out, err));
    EXPECT_EQ(out, "null");
    ASSERT_TRUE(collectJsonRows(*conn, "SELECT id FROM s WHERE id = 3", {}, {{"id", JsonColumn::Integer}}, check, out, err));
    EXPECT_EQ(out, "null");  // its one row refused
    // A query that cannot be prepared is the failing case: the call returns false and fills err,
    // unlike an empty or fully refused list, which succeeds with "null".
    EXPECT_FALSE(collectJsonRows(*conn, "SELECT nope FROM s", {}, columns, {}, out, err));
    EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace dravo::db
