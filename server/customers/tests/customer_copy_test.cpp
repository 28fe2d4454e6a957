// The customer list's in-memory copy against the SQL it stands in for: the same totals and the same rows
// for every filter, on customers with the odd values older files and other programs leave.
#include "customers/customer_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "customers/customer_record.h"
#include "tests/fake_request.h"
#include "tests/list_copy_check.h"
#include "tests/test_server.h"

namespace dravo::customers {
namespace {

using nlohmann::ordered_json;
using testing::FakeRequest;

// Fills an office file with customers and runs one parsed filter two ways: as a query on the
// in-memory copy and as SQL. Tests insert rows first and then rebuild the copy, since a write
// after the rebuild leaves the next read unanswered.
class CustomerListCopy : public testing::OfficeFileTest {
protected:

    // Inserts n customers in one statement; n must be at least 1, or VALUES would have no row
    // after it. The fixed seed repeats the same rows on each run, so a failing case can be
    // reproduced.
    void fill(int n) {
        std::mt19937 rng(5);
        // Picks one SQL literal, quotes included, so that NULL and bare numbers can stand beside
        // quoted text in the same list.
        auto pick = [&](std::initializer_list<const char*> values) {
            auto it = values.begin();
            std::advance(it, rng() % values.size());
            return std::string(*it);
        };
        std::string sql =
            "INSERT INTO customers (first_name, last_name, phone1_new, phone2_new, desired_type, desired_deal_type, "
            "budget_min, budget_max, size_min, size_max, desired_location, agent_id) VALUES ";
        // Every fifth row has a NULL first phone, which a unique index accepts repeatedly. The
        // others are numbered by row: i = 7 gives '09121000007', so the search for 0912100 has
        // rows to find.
        for (int i = 0; i < n; ++i) {
            if (i) sql += ", ";
            // Phones stay unique: the file has a unique index on the first one.
            sql += "(" + pick({"'علي'", "'علی'", "'Ali'", "NULL", "'مریم'"}) + ", " +
                   pick({"'احمدي'", "'رضایی'", "NULL", "'کریمی ونک'"}) + ", " +
                   (i % 5 == 0 ? std::string("NULL") : "'0912" + std::to_string(1000000 + i) + "'") + ", " +
                   pick({"NULL", "''", "'۰۹۳۵۱۲۳۴۵۶۷'", "'021-88'"}) + ", " +
                   pick({"'1'", "'2'", "'2.7'", "' 3'", "'abc'", "NULL", "''", "3"}) + ", " +
                   pick({"NULL", "''", "'sale'", "'rent'"}) + ", " +
                   pick({"NULL", "0", "100", "'call me'", "5000.5"}) + ", " +
                   pick({"NULL", "0", "900", "'lots'", "7000"}) + ", " + pick({"NULL", "50", "80.5"}) + ", " +
                   pick({"NULL", "120", "'big'"}) + ", " + pick({"NULL", "'ونک'", "'سعادت‌آباد'", "''", "'تجريش'"}) +
                   ", " + pick({"NULL", "0", "1", "2", "'x'", "2.0"}) + ")";
        }
        exec(sql);
    }

    // Selects just enough columns to tell rows apart, newest id first. The filter is only placed
    // in the SQL here; its arguments have to be bound separately.
    db::SeekPage seek(const db::Filter& f) {
        return {"SELECT id, first_name, last_name, phone1_new, agent_id FROM customers", "customers", "customers", f.sql(),
                " order by id desc"};
    }

