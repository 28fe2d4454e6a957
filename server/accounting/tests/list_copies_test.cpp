// The accounting lists' in-memory copies against the SQL they stand in for: the same totals and rows for every
// filter, on rows with the odd dates, statuses and ids older files and other programs leave, and many made in
// the same second.
#include "accounting/list_copies.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "tests/fake_request.h"
#include "tests/list_copy_check.h"
#include "tests/test_server.h"

namespace dravo::accounting {
namespace {

using nlohmann::ordered_json;
using testing::FakeRequest;

// Each test starts with its own 400 random transactions, written by SetUp before the test body
// runs. A copy must therefore be built in the body, after any further change to the rows.
class TransactionListCopy : public testing::OfficeFileTest {
protected:
    void SetUp() override {
        OfficeFileTest::SetUp();
        // The fixed seed repeats the same numbers on every run, so a failing row can be
        // reproduced. C++ leaves the order of the pick calls within one expression to the
        // compiler, so another compiler may deal them to different columns.
        std::mt19937 rng(3);
        // Returns SQL literal text, quotes included, so 2, '2' and NULL reach the statement as
        // different values. Listing a value twice doubles its share: 'confirmed' fills two of the
        // six status places, about a third of the rows.
        auto pick = [&](std::initializer_list<const char*> values) {
            auto it = values.begin();
            std::advance(it, rng() % values.size());
            return std::string(*it);
        };
        std::string sql = "INSERT INTO transactions (type, category_id, amount, transaction_date, status) VALUES ";
        for (int i = 0; i < 400; ++i) {
            if (i) sql += ", ";
            // The variants sit close together on purpose: 'Income' differs from 'income' only in
            // case, '2' from 2 only in type, and a date may be a day, a day with a time, a number,
            // a blob, an empty string or NULL. A copy that compares these differently from SQL
            // gives other rows or another order.
            sql += "(" + pick({"'income'", "'expense'", "'Income'"}) + ", " + pick({"1", "2", "3", "NULL", "'2'", "'abc'"}) +
                   ", 1000, " +
                   pick({"NULL", "'2025-01-01'", "'2025-01-01 10:00:00'", "'2025-01-02 00:00:00'", "'2024-12-31 23:59:59'",
                         "'2025-03-01'", "'2025-01-02'", "'2025-03-03 08:00:00'", "X'32'", "20250101", "''", "'1403/01/01'"}) +
                   ", " + pick({"NULL", "'draft'", "'confirmed'", "'paid'", "'Draft'", "'confirmed'"}) + ")";
        }
        exec(sql);
    }

