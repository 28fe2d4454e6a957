// The transaction, invoice and commission lists and one bank account's transactions write their answers as
// JSON text straight from the statement: every answer must be the bytes the records' trees dump to, through
// SQL and from the lists' copies, plain, paged and scrolled by id, on the odd values older files and other
// programs leave (NULLs, numbers a double cannot hold, texts that need escapes or are not UTF-8, Persian).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "accounting/accounting_routes.h"
#include "accounting/internal.h"
#include "accounting/list_copies.h"
#include "tests/fake_request.h"
#include "tests/list_copy_check.h"
#include "text/text.h"

namespace dravo::accounting {
namespace {

using nlohmann::ordered_json;
using Params = std::vector<std::pair<std::string, std::string>>;

// One list as its route answers it, and what the old tree path read for it.
struct ListRoute {
    std::string name;
    Handler* handler;
    // Its SQL must already open a WHERE, even for a request that names no condition: the scroll in
    // treeAnswer appends " AND ..." right behind it.
    std::function<db::Filter(const httpd::Request&)> filter;
    const std::string* select;
    std::string from;  // what is counted
    // The order ends in the id, so rows with equal dates have one fixed place and LIMIT with
    // OFFSET cuts the same pages each time. Both strings use the alias that `from` gives the
    // table.
    std::string order, idColumn;
    detail::RowReader record;
    std::string copy;  // the name its copy is kept under
    Params path;       // path parameters
};

// Fills the file with rows whose columns step through short lists of odd values. A value added to
// one of those lists needs the modulus in the loops changed too, or it is not inserted.
class AccountingListPages : public testing::OfficeFileTest {
protected:
    // A fatal failure in the base SetUp returns from that function and not from this one, so the
    // check keeps the inserts from running on a fixture that is not ready.
    void SetUp() override {
        OfficeFileTest::SetUp();
        if (HasFatalFailure()) return;
        // Names as people type them (Persian, a zero-width non-joiner), a name that is only blanks, one that
        // is not UTF-8, and ids no double holds.
        exec("INSERT INTO agents (id, first_name, last_name, username) VALUES (2, 'علی', 'کریمی‌نژاد', 'ali'), "
             "(3, NULL, '  ', 'blank'), (4, X'C3', 'say \"hi\"', 'odd')");
        // The largest 64-bit id rounds to 9223372036854775808 as a double, so an id that passes
        // through one comes out changed.
        exec("INSERT INTO customers (id, first_name, last_name) VALUES (1, 'مریم', 'رضایی'), (2, NULL, NULL), "
             "(9223372036854775807, X'FF41', 'tab' || char(9) || 'end')");
        exec("INSERT INTO transaction_categories (id, name, type) VALUES (1, 'اجاره', 'income'), (2, '  ', 'expense'), "
             "(3, 'a\\b' || char(10), 'expense')");
        exec("INSERT INTO bank_accounts (id, name) VALUES (1, 'ملت 😀'), (2, '   '), (3, X'E282')");
        std::string tx =
            "INSERT INTO transactions (type, category_id, amount, description, transaction_date, property_lat, "
            "property_lng, customer_id, contract_id, agent_id, bank_account_id, status, notes) VALUES ";
        // 9007199254740993 is 2^53 + 1 and rounds to 9007199254740992 as a double; the text 1e999
        // overflows one, and the last literal is too long for 64 bits, so SQLite reads it as a
        // floating-point number.
        const char* amounts[] = {"1000", "9007199254740993", "0.5", "-0.0", "'1e999'", "'abc'", "X'00'",
                                 "-9007199254740991", "123456789012345678901234567890"};
        // Quotes, backslashes and the control characters 1 and 31 have to be escaped in JSON,
        // while DEL and U+2028 may stand as they are; both writers must make the same choice.
        const char* texts[] = {"'پرداخت اجاره‌ی مهر'", "'\"quoted\" \\ back'", "X'FF'", "char(1) || char(31)",
                               "''", "'plain'", "'€ and \x7f'", "char(0x2028)"};
        const char* dates[] = {"'2025-03-01'", "'2025-03-01'", "NULL", "'1403/07/01'", "'2025-03-01 10:00:00'", "X'32'"};
        const char* customers[] = {"1", "2", "9223372036854775807", "0", "NULL", "'x'", "-1"};
        const char* statuses[] = {"'confirmed'", "'draft'", "NULL", "'paid'"};
        // The 9 amounts and 8 texts have no common factor, so every amount meets every description
        // within the first 72 of the 90 rows. Notes run three places ahead: row 0 has text 0 as
        // its description and text 3 as its notes.
        for (int i = 0; i < 90; ++i) {
            if (i) tx += ", ";
            tx += std::string("('") + (i % 3 ? "income" : "expense") + "', " + std::to_string(i % 5) + ", " +
                  amounts[i % 9] + ", " + texts[i % 8] + ", " + dates[i % 6] + ", " +
                  (i % 4 ? "35.7" + std::to_string(i) : std::string("NULL")) + ", " +
                  (i % 7 ? "1e-7" : "'east'") + ", " + customers[i % 7] + ", " + std::to_string(i % 2) + ", " +
                  std::to_string(i % 6) + ", " + std::to_string(i % 4) + ", " + statuses[i % 4] + ", " +
                  texts[(i + 3) % 8] + ")";
        }
        exec(tx);
        std::string inv =
            "INSERT INTO invoices (invoice_number, customer_id, due_date, total_amount, paid_amount, status, "
            "property_lat, notes, created_at) VALUES ";
        const char* times[] = {"'2025-01-01 10:00:00'", "'2025-01-01 10:00:00'", "NULL", "'۱۴۰۳-۰۱-۰۱'", "7"};
        // Every fifth invoice number is X'C0AF', an overlong form of the slash that UTF-8 forbids.
        // Paid amounts run four places ahead of the totals.
        for (int i = 0; i < 60; ++i) {
            if (i) inv += ", ";
            inv += std::string("(") + (i % 5 == 0 ? "X'C0AF'" : "'INV-" + std::to_string(i) + " فاکتور'") + ", " +
                   customers[i % 7] + ", " + dates[i % 6] + ", " + amounts[i % 9] + ", " + amounts[(i + 4) % 9] + ", " +
                   (i % 4 ? "'sent'" : "'draft'") + ", " + (i % 3 ? "NULL" : "51.25") + ", " + texts[i % 8] + ", " +
                   times[i % 5] + ")";
        }
        exec(inv);
        std::string com =
            "INSERT INTO commissions (agent_id, invoice_id, deal_type, deal_amount, commission_amount, percentage, "
            "status, paid_date, notes, created_at, agency_commission_amount) VALUES ";
        const char* paid[] = {"NULL", "''", "'2025-02-01'", "X'FE'", "'۱۴۰۳/۱۱/۱۲'"};
        for (int i = 0; i < 60; ++i) {
            if (i) com += ", ";
            com += "(" + std::to_string(1 + i % 4) + ", " + std::to_string(i % 8) + ", " +
                   (i % 2 ? "'sale'" : "NULL") + ", " + amounts[i % 9] + ", " + amounts[(i + 2) % 9] + ", " +
                   (i % 3 ? "12.5" : "30") + ", " + (i % 3 ? "'pending'" : "'paid'") + ", " + paid[i % 5] + ", " +
                   texts[(i + 1) % 8] + ", " + times[i % 5] + ", " + amounts[(i + 5) % 9] + ")";
        }
        exec(com);
    }

