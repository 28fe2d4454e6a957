// Amounts and references a booking may name: whole numbers the web UI holds exactly, customers and bank
// accounts that exist, and advances that stay once a salary has taken them.
#include "accounting/tests/accounting_test_util.h"

namespace dravo::accounting::testutil {
namespace {

// The limit in Persian digits is 2^53 - 1. The tests compare the whole text, so it has to match
// the server's message to the character.
const std::string kMoneyInvalid =
    "مبلغ نامعتبر است: فقط عدد صحیح تا ۹٬۰۰۷٬۱۹۹٬۲۵۴٬۷۴۰٬۹۹۱ (مثبت یا منفی) پذیرفته می‌شود";

using MoneyInput = AccountingHttp;

TEST_F(MoneyInput, AmountsAreWholeNumbersWithinTheSafeRange) {
    int64_t account = bankAccount("Cash", 1000);
    json base = {{"type", "income"}, {"amount", 100}, {"bank_account_id", account}, {"description", "x"}};
    struct Case {
        json amount;
        int status;
    };
    // 1500000.0 is a floating-point JSON number but whole, so it passes. 2^53 is the first value
    // out of range on either side, 18446744073709551615 does not fit a signed 64-bit integer, and
    // 1e300 is whole but far too large. The string "100" is refused although its digits would do.
    const Case cases[] = {
        {9007199254740991LL, 200}, {1500000.0, 200},         {9007199254740992LL, 400},
        {-9007199254740992LL, 400}, {18446744073709551615ULL, 400}, {1.5, 400},
        {1e300, 400},              {"100", 400},
    };
    for (const auto& c : cases) {
        json body = base;
        body["amount"] = c.amount;
        auto r = call("POST", "/api/transactions", body);
        EXPECT_EQ(r.status, c.status) << c.amount.dump() << " " << r.body;
        if (c.status == 400) {
            // A number that breaks the rule gets the message about amounts; the string is the
            // wrong type and gets the general one for an invalid request.
            EXPECT_EQ(r.json()["error"], c.amount.is_number() ? kMoneyInvalid : "درخواست نامعتبر است") << c.amount.dump();
        }
    }
    // Nothing refused was booked.
    EXPECT_EQ(q("SELECT COUNT(*) FROM transactions"), "2");
    // The first row is the largest amount allowed; the cast shows it as an integer, and a last
    // digit other than 1 would mean it was rounded on the way.
    EXPECT_EQ(q("SELECT CAST(amount AS INTEGER) FROM transactions ORDER BY id LIMIT 1"), "9007199254740991");

    // The same rule for every amount of a booking, nested items included.
    struct Route {
        std::string method, path;
        json body;
    };
    // The extra braces round the item make "items" an array of one object. The deal names no
    // agents, yet the error expected is the amount's, so amounts have to be checked first.
    const Route routes[] = {
        {"POST", "/api/bank-accounts", {{"name", "B"}, {"initial_balance", 0.25}}},
        {"POST", "/api/invoices", {{"items", {{{"description", "a"}, {"unit_price", 10.5}}}}}},
        {"POST", "/api/invoices", {{"total_amount", 1e20}}},
        {"POST", "/api/salary-advances", {{"agent_id", 1}, {"amount", 0.1}}},
        {"POST", "/api/deals/close", {{"deal_amount", 2.5}, {"deal_type", "sale"}}},
    };
    for (const auto& route : routes) {
        auto r = call(route.method, route.path, route.body);
        EXPECT_EQ(r.status, 400) << route.path << " " << r.body;
        EXPECT_EQ(r.json()["error"], kMoneyInvalid) << route.path;
    }
    EXPECT_EQ(q("SELECT COUNT(*) FROM invoices"), "0");
    EXPECT_EQ(q("SELECT COUNT(*) FROM salary_advances"), "0");
}

TEST_F(MoneyInput, NamedCustomersAndAccountsMustExist) {
    auto unknownAccount = call("POST", "/api/transactions", {{"type", "income"}, {"amount", 5}, {"bank_account_id", 999}});
    EXPECT_EQ(unknownAccount.status, 400) << unknownAccount.body;
    int64_t account = bankAccount("Cash", 0);
    // The account is real here, so the unknown customer is the one thing left to refuse.
    auto r = call("POST", "/api/transactions", {{"type", "income"}, {"amount", 5}, {"bank_account_id", account},
                                           {"customer_id", 4242}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "مشتری انتخاب‌شده یافت نشد");
    r = call("POST", "/api/invoices", {{"customer_id", 4242}, {"total_amount", 100}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "مشتری انتخاب‌شده یافت نشد");
    EXPECT_EQ(q("SELECT COUNT(*) FROM transactions"), "0");
    EXPECT_EQ(q("SELECT COUNT(*) FROM invoices"), "0");

    // Names no customer, so the payment below can fail for its account alone.
    json invoice = ok("POST", "/api/invoices", {{"total_amount", 100}});
    std::string payments = "/api/invoices/" + std::to_string(invoice["id"].get<int64_t>()) + "/payments";
    r = call("POST", payments, {{"amount", 50}, {"bank_account_id", 999}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(q("SELECT COUNT(*) FROM invoice_payments"), "0");
    // A customer left out (0) stays allowed, and real references pass.
    ok("POST", "/api/transactions", {{"type", "income"}, {"amount", 5}, {"bank_account_id", account}});
    ok("POST", payments, {{"amount", 50}, {"bank_account_id", account}});
    // 0 + 5 + 50: the refused bookings moved nothing.
    EXPECT_EQ(balance(account), 55);
}

TEST_F(MoneyInput, ADeductedAdvanceStays) {
    addAgents();
    json pending = ok("POST", "/api/salary-advances", {{"agent_id", 2}, {"amount", 300}});
    json deducted = ok("POST", "/api/salary-advances", {{"agent_id", 2}, {"amount", 200}});
    std::string deductedPath = "/api/salary-advances/" + std::to_string(deducted["id"].get<int64_t>());
    // This advance goes through approved to deducted, while the other one keeps its first status
    // and serves as the one that can still be deleted.
    ok("PATCH", deductedPath + "/status", {{"status", "approved"}});
    ok("PATCH", deductedPath + "/status", {{"status", "deducted"}});

    auto r = call("DELETE", deductedPath);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "این پیش‌پرداخت از حقوق کسر شده است و حذف نمی‌شود");
    EXPECT_EQ(q("SELECT COUNT(*) FROM salary_advances"), "2");
    ok("DELETE", "/api/salary-advances/" + std::to_string(pending["id"].get<int64_t>()));
    // An unknown id is a 404, apart from the 400 for a refusal.
    EXPECT_EQ(call("DELETE", "/api/salary-advances/9999").status, 404);

    // The deletion of the other advance is in the event log, and undoing it is refused in words.
    std::string entry = q("SELECT id FROM activity_log WHERE action='delete' AND entity_type='salary_advance'");
    r = call("POST", "/revert_activity/" + entry, json::object());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "بازگردانی حذف پیش‌پرداخت ممکن نیست؛ آن را دوباره ثبت کنید");
    // The deducted advance is the one left; a refused undo must not bring the other back.
    EXPECT_EQ(q("SELECT COUNT(*) FROM salary_advances"), "1");
}

}  // namespace
}  // namespace dravo::accounting::testutil