    // The SQL side of both transaction tests. Twelve date values over 400 rows leave long runs of
    // equal dates, so without t.id in the ORDER BY the rows of a page would not be determined and
    // could not be compared.
    db::SeekPage seek() const {
        return {"SELECT t.id, t.type, t.category_id, t.transaction_date, t.status FROM transactions t", "transactions t",
                "t", "", " ORDER BY t.transaction_date DESC, t.id DESC"};
    }

};

TEST_F(TransactionListCopy, AnswersAsTheSqlListDoes) {
    auto copy = std::make_shared<db::ListCopy>(*db, transactionCopySource());
    ASSERT_TRUE(copy->rebuild());
    using Params = std::vector<std::pair<std::string, std::string>>;
    // No expected results are listed, because the SQL answer is the expectation. The values
    // include an empty date, bare parts such as 2025 and 3, days no calendar has, and a category
    // with spaces or no number at all.
    const Params cases[] = {
        {},
        {{"show_drafts", "true"}},
        {{"show_drafts", "1"}},
        {{"status", "paid"}},
        {{"status", "draft"}},
        {{"show_drafts", "true"}, {"status", "paid"}},
        {{"type", "income"}},
        {{"category_id", "2"}},
        {{"category_id", " 2 "}},
        {{"category_id", "x"}},
        {{"start", "2025-01-01"}},
        {{"start", "2025"}},
        {{"start", ""}},
        {{"end", "2025-01-01"}},
        {{"end", "2025-01-01 10:00:00"}},
        {{"end", "2025-02-30"}},
        {{"end", "2025-13-45"}},
        {{"end", "3"}},
        {{"start", "2024-12-31"}, {"end", "2025-03-01"}, {"type", "expense"}, {"show_drafts", "true"}},
    };
    // Page number, then page size: {2, 7} is rows 8 to 14, and {60, 10} would start after 590
    // rows, past the 400 inserted, so it checks an empty page.
    const db::PageParams pages[] = {{1, 50}, {2, 7}, {5, 30}, {60, 10}};
    for (const auto& params : cases) {
        FakeRequest r(params);
        // One parsed filter feeds both sides, so what is compared is two answers to the same
        // filter, not two readings of the request.
        TransactionFilter filter = parseTransactionFilter(r.req);
        for (const auto& page : pages) {
            // Only the first parameter is named, so show_drafts=true alone and show_drafts=true
            // with status=paid carry the same label.
            std::string label = (params.empty() ? std::string("no filter") : params.front().first + "=" + params.front().second) +
                                " page " + std::to_string(page.page) + "/" + std::to_string(page.pageSize);
            testing::expectCopyAnswersAsSql(
                *db, *copy, [&](db::Connection& c) { return transactionCopyQuery(filter, c); },
                transactionSqlFilter(filter), seek(), "transactions t", page, testing::rowTexts, label);
        }
    }
}

TEST_F(TransactionListCopy, OneBankAccountAnswersAsTheSqlListDoes) {
    // Accounts as other programs leave them: numbers in text, reals, NULL and words.
    exec("UPDATE transactions SET bank_account_id = CASE id % 7 WHEN 0 THEN 1 WHEN 1 THEN 2 WHEN 2 THEN '2' "
         "WHEN 3 THEN NULL WHEN 4 THEN 'x' WHEN 5 THEN 2.0 ELSE 1 END");
    // Built after the UPDATE, so the rebuild reads the mixed account values.
    auto copy = std::make_shared<db::ListCopy>(*db, transactionCopySource());
    ASSERT_TRUE(copy->rebuild());
    const db::PageParams pages[] = {{1, 50}, {2, 7}, {4, 30}, {30, 10}};
    // Account 2 is stored three ways: as 2, '2' and 2.0, for ids with remainder 1, 2 and 5. The
    // UPDATE gives no row account 0 or 99.
    for (int64_t account : {1, 2, 0, 99}) {
        for (const auto& page : pages) {
            std::string label = "account " + std::to_string(account) + " page " + std::to_string(page.page) + "/" +
                                std::to_string(page.pageSize);
            testing::expectCopyAnswersAsSql(
                *db, *copy, [&](db::Connection&) { return std::optional(bankAccountCopyQuery(account)); },
                bankAccountSqlFilter(account), seek(), "transactions t", page, testing::rowTexts, label);
        }
    }
}

class AccountingListCopies : public testing::OfficeFileTest {};

TEST_F(AccountingListCopies, InvoicesAndCommissionsAnswerAsTheSqlListsDo) {
    std::mt19937 rng(8);
    auto pick = [&](std::initializer_list<const char*> values) {
        auto it = values.begin();
        std::advance(it, rng() % values.size());
        return std::string(*it);
    };
    // Few distinct times, so most rows share theirs with others: the id must keep them in one order.
    const std::initializer_list<const char*> times = {"'2025-01-01 10:00:00'", "'2025-01-01 10:00:01'", "NULL",
                                                      "'2025-02-01'", "X'31'", "7"};
    std::string invoices = "INSERT INTO invoices (invoice_number, status, created_at) VALUES ";
    std::string commissions = "INSERT INTO commissions (agent_id, invoice_id, status, created_at) VALUES ";
    for (int i = 0; i < 300; ++i) {
        // The loop index is also the invoice number, so the numbers run from 0 to 299 without
        // repeats.
        invoices += (i ? ", ('" : "('") + std::to_string(i) + "', " +
                    pick({"'draft'", "'sent'", "'paid'", "NULL", "'Draft'"}) + ", " + pick(times) + ")";
        // Invoice 3 appears both as 3 and as 3.0, and agent 2 as a number and as text, so the
        // filters on them meet both forms.
        commissions += std::string(i ? ", (" : "(") + pick({"1", "2", "'2'", "'x'"}) + ", " + pick({"0", "3", "NULL", "3.0"}) +
                       ", " + pick({"'pending'", "'paid'", "NULL"}) + ", " + pick(times) + ")";
    }
    exec(invoices);
    exec(commissions);
    auto invoiceCopy = std::make_shared<db::ListCopy>(*db, invoiceCopySource());
    auto commissionCopy = std::make_shared<db::ListCopy>(*db, commissionCopySource());
    ASSERT_TRUE(invoiceCopy->rebuild());
    ASSERT_TRUE(commissionCopy->rebuild());
    const db::SeekPage invoiceSeek{"SELECT i.id, i.status, i.created_at FROM invoices i", "invoices i", "i", "",
                                   " ORDER BY i.created_at DESC, i.id DESC"};
    // The sort column created_at is not among the selected ones, so a wrong order shows only
    // through the ids and the other values.
    const db::SeekPage commissionSeek{"SELECT c.id, c.agent_id, c.invoice_id, c.status FROM commissions c",
                                      "commissions c", "c", "", " ORDER BY c.created_at DESC, c.id DESC"};
    using Params = std::vector<std::pair<std::string, std::string>>;
    const Params cases[] = {
        {},
        {{"show_drafts", "true"}},
        {{"status", "paid"}},
        {{"status", "draft"}},
        {{"agent_id", "2"}},
        {{"agent_id", " 2"}},
        {{"invoice_id", "3"}},
        {{"agent_id", "1"}, {"invoice_id", "0"}, {"status", "pending"}},
        {{"agent_id", "x"}},
    };
    // {3, 17} is rows 35 to 51, and {40, 10} would start after 390 rows, beyond the 300 in either
    // table.
    const db::PageParams pages[] = {{1, 50}, {3, 17}, {40, 10}};
    for (const auto& params : cases) {
        // Each parameter set goes through both parsers, so each list is also asked with values
        // found only in the other's rows, such as the status draft for commissions.
        FakeRequest r(params);
        InvoiceFilter invoice = parseInvoiceFilter(r.req);
        CommissionFilter commission = parseCommissionFilter(r.req);
        for (const auto& page : pages) {
            std::string label = (params.empty() ? std::string("no filter") : params.front().first + "=" + params.front().second) +
                                " page " + std::to_string(page.page) + "/" + std::to_string(page.pageSize);
            testing::expectCopyAnswersAsSql(
                *db, *invoiceCopy, [&](db::Connection&) { return std::optional(invoiceCopyQuery(invoice)); },
                invoiceSqlFilter(invoice), invoiceSeek, "invoices i", page, testing::rowTexts, "invoices " + label);
            testing::expectCopyAnswersAsSql(
                *db, *commissionCopy, [&](db::Connection&) { return std::optional(commissionCopyQuery(commission)); },
                commissionSqlFilter(commission), commissionSeek, "commissions c", page, testing::rowTexts,
                "commissions " + label);
        }
    }
}

}  // namespace
}  // namespace dravo::accounting