    // The second route shares its statement and record reader with the first. Its filter ignores
    // the request, so a parameter such as status must not narrow a bank account's list.
    static std::vector<ListRoute> routes() {
        return {
            {"transactions", &listTransactions,
             [](const httpd::Request& r) { return transactionSqlFilter(parseTransactionFilter(r)); },
             &detail::kTransactionSelect, "transactions t", " ORDER BY t.transaction_date DESC, t.id DESC", "t.id",
             detail::transactionRecord, "transactions", {}},
            {"bank account 1", &bankAccountTransactions, [](const httpd::Request&) { return bankAccountSqlFilter(1); },
             &detail::kTransactionSelect, "transactions t", " ORDER BY t.transaction_date DESC, t.id DESC", "t.id",
             detail::transactionRecord, "transactions", {{"id", "1"}}},
            {"invoices", &listInvoices, [](const httpd::Request& r) { return invoiceSqlFilter(parseInvoiceFilter(r)); },
             &detail::kInvoiceSelect, "invoices i", " ORDER BY i.created_at DESC, i.id DESC", "i.id", detail::invoiceRecord,
             "invoices", {}},
            {"commissions", &listCommissions,
             [](const httpd::Request& r) { return commissionSqlFilter(parseCommissionFilter(r)); },
             &detail::kCommissionSelect, "commissions c", " ORDER BY c.created_at DESC, c.id DESC", "c.id", detail::commissionRecord,
             "commissions", {}},
        };
    }

