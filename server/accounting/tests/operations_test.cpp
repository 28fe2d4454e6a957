// The booking rules called directly on a connection, as the demonstration-data seeder does.
#include <gtest/gtest.h>

#include "accounting/operations.h"
#include "db/schema.h"
#include "tests/test_server.h"

namespace dravo::accounting {
namespace {

TEST(AccountingRules, InvoiceYearAndDealType) {
    // The Persian year of the issue date, Nowruz included; no date or an unreadable one means today.
    struct YearCase {
        const char* date;
        int expected;
    };
    // Nowruz of 1403 fell on 2024-03-20, so the year is 2024 - 622 = 1402 the day before and 2024
    // - 621 = 1403 from then on. 1403 was a leap year, which puts 2025-03-20 still inside it. The
    // time after a date is ignored.
    for (const auto& c : {YearCase{"2024-03-19", 1402}, YearCase{"2024-03-20", 1403}, YearCase{"2024-12-31", 1403},
                          YearCase{"2025-03-20", 1403}, YearCase{"2025-03-21 08:00:00", 1404}})
        EXPECT_EQ(invoiceYear(c.date), c.expected) << c.date;
    EXPECT_EQ(invoiceYear(""), invoiceYear(todayText()));
    EXPECT_EQ(invoiceYear("n/a"), invoiceYear(todayText()));

    struct DealCase {
        const char* in;
        const char* out;
    };
    // Blanks at the ends and letter case do not matter, and the Persian words for rent and sale
    // are understood. Empty or unknown text becomes a sale.
    for (const auto& c : {DealCase{"rental", "rental"}, DealCase{" RENTAL ", "rental"}, DealCase{"اجاره", "rental"},
                          DealCase{" اجاره", "rental"}, DealCase{"sale", "sale"}, DealCase{"فروش", "sale"},
                          DealCase{"", "sale"}, DealCase{"foo", "sale"}})
        EXPECT_EQ(normalizeDealType(c.in), c.out) << c.in;
}

class OperationsOnConnection : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        database = db::Database::open(dir.file("database.db"), db::Kind::Office, err);
        ASSERT_TRUE(database) << err;
        conn = database->acquire(&err);
        ASSERT_TRUE(conn) << err;
        db::createDatabaseSchemaOn(*conn);
    }
    // -1 stands for a missing row or a failed read, which no balance expected here equals.
    double balance(int64_t id) {
        db::Statement st(*conn, "SELECT current_balance FROM bank_accounts WHERE id=?");
        st.bind(1, id);
        return st.step() ? st.f64(0) : -1;
    }
    int64_t count(const char* table) {
        return db::queryInt(*conn, std::string("SELECT COUNT(*) FROM ") + table).value_or(-1);
    }

    // Members are destroyed in reverse order: the connection goes first, then the database, then
    // the directory that holds its file. Keep them in this order.
    testing::TempDir dir;
    std::unique_ptr<db::Database> database;
    db::PooledConnection conn;
};

TEST_F(OperationsOnConnection, InsideACallersTransactionAFailedStepRollsBackOnlyItself) {
    int64_t account = 0;
    ASSERT_TRUE(createBankAccount(*conn, {"Main", "", "", 100}, &account));
    // SQLite does not nest BEGIN, so the operations below have to work inside a transaction that
    // is already open and undo their own part without ending it.
    ASSERT_TRUE(conn->exec("BEGIN IMMEDIATE"));

    TransactionInput t;
    t.amount = 40;
    t.bankAccountId = account;
    ASSERT_TRUE(createTransaction(*conn, t, nullptr));

    // No agent can take a share: the deal is refused and leaves no invoice behind.
    DealInput deal;
    deal.dealAmount = 1000;
    deal.commissionAmount = 100;
    deal.agents = {{5, 0}};
    OpResult refused = closeDeal(*conn, deal, 0, nullptr);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.error, "حداقل یک کمیسیون معتبر لازم است");
    EXPECT_EQ(count("invoices"), 0);

    deal.agents = {{5, 100}};
    DealResult made;
    // The 6 is the highest number used elsewhere, so the invoice gets 6 + 1, written 007.
    ASSERT_TRUE(closeDeal(*conn, deal, 6, &made));
    EXPECT_EQ(made.invoiceNumber, "INV-" + std::to_string(currentInvoiceYear()) + "-007")
        << "numbers continue above the other database's";
    ASSERT_TRUE(conn->exec("COMMIT"));

    // 100 + 40: closing the deal adds an invoice and a commission but no money to the account,
    // hence also the single transaction below.
    EXPECT_EQ(balance(account), 140);
    EXPECT_EQ(count("transactions"), 1);
    EXPECT_EQ(count("commissions"), 1);
}

TEST_F(OperationsOnConnection, PaymentsAndTheirRemovalMoveTheBalanceBothWays) {
    int64_t account = 0;
    ASSERT_TRUE(createBankAccount(*conn, {"Main", "", "", 0}, &account));
    InvoiceInput in;
    // 3 x 100 + 1 x 50 = 350, the exact payment that turns the invoice to paid.
    in.items = {{"a", 3, 100}, {"b", 1, 50}};
    CreatedInvoice inv;
    ASSERT_TRUE(createInvoice(*conn, in, 0, &inv));
    PaymentResult paid;
    ASSERT_TRUE(addInvoicePayment(*conn, inv.id, {account, 350, "", "", 1}, &paid));
    EXPECT_EQ(paid.invoiceStatus, "paid");
    EXPECT_EQ(balance(account), 350);
    RemovedPayment removed;
    ASSERT_TRUE(deleteInvoicePayment(*conn, paid.paymentId, &removed));
    EXPECT_EQ(removed.invoiceStatus, "issued");
    EXPECT_EQ(balance(account), 0);
    // Removing the payment also removes the transaction it had booked.
    EXPECT_EQ(count("transactions"), 0);

    // A payment's transaction keeps its amount: the payment owns it.
    ASSERT_TRUE(addInvoicePayment(*conn, inv.id, {account, 100, "", "", 1}, &paid));
    TransactionInput edit;
    // Loading the stored input and changing one field leaves the amount as the sole cause of the
    // refusal.
    ASSERT_TRUE(loadTransactionInput(*conn, paid.transactionId, &edit));
    edit.amount = 90;
    OpResult refused = updateTransaction(*conn, paid.transactionId, edit);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.error.find("پرداخت فاکتور " + inv.number), std::string::npos) << refused.error;
    EXPECT_EQ(balance(account), 100);
    ASSERT_TRUE(deleteInvoicePayment(*conn, paid.paymentId, &removed));
    EXPECT_EQ(balance(account), 0);
}

}  // namespace
}  // namespace dravo::accounting