    // The filter goes in as both a copy query and an SQL filter, so the seek page itself is built
    // with an empty one.
    void expectSame(const CustomerFilter& filter, const db::PageParams& page, const std::string& label) {
        testing::expectCopyAnswersAsSql(
            *db, *customerListCopy(*db), [&](db::Connection& c) { return customerCopyQuery(filter, c); },
            customerSqlFilter(filter), seek(db::Filter()), "customers", page, testing::rowTexts, label);
    }

};

TEST_F(CustomerListCopy, AnswersAsTheSqlListDoes) {
    fill(300);
    // One rebuild serves all the cases below, because nothing writes to the file after it.
    ASSERT_TRUE(customerListCopy(*db)->rebuild());
    using Params = std::vector<std::pair<std::string, std::string>>;
    // The values mix Arabic and Persian letter forms, Persian digits, stray spaces, and numbers
    // that are fractional, negative or not numbers at all. What each should match is not spelled
    // out: the SQL answer is the expectation.
    const Params cases[] = {
        {},
        {{"q", "علی"}},
        {{"q", "ali"}},
        {{"q", "ونک"}},  // in a last name; the locations are not searched by "q"
        {{"q", "0912100"}},
        {{"q", "09351"}},
        {{"q", " \u200c "}},
        {{"desired_type", "2"}},
        {{"desired_type", " 3"}},
        {{"desired_type", "2.9"}},
        {{"desired_type", "abc"}},
        {{"desired_type", "0"}},
        {{"deal_type", "rent"}},
        {{"deal_type", "none"}},
        {{"min_budget", "900"}},
        {{"min_budget", "7000.5"}},
        {{"max_budget", "100"}},
        {{"max_budget", "-1"}},
        {{"min_size", "100"}},
        {{"max_size", "50"}},
        {{"min_budget", "oops"}},
        {{"phone", "0912"}},
        {{"phone", "88"}},
        {{"phone", "۰۹۳۵"}},
        {{"location", "ونک"}},
        {{"location", "سعادت آباد"}},
        {{"location", "تجریش"}},
        {{"agent_id", "2"}},
        {{"agent_id", "02"}},
        {{"agent_id", "0"}},
        {{"q", "علی"}, {"location", "ونک"}, {"deal_type", "sale"}, {"min_budget", "1"}},
        {{"phone", "12"}, {"q", "رضایی"}, {"agent_id", "1"}},
    };
    // Without a filter, the 300 rows make page 30 of 10 the last full page (rows 291 to 300),
    // while page 4 of 100 starts past the end.
    const db::PageParams pages[] = {{1, 50}, {2, 9}, {4, 100}, {30, 10}};
    for (const auto& params : cases) {
        FakeRequest r(params);
        CustomerFilter filter = parseCustomerFilter(r.req);
        // Only the first parameter is named, so a failure labelled q=علی may come from the single
        // filter or from the combined one.
        std::string label = params.empty() ? "no filter" : params.front().first + "=" + params.front().second;
        for (const auto& page : pages)
            expectSame(filter, page, label + " page " + std::to_string(page.page) + "/" + std::to_string(page.pageSize));
    }
}

// The route writes a copied page's records straight from the statement: the bytes the SQL path's records
// dump to, for the odd values above, texts JSON must escape or repair, and pages that hold nothing.
TEST_F(CustomerListCopy, WrittenPagesAreTheSqlListsBytes) {
    fill(120);
    // X'FF41' is a blob starting with a byte that is not valid UTF-8, and 1e999 overflows to
    // infinity, which JSON cannot write as a number. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold exactly. The quotes, backslash, tab and newline need escaping.
    exec("INSERT INTO customers (first_name, last_name, phone1_new, notes, email, budget_max, size_min) VALUES "
         "(X'FF41', 'say \"hi\" \\', '09990000001', 'tab' || char(9) || char(10), '  ', 1e999, 0.5), "
         "('  ', X'C3A9', '09990000002', NULL, 'é', -0.0, 9007199254740993)");
    ASSERT_TRUE(customerListCopy(*db)->rebuild());
    const auto columns = db::jsonColumnsOf(customerTable());
    // The SQL path's reader goes through the customer record and its JSON, giving the reference
    // that the directly written text must equal. It accepts every row.
    db::RowReader reader = [](db::Statement& row, ordered_json& out, std::string&) {
        out = customerJson(readCustomer(row));
        return true;
    };
    using Params = std::vector<std::pair<std::string, std::string>>;
    const Params cases[] = {{}, {{"q", "علی"}}, {{"location", "ونک"}, {"min_budget", "1"}}, {{"q", "نیست"}}};
    // With 122 rows and no filter, page 3 of 50 is a partial page of 22, and page 60 of 10 is
    // empty.
    const db::PageParams pages[] = {{1, 50}, {3, 50}, {2, 7}, {60, 10}};
    for (const auto& params : cases) {
        FakeRequest r(params);
        CustomerFilter filter = parseCustomerFilter(r.req);
        db::Filter f = customerSqlFilter(filter);
        db::SeekPage seek{"SELECT " + customerColumns() + " FROM customers", "customers", "customers", f.sql(),
                          " order by id desc"};
        for (const auto& page : pages) {
            std::string label = (params.empty() ? "no filter" : params.front().first + "=" + params.front().second) +
                                " page " + std::to_string(page.page);
            int64_t want = 0;
            ordered_json rows;
            std::string err;
            {
                // The inner block ends the count statement and releases the connection before the
                // copied read starts on the same database.
                auto conn = db->acquire();
                db::Statement count(*conn, "SELECT COUNT(*) FROM customers" + f.sql());
                db::bindArgs(count, f.args());
                ASSERT_TRUE(count.step());
                want = count.i64(0);
                // The total counted under the same filter is passed in, so the count has to run
                // before the page is collected.
                ASSERT_TRUE(db::collectSeekPage(*conn, seek, f.args(), page, want, reader, rows, err)) << err;
            }
            int64_t total = 0;
            std::string text;
            // Starts false, so the check below passes only if the call itself reports an answer.
            bool answered = false;
            ASSERT_TRUE(db::readCopiedPageJson(
                *db, *customerListCopy(*db), [&](db::Connection& c) { return customerCopyQuery(filter, c); }, page,
                seek, columns, {}, total, text, err, answered))
                << err;
            ASSERT_TRUE(answered) << label;
            EXPECT_EQ(total, want) << label;
            // A page without rows is expected as null, not []. The replace handler writes U+FFFD
            // for invalid UTF-8, where the default handler would throw on the X'FF41' name.
            EXPECT_EQ(text, (rows.empty() ? ordered_json(nullptr) : rows)
                                .dump(-1, ' ', false, ordered_json::error_handler_t::replace))
                << label;
        }
    }
}

TEST_F(CustomerListCopy, WhatOnlySqlCanSayIsLeftToIt) {
    fill(20);
    auto copy = customerListCopy(*db);
    ASSERT_TRUE(copy->rebuild());
    using Params = std::vector<std::pair<std::string, std::string>>;
    // An agent id with a leading space or no digits, and texts holding % or _, which are wildcards
    // in LIKE, must be declined by the copy.
    const Params cases[] = {{{"agent_id", " 2"}}, {{"agent_id", "x"}}, {{"q", "50%"}}, {{"location", "a_b"}}};
    for (const auto& params : cases) {
        FakeRequest r(params);
        CustomerFilter filter = parseCustomerFilter(r.req);
        ordered_json rows;
        int64_t total = 0;
        std::string err;
        // Starts true, so the call has to clear it. Declining is not an error: the call still
        // returns true and leaves err for real failures.
        bool answered = true;
        ASSERT_TRUE(db::readCopiedPage(
            *db, *copy, [&](db::Connection& c) { return customerCopyQuery(filter, c); }, {1, 10},
            seek(customerSqlFilter(filter)), testing::rowTexts, total, rows, err, answered))
            << err;
        EXPECT_FALSE(answered) << params.front().first << "=" << params.front().second;
    }
}

TEST_F(CustomerListCopy, AnyWriteIsSeenBeforeTheNextAnswer) {
    fill(40);
    auto copy = customerListCopy(*db);
    ASSERT_TRUE(copy->rebuild());
    FakeRequest r({});
    CustomerFilter all = parseCustomerFilter(r.req);
    // The writes build on each other. The update of id 3 comes before the delete of ids below 5,
    // which would otherwise leave it no row to change.
    for (const char* write : {"INSERT INTO customers (first_name, phone1_new) VALUES ('تازه', '09990000000')",
                              "UPDATE customers SET budget_max = 1 WHERE id = 3", "DELETE FROM customers WHERE id < 5"}) {
        std::string err;
        // Writes straight to the file by its path instead of through db, so the copy has to notice
        // a change that its own database object did not make.
        ASSERT_TRUE(testing::execSql(dir.file("database.db"), write, &err)) << err;
        ordered_json rows;
        int64_t total = 0;
        bool answered = true;
        ASSERT_TRUE(db::readCopiedPage(
            *db, *copy, [&](db::Connection& c) { return customerCopyQuery(all, c); }, {1, 10},
            seek(customerSqlFilter(all)), testing::rowTexts, total, rows, err, answered));
        // The first read after a write must be declined, since answering would show rows from
        // before it.
        EXPECT_FALSE(answered) << write;
        // Lets the copy settle first; the comparison needs one that has caught up with the write.
        copy->waitIdle();
        expectSame(all, {1, 10}, write);
    }
}

}  // namespace
}  // namespace dravo::customers