    // The answer as the tree path built it: the records of the plain statement, dumped.
    std::string treeAnswer(const ListRoute& route, const httpd::Request& req) {
        // Three shapes of answer: a scroll when after_id is given and not empty, the whole list
        // when there is no page, otherwise one page with its totals. after_id is tested first
        // because it wins over page.
        db::Filter f = route.filter(req);
        auto conn = db->acquire();
        auto rows = [&](const std::string& sql, const db::SqlArgs& args) {
            ordered_json out = ordered_json::array();
            db::Statement st(*conn, sql);
            db::bindArgs(st, args);
            while (st.step()) out.push_back(route.record(st));
            // step() ends the loop on an error as well as after the last row, so without this a
            // failed read would pass for a short list.
            EXPECT_TRUE(st.ok()) << st.error();
            return out;
        };
        // An empty list is answered as null, not as []. The argument is a copy, so `found` still
        // has its rows when last_id is read.
        auto nullWhenEmpty = [](ordered_json j) { return j.empty() ? ordered_json(nullptr) : j; };
        ordered_json body;
        db::PageParams page = db::pageParams(req.query("page"), req.query("page_size"));
        if (req.hasQuery("after_id") && !req.query("after_id").empty()) {
            std::string sql = *route.select + f.sql();
            db::SqlArgs args = f.args();
            // With 0, a negative number or a text such as "x" the bound is left out and the scroll
            // starts at the highest id.
            if (auto after = parseInt(req.query("after_id")); after && *after > 0) {
                sql += " AND " + route.idColumn + " < ?";
                args.emplace_back(*after);
            }
            // One row more than the page is read to learn whether others follow, without a count.
            // For a page of 6, seven rows found make has_more true; the seventh is dropped and
            // last_id is the sixth row's.
            args.emplace_back(page.pageSize + 1);
            ordered_json found = rows(sql + " ORDER BY " + route.idColumn + " DESC LIMIT ?", args);
            bool more = static_cast<int64_t>(found.size()) > page.pageSize;
            if (more) found.erase(found.size() - 1);
            body["data"] = nullWhenEmpty(found);
            body["has_more"] = more;
            body["last_id"] = found.empty() ? int64_t{0} : found.back()["id"].get<int64_t>();
        } else if (!req.hasQuery("page")) {
            body = nullWhenEmpty(rows(*route.select + f.sql() + route.order, f.args()));
        } else {
            db::Statement count(*conn, "SELECT COUNT(*) FROM " + route.from + f.sql());
            db::bindArgs(count, f.args());
            EXPECT_TRUE(count.step()) << count.error();
            int64_t total = count.i64(0);
            db::SqlArgs args = f.args();
            args.emplace_back(page.pageSize);
            args.emplace_back(page.offset());
            body["data"] = nullWhenEmpty(rows(*route.select + f.sql() + route.order + " LIMIT ? OFFSET ?", args));
            // ordered_json writes keys in the order they were first set, so these assignments fix
            // the bytes: data, total, page, page_size, total_pages.
            body["total"] = total;
            body["page"] = page.page;
            body["page_size"] = page.pageSize;
            body["total_pages"] = db::totalPages(total, page.pageSize);
        }
        return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    }

    std::string answer(const ListRoute& route, testing::FakeRequest& r) {
        httpd::Response res;
        route.handler(r.req, res);
        EXPECT_EQ(res.status, 200) << res.body;
        EXPECT_EQ(res.contentType, "application/json; charset=utf-8");
        return res.body;
    }

    // Waits until no copy is being built, so that the next request does not race with a rebuild.
    // The bank account's list needs no call of its own, as it is kept under transactions.
    void waitForCopies() {
        db::listCopyOf(*db, "transactions", transactionCopySource())->waitIdle();
        db::listCopyOf(*db, "invoices", invoiceCopySource())->waitIdle();
        db::listCopyOf(*db, "commissions", commissionCopySource())->waitIdle();
    }
};

TEST_F(AccountingListPages, AnswersAreTheTreePathsBytes) {
    // The small after_id values sit at the end of the list: below 3 at most two rows remain for a
    // page of 6, and below 2 at most one for a page of 1, so has_more must be false.
    const Params cases[] = {
        {},
        {{"page", "1"}},
        {{"page", "2"}, {"page_size", "7"}},
        {{"page", "5"}, {"page_size", "9"}},
        {{"page", "400"}},  // past the end
        {{"page", "1"}, {"page_size", "100"}, {"show_drafts", "true"}},
        {{"page", "2"}, {"page_size", "4"}, {"status", "paid"}},
        {{"page", "1"}, {"status", "nothing has it"}},
        {{"page", "3"}, {"page_size", "5"}, {"type", "expense"}, {"end", "2025-03-01"}},
        {{"page", "1"}, {"agent_id", "2"}, {"invoice_id", "3"}},
        {{"show_drafts", "true"}, {"category_id", "2"}},
        {{"after_id", "0"}, {"page_size", "6"}},
        {{"after_id", "40"}, {"page_size", "6"}},
        {{"after_id", "3"}, {"page_size", "6"}},
        {{"after_id", "2"}, {"page_size", "1"}},
        {{"after_id", "1"}},  // nothing below
        {{"after_id", "x"}, {"show_drafts", "true"}},
    };
    for (const auto& route : routes()) {
        for (const auto& params : cases) {
            std::string label = route.name;
            for (const auto& [k, v] : params) label += " " + k + "=" + v;
            // Another program's write first, so that a page is read through SQL; then the same page from the
            // copy that answer set rebuilding.
            exec("UPDATE transactions SET notes = notes WHERE id = 1; UPDATE invoices SET notes = notes WHERE id = 1; "
                 "UPDATE commissions SET notes = notes WHERE id = 1");
            // The text is just a label: what readies the copy for the second pass is
            // waitForCopies() at the end of the first. The write above sets notes to themselves,
            // so the expected rows stay the same from case to case.
            for (const char* path : {"through SQL", "from the copy"}) {
                testing::FakeRequest r(params, db.get());
                r.req.pathParams = route.path;
                const std::string want = treeAnswer(route, r.req);
                EXPECT_EQ(answer(route, r), want) << label << ", " << path;
                waitForCopies();
            }
        }
    }
}

}  // namespace
}  // namespace dravo::accounting
