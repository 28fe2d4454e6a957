// The transactions of one bank account over HTTP: many booked on the same day, across page boundaries, must
// each come exactly once and in one order, whether a page is read through SQL or from the list's copy.
#include "accounting/tests/accounting_test_util.h"

#include <chrono>
#include <thread>

namespace dravo::accounting::testutil {
namespace {

class BankAccountTransactions : public AccountingHttp {
protected:
    // The ids of every page of `size`, in the order the pages give them, and the totals each page reported.
    std::vector<int64_t> allPages(int64_t account, int size, std::vector<int64_t>& totals) {
        std::vector<int64_t> ids;
        totals.clear();
        for (int page = 1;; ++page) {
            json j = ok("GET", "/api/bank-accounts/" + std::to_string(account) + "/transactions?page=" +
                                   std::to_string(page) + "&page_size=" + std::to_string(size));
            totals.push_back(j.value("total", int64_t{-1}));
            if (j["data"].is_null()) break;
            for (const auto& t : j["data"]) ids.push_back(t["id"].get<int64_t>());
        }
        return ids;
    }
};

TEST_F(BankAccountTransactions, RowsOfOneDateKeepOneOrderAcrossPages) {
    // Three dates, most rows on the same one, booked in an order unrelated to their ids, with another account's
    // and drafts among them.
    const char* dates[] = {"'2025-03-01'", "'2025-03-01'", "'2025-02-01 09:00:00'", "'2025-03-01'", "'2025-03-01'",
                           "'2025-01-15'", "'2025-03-01'", "'2025-02-01 09:00:00'", "'2025-03-01'", "'2025-03-01'",
                           "'2025-03-01'", "'2025-01-15'"};
    std::string insert = "INSERT INTO transactions (id, type, amount, transaction_date, status, bank_account_id) VALUES ";
    std::vector<int64_t> ids = {40, 3, 17, 25, 8, 31, 12, 5, 36, 21, 2, 14};
    for (size_t i = 0; i < ids.size(); ++i)
        insert += (i ? ", (" : "(") + std::to_string(ids[i]) + ", 'income', 100, " + dates[i] + ", " +
                  (i % 4 == 0 ? "'draft'" : "'confirmed'") + ", 1)";
    insert += ", (50, 'income', 100, '2025-03-01', 'confirmed', 2), (51, 'income', 100, '2025-03-01', 'confirmed', NULL)";
    sql(insert);
    // Newest day first, and within a day the newest id first.
    const std::vector<int64_t> expected = {40, 36, 25, 21, 12, 8, 3, 2, 17, 5, 31, 14};
    for (int size : {1, 2, 5, 50}) {
        std::vector<int64_t> totals;
        EXPECT_EQ(allPages(1, size, totals), expected) << "through SQL, pages of " << size;
        for (int64_t t : totals) EXPECT_EQ(t, 12);
    }
    // The copy is built in the background once a page found it missing.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    for (int size : {1, 2, 5, 50}) {
        std::vector<int64_t> totals;
        EXPECT_EQ(allPages(1, size, totals), expected) << "from the copy, pages of " << size;
        for (int64_t t : totals) EXPECT_EQ(t, 12);
    }
    std::vector<int64_t> totals;
    EXPECT_EQ(allPages(2, 10, totals), std::vector<int64_t>{50});
    EXPECT_EQ(allPages(9, 10, totals), std::vector<int64_t>{});
    EXPECT_EQ(totals, std::vector<int64_t>{0});

    // Without a page: the whole list in the same order; after another program's write, the new row at once.
    json plain = ok("GET", "/api/bank-accounts/1/transactions");
    std::vector<int64_t> plainIds;
    for (const auto& t : plain) plainIds.push_back(t["id"].get<int64_t>());
    EXPECT_EQ(plainIds, expected);
    sql("INSERT INTO transactions (id, type, amount, transaction_date, status, bank_account_id) VALUES "
        "(1, 'income', 100, '2025-03-01', 'confirmed', 1)");
    std::vector<int64_t> withNew = expected;
    withNew.insert(withNew.begin() + 8, 1);
    EXPECT_EQ(allPages(1, 3, totals), withNew);
    EXPECT_EQ(totals.front(), 13);
}

}  // namespace
}  // namespace dravo::accounting::testutil
