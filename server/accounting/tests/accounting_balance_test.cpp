// Bank balances through transactions, payments, deletions and status changes, and refused requests that
// must leave everything as it was.
#include <cstdio>

#include "accounting/operations.h"
#include "accounting/tests/accounting_test_util.h"

namespace dravo::accounting::testutil {
namespace {

// Builds the expected number for the given place in the year's sequence, padded to three digits: 1
// gives "INV-<year>-001". The year comes from the program's own function, so the test does not
// depend on when it runs.
std::string invoiceNumber(int seq) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "INV-%d-%03d", currentInvoiceYear(), seq);
    return buf;
}

// Every account's balance must equal its initial balance plus its confirmed movements.
void expectBooksAgree(AccountingHttp& t) {
    // Lists each disagreeing account as id:difference, so a failure shows which account is off and
    // by how much. Income adds, any other type subtracts, drafts are left out. COALESCE makes an
    // account without movements compare against 0 instead of NULL, which would hide it. The 0.001
    // tolerance absorbs rounding in floating-point sums. With no disagreeing account group_concat
    // has no rows, which q must report as an empty string.
    std::string off = t.q(
        "SELECT group_concat(b.id || ':' || (b.current_balance - b.initial_balance - COALESCE((SELECT "
        "SUM(CASE WHEN x.type='income' THEN x.amount ELSE -x.amount END) FROM transactions x WHERE "
        "x.bank_account_id=b.id AND x.status != 'draft'), 0))) FROM bank_accounts b WHERE "
        "abs(b.current_balance - b.initial_balance - COALESCE((SELECT SUM(CASE WHEN x.type='income' THEN x.amount "
        "ELSE -x.amount END) FROM transactions x WHERE x.bank_account_id=b.id AND x.status != 'draft'), 0)) > 0.001");
    EXPECT_EQ(off, "") << "accounts whose balance disagrees with their transactions";
}

using Balances = AccountingHttp;

// One long sequence in which each step starts from the balances the previous ones left, so
// inserting or reordering a step changes the numbers after it. Account a runs 1000, 1500, 1300,
// 800, 1400, 800, 100, 300, 800; account b runs 0, 300, 700, 1300, 900.
TEST_F(Balances, ScriptedSequenceKeepsBalancesEqualToConfirmedMovements) {
    addAgents();
    int64_t a = bankAccount("Melli", 1000);
    int64_t b = bankAccount("Saman", 0);
    // An id of zero or less would make the later checks meaningless, so these stop the test at
    // once.
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(balance(a), 1000);

    json income = {{"type", "income"}, {"amount", 500}, {"bank_account_id", a}, {"description", "rent"}};
    int64_t t1 = ok("POST", "/api/transactions", income)["id"];
    EXPECT_EQ(balance(a), 1500);

    json draft = {{"type", "expense"}, {"amount", 200}, {"bank_account_id", a}, {"status", "draft"}};
    int64_t t2 = ok("POST", "/api/transactions", draft)["id"];
    EXPECT_EQ(balance(a), 1500) << "a draft never touches a balance";

    // The PUT sends the whole draft again with only the status changed; 1500 - 200 leaves 1300.
    draft["status"] = "confirmed";
    ok("PUT", "/api/transactions/" + std::to_string(t2), draft);
    EXPECT_EQ(balance(a), 1300) << "confirming the draft books it once";
    // Guards against booking on every save instead of on the change: that would take another 200
    // and leave 1100.
    ok("PUT", "/api/transactions/" + std::to_string(t2), draft);
    EXPECT_EQ(balance(a), 1300) << "saving it again changes nothing";

    // Changes account and amount in one save. The old 500 must leave a (1300 - 500 = 800) and the
    // new 300 must arrive at b; applying the new amount to the old account's reversal would leave
    // a at 1000.
    income["bank_account_id"] = b;
    income["amount"] = 300;
    ok("PUT", "/api/transactions/" + std::to_string(t1), income);
    EXPECT_EQ(balance(a), 800);
    EXPECT_EQ(balance(b), 300);

    // An invoice of 2 × 500, paid in parts.
    json item = {{"description", "fee"}, {"quantity", 2}, {"unit_price", 500}};
    // json::array makes the single item a list explicitly. Customer 0 has no name, which is why
    // the transaction description checked further down ends its customer part empty.
    json inv = ok("POST", "/api/invoices", {{"customer_id", 0}, {"items", json::array({item})}});
    int64_t invoice = inv["id"];
    EXPECT_EQ(inv["invoice_number"], invoiceNumber(1));
    // The total was not sent; it is worked out from the item as 2 × 500.
    EXPECT_EQ(num("SELECT total_amount FROM invoices WHERE id=" + std::to_string(invoice)), 1000);
    std::string invPath = "/api/invoices/" + std::to_string(invoice);
    ok("PATCH", invPath + "/status", {{"status", "issued"}});

    json p1 = ok("POST", invPath + "/payments", {{"bank_account_id", b}, {"amount", 400}});
    // 400 of 1000 is paid, so the invoice stays "issued"; a partial payment has no status of its
    // own here.
    EXPECT_EQ(p1["invoice_status"], "issued");
    EXPECT_EQ(balance(b), 700);

    // The remainder is 1000 - 400 = 600, so 700 is refused whole, not cut down to 600. The message
    // names the remainder, and a must stay untouched.
    HttpResult tooMuch = call("POST", invPath + "/payments", {{"bank_account_id", a}, {"amount", 700}});
    EXPECT_EQ(tooMuch.status, 400);
    EXPECT_EQ(tooMuch.json()["error"], "مبلغ پرداختی بیشتر از مبلغ باقی‌مانده (600) است");
    EXPECT_EQ(balance(a), 800);

    // Exactly the remainder is accepted and completes the invoice, so the limit is inclusive.
    json p2 = ok("POST", invPath + "/payments", {{"bank_account_id", a}, {"amount", 600}, {"notes", "cash"}});
    EXPECT_EQ(p2["invoice_status"], "paid");
    EXPECT_EQ(balance(a), 1400);
    // Once the invoice is paid even 1 is refused, with a message of its own rather than one about
    // a remainder of 0.
    HttpResult again = call("POST", invPath + "/payments", {{"bank_account_id", a}, {"amount", 1}});
    EXPECT_EQ(again.json()["error"], "فاکتور قبلاً پرداخت شده است");

    json payments = ok("GET", invPath + "/payments");
    // Must stop the test on a mismatch, because payments[1] is read below and deleted later. The
    // check on its account name also fixes the order: the earlier payment first, p2 second.
    ASSERT_EQ(payments.size(), 2u);
    EXPECT_EQ(payments[1]["bank_account_name"], "Melli");
    EXPECT_EQ(payments[1]["transaction_id"], p2["transaction_id"]);

    // Deleting the only payment that completed it sends the invoice back to "issued".
    ok("DELETE", "/api/invoice-payments/" + payments[1]["id"].dump());
    // Deleting the payment takes its 600 off account a again: 1400 - 600 = 800.
    EXPECT_EQ(balance(a), 800);
    // SQLite writes a floating-point value as text with a decimal part, hence "400.0" here and in
    // the other text comparisons.
    EXPECT_EQ(q("SELECT status || ':' || paid_amount FROM invoices WHERE id=" + std::to_string(invoice)),
              "issued:400.0");
    // The payment's transaction goes with it. Left behind, it would count as a confirmed movement
    // that the balance no longer contains.
    EXPECT_EQ(q("SELECT COUNT(*) FROM transactions WHERE id=" + p2["transaction_id"].dump()), "0");

    // Marking it paid books the remainder on the default account.
    ok("PUT", "/api/settings", {{"default_bank_account_id", b}});
    ok("PATCH", invPath + "/status", {{"status", "paid"}});
    // Only the unpaid part is booked: 1000 - 400 = 600, so b goes from 700 to 1300. Booking the
    // full total would give 1700.
    EXPECT_EQ(balance(b), 1300);
    EXPECT_EQ(q("SELECT paid_amount FROM invoices WHERE id=" + std::to_string(invoice)), "1000.0");
    // Finds the booked transaction by the invoice reference in its notes. The name after "مشتری:"
    // is empty for customer 0. A NULL in any joined column would make the whole text NULL, so this
    // also checks that all three are filled.
    EXPECT_EQ(q("SELECT description || '|' || notes || '|' || category_id FROM transactions WHERE notes LIKE "
                "'invoice_id:%'"),
              "دریافت فاکتور " + invoiceNumber(1) + " - مشتری: |invoice_id:" + std::to_string(invoice) + "|1");

    // A commission of 1000 for an agent who leaves 30 % to the office pays out 700.
    int64_t commission =
        ok("POST", "/api/commissions", {{"agent_id", 2}, {"commission_amount", 1000}, {"deal_type", "فروش"}})["id"];
    std::string comPath = "/api/commissions/" + std::to_string(commission);
    // Agent 2's share for the office is 30 %, so 1000 splits into 300 for the office and 700 for
    // the agent.
    json com = ok("GET", comPath);
    EXPECT_EQ(com["agency_commission_amount"], 300);
    // Dates that may be missing are sent as an object with String and Valid, so an unpaid
    // commission shows an empty String with Valid false rather than null.
    EXPECT_EQ(com["paid_date"], json({{"String", ""}, {"Valid", false}}));
    ok("PATCH", comPath + "/status", {{"status", "paid"}, {"bank_account_id", a}, {"payment_date", "2024-05-01"}});
    // Only the agent's share leaves the account: 800 - 700 = 100. Paying out the full 1000 would
    // give -200.
    EXPECT_EQ(balance(a), 100);
    com = ok("GET", comPath);
    EXPECT_EQ(com["status"], "paid");
    EXPECT_EQ(com["paid_date"], json({{"String", "2024-05-01"}, {"Valid", true}}));
    EXPECT_EQ(q("SELECT description || '|' || amount || '|' || type FROM transactions WHERE id=" +
                com["transaction_id"].dump()),
              "پرداخت کمیسیون فروش - نماینده: Ali Karimi|700.0|expense");
    // The second attempt must fail on the status alone, since the account named is valid and
    // active. Booking it again would take a to -600.
    HttpResult twice = call("PATCH", comPath + "/status", {{"status", "paid"}, {"bank_account_id", a}});
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(balance(a), 100) << "a commission is paid out once";

    ok("DELETE", "/api/transactions/" + std::to_string(t2));
    // t2 was a confirmed expense of 200, so deleting it gives the money back: 100 + 200 = 300.
    EXPECT_EQ(balance(a), 300);

    // The initial balance rises from 1000 to 1500, and the current balance must move by the
    // difference, 300 + 500 = 800. Setting it to 1500 outright would lose the booked movements.
    ok("PUT", "/api/bank-accounts/" + std::to_string(a),
       {{"name", "Melli"}, {"initial_balance", 1500}, {"is_active", 1}});
    EXPECT_EQ(balance(a), 800) << "the balance follows the change of the initial balance";

    // Deleting a payment's transaction takes the payment off its invoice too.
    ok("DELETE", "/api/transactions/" + p1["transaction_id"].dump());
    // p1 brought 400 to b, so 1300 - 400 = 900. The invoice drops from 1000 to 600 paid and is
    // "issued" again.
    EXPECT_EQ(balance(b), 900);
    EXPECT_EQ(q("SELECT status || ':' || paid_amount FROM invoices WHERE id=" + std::to_string(invoice)),
              "issued:600.0");
    // What is left is the remainder received through the status change, a payment of its own.
    EXPECT_EQ(q("SELECT group_concat(amount || ':' || notes) FROM invoice_payments"),
              "600.0:invoice_id:" + std::to_string(invoice));

    // Checked again just before the full comparison. For a that is 1500 - 700 = 800, for b 300 +
    // 600 = 900.
    EXPECT_EQ(balance(a), 800);
    EXPECT_EQ(balance(b), 900);
    expectBooksAgree(*this);

    // Every write left its activity row, with the texts people read in the log.
    EXPECT_EQ(q("SELECT COUNT(*) FROM activity_log WHERE entity_type='invoice_payment' AND action='create' AND "
                "new_values LIKE '%پرداخت 400 برای فاکتور " + invoiceNumber(1) + " به حساب بانکی ثبت شد%'"),
              "1");
    EXPECT_EQ(q("SELECT COUNT(*) FROM activity_log WHERE action='status_change' AND new_values LIKE "
                "'%وضعیت فاکتور " + invoiceNumber(1) + " به paid تغییر کرد%'"),
              "1");
    EXPECT_EQ(q("SELECT COUNT(*) FROM activity_log WHERE entity_type='commission' AND new_values LIKE "
                "'%کمیسیون فروش با مبلغ 1000 پرداخت شد (سهم مشاور: 700، سهم شرکت: 300)%'"),
              "1");
    // Seven requests went to the transactions routes: two creations, three updates and two
    // deletions. Transactions booked or removed through payments and commissions must not add rows
    // under this type, as those are logged under their own.
    EXPECT_EQ(q("SELECT COUNT(*) FROM activity_log WHERE entity_type='transaction'"), "7");
}

// Covers the three outcomes of deleting an account: one still referred to is only switched off,
// one without references loses its row, and one with money on it is refused.
TEST_F(Balances, BankAccountDeletionDeactivatesAccountsStillReferredTo) {
    int64_t used = bankAccount("Used", 0);
    int64_t fresh = bankAccount("Fresh", 0);
    int64_t funded = bankAccount("Funded", 50);
    // Sent without a type or status. Booking and deleting it leaves the account at 0 again, so the
    // balance check cannot be what decides the deletion below.
    int64_t tx = ok("POST", "/api/transactions", {{"amount", 100}, {"bank_account_id", used}})["id"];
    ok("DELETE", "/api/transactions/" + std::to_string(tx));
    // Inserted directly, so no balance is touched. The draft is the only transaction still
    // referring to the account, which shows that drafts count as references too.
    sql("INSERT INTO transactions (type, amount, bank_account_id, status) VALUES ('income', 5, " +
        std::to_string(used) + ", 'draft')");

    // Still answers success, although the row stays and only is_active becomes 0.
    ok("DELETE", "/api/bank-accounts/" + std::to_string(used));
    EXPECT_EQ(q("SELECT is_active FROM bank_accounts WHERE id=" + std::to_string(used)), "0");
    ok("DELETE", "/api/bank-accounts/" + std::to_string(fresh));
    EXPECT_EQ(q("SELECT COUNT(*) FROM bank_accounts WHERE id=" + std::to_string(fresh)), "0");
    HttpResult r = call("DELETE", "/api/bank-accounts/" + std::to_string(funded));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "موجودی حساب باید صفر باشد تا قابل حذف باشد");

    json list = ok("GET", "/api/bank-accounts");
    // Used and Funded remain, Fresh is gone. Used was created before Funded, so finding Funded
    // first shows that the activity decides the order and not the id.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Funded") << "active accounts first";
    EXPECT_EQ(list[1]["is_active"], 0);
}

using Refusals = AccountingHttp;

// Sends a table of requests that must each be refused, and compares a snapshot of the database
// after every one. The setup provides what the cases need: an open invoice with 200 left to pay, a
// cancelled invoice, a closed account and an unpaid commission.
TEST_F(Refusals, BadRequestsAnswerTheirMessageAndWriteNothing) {
    addAgents();
    int64_t a = bankAccount("Melli", 1000);
    int64_t closed = bankAccount("Closed", 0);
    ok("PUT", "/api/bank-accounts/" + std::to_string(closed), {{"name", "Closed"}, {"is_active", 0}});
    int64_t inv = ok("POST", "/api/invoices", {{"total_amount", 1000}})["id"];
    ok("PATCH", "/api/invoices/" + std::to_string(inv) + "/status", {{"status", "issued"}});
    // Paying 800 of 1000 leaves 200, the number that the refusal of a 300 payment quotes below.
    ok("POST", "/api/invoices/" + std::to_string(inv) + "/payments", {{"bank_account_id", a}, {"amount", 800}});
    int64_t cancelled = ok("POST", "/api/invoices", {{"total_amount", 50}})["id"];
    ok("PATCH", "/api/invoices/" + std::to_string(cancelled) + "/status", {{"status", "cancelled"}});
    int64_t com = ok("POST", "/api/commissions", {{"agent_id", 2}, {"commission_amount", 100}})["id"];
    std::string invPay = "/api/invoices/" + std::to_string(inv) + "/payments";
    std::string comStatus = "/api/commissions/" + std::to_string(com) + "/status";
    std::string sa = std::to_string(a), sc = std::to_string(closed);

    // The body is raw text rather than a json value, so that a case can send something that does
    // not parse, or nothing at all.
    struct Case {
        std::string method, path, body;
        int status;
        std::string error;
    };
    // Ids 999 and 4242 are expected to match nothing, so setup must not create them. Each request
    // should break just the rule whose message it expects: several need a valid account id,
    // because a missing account has its own refusal.
    const Case cases[] = {
        {"POST", "/api/transactions", R"({"amount":0,"bank_account_id":)" + sa + "}", 400, "مبلغ باید بیشتر از صفر باشد"},
        {"POST", "/api/transactions", R"({"amount":-5,"bank_account_id":)" + sa + "}", 400, "مبلغ باید بیشتر از صفر باشد"},
        {"POST", "/api/transactions", R"({"amount":"12","bank_account_id":)" + sa + "}", 400, "درخواست نامعتبر است"},
        {"POST", "/api/transactions", R"({"amount":10})", 400, "انتخاب حساب بانکی الزامی است"},
        {"POST", "/api/transactions", R"({"amount":10,"bank_account_id":999})", 400, "حساب بانکی یافت نشد"},
        {"POST", "/api/transactions", R"({"amount":10,"status":"pending","bank_account_id":)" + sa + "}", 400,
         "وضعیت نامعتبر است"},
        {"POST", "/api/transactions", R"({"amount":10,"type":"gift","bank_account_id":)" + sa + "}", 400,
         "نوع تراکنش نامعتبر است"},
        {"POST", "/api/transactions", "not json", 400, "درخواست نامعتبر است"},
        {"PUT", "/api/transactions/abc", R"({"amount":10,"bank_account_id":)" + sa + "}", 400, "invalid id"},
        {"PUT", "/api/transactions/999", R"({"amount":10,"bank_account_id":)" + sa + "}", 404, "transaction not found"},
        {"DELETE", "/api/transactions/999", "", 404, "transaction not found"},
        {"GET", "/api/transactions/1x", "", 400, "invalid id"},
        {"POST", invPay, R"({"amount":300,"bank_account_id":)" + sa + "}", 400,
         "مبلغ پرداختی بیشتر از مبلغ باقی‌مانده (200) است"},
        {"POST", invPay, R"({"amount":0,"bank_account_id":)" + sa + "}", 400, "مبلغ باید بیشتر از صفر باشد"},
        {"POST", invPay, R"({"amount":10})", 400, "حساب بانکی الزامی است"},
        {"POST", invPay, R"({"amount":10,"bank_account_id":)" + sc + "}", 400, "حساب بانکی نامعتبر یا غیرفعال است"},
        {"POST", invPay, R"({"amount":10,"bank_account_id":4242})", 400, "حساب بانکی نامعتبر یا غیرفعال است"},
        {"POST", "/api/invoices/" + std::to_string(cancelled) + "/payments", R"({"amount":10,"bank_account_id":)" + sa + "}",
         400, "فاکتور لغو شده قابل پرداخت نیست"},
        {"POST", "/api/invoices/999/payments", R"({"amount":10,"bank_account_id":)" + sa + "}", 404, "فاکتور یافت نشد"},
        {"PATCH", "/api/invoices/" + std::to_string(inv) + "/status", R"({"status":"bogus"})", 400, "وضعیت نامعتبر است"},
        {"PATCH", "/api/invoices/999/status", R"({"status":"paid"})", 404, "فاکتور یافت نشد"},
        {"DELETE", "/api/invoice-payments/999", "", 404, "پرداخت یافت نشد"},
        {"POST", "/api/invoices", R"({"total_amount":-1})", 400, "مبلغ نامعتبر است"},
        {"POST", "/api/invoices", R"({"items":[{"quantity":1,"unit_price":-3}]})", 400, "مبلغ نامعتبر است"},
        {"POST", "/api/invoices", R"({"items":[5]})", 400, "درخواست نامعتبر است"},
        {"PUT", "/api/invoices/999", R"({"total_amount":5})", 404, "فاکتور یافت نشد"},
        {"DELETE", "/api/invoices/999/items/1", "", 404, "invoice item not found"},
        {"PATCH", comStatus, R"({"status":"done"})", 400, "وضعیت نامعتبر است"},
        {"PATCH", comStatus, R"({"status":"paid"})", 400, "حساب بانکی الزامی است برای پرداخت کمیسیون"},
        {"PATCH", comStatus, R"({"status":"paid","bank_account_id":)" + sc + "}", 400,
         "حساب بانکی نامعتبر یا غیرفعال است"},
        {"PATCH", "/api/commissions/999/status", R"({"status":"approved"})", 404, "کمیسیون یافت نشد"},
        {"PUT", "/api/commissions/999", R"({"commission_amount":5})", 404, "commission not found"},
        {"POST", "/api/commissions", R"({"agent_id":2,"commission_amount":0})", 400, "مبلغ باید بیشتر از صفر باشد"},
        {"POST", "/api/deals/close", R"({"deal_amount":0,"commission_amount":10})", 400,
         "مبلغ معامله و کمیسیون باید بیشتر از صفر باشد"},
        {"POST", "/api/deals/close", R"({"deal_amount":100,"commission_amount":10,"agents":[{"agent_id":2,"percentage":0}]})",
         400, "حداقل یک کمیسیون معتبر لازم است"},
        {"POST", "/api/deals/confirm/999", "", 404, "فاکتور یافت نشد"},
        {"DELETE", "/api/bank-accounts/" + sa, "", 400, "موجودی حساب باید صفر باشد تا قابل حذف باشد"},
        {"POST", "/api/bank-accounts", R"({"name":"  "})", 400, "نام حساب بانکی الزامی است"},
        {"PUT", "/api/bank-accounts/999", R"({"name":"x"})", 404, "حساب بانکی یافت نشد"},
        {"POST", "/api/salaries", R"({"agent_id":3,"year":1403,"month":1})", 400,
         "برای این نماینده تنظیمات حقوق ثبت نشده است"},
        {"PATCH", "/api/salaries/999/pay", "", 404, "حقوق یافت نشد"},
        {"PATCH", "/api/salary-advances/1/status", R"({"status":"bogus"})", 400, "وضعیت نامعتبر است"},
        {"POST", "/api/salary-advances", R"({"agent_id":2,"amount":-1})", 400, "مبلغ باید بیشتر از صفر باشد"},
    };

    // Joins row counts with the balances, activity flags and statuses that a refused request might
    // change without adding a row. The activity log is counted too, so a refusal must not be
    // logged there. In SQL, joining with NULL gives NULL, and group_concat over an empty table is
    // NULL; the accounts, invoices and commission from the setup keep the snapshot from collapsing
    // into a value that hides changes.
    const std::string snapshotSql =
        "SELECT (SELECT COUNT(*) FROM transactions) || '/' || (SELECT COUNT(*) FROM invoices) || '/' || "
        "(SELECT COUNT(*) FROM invoice_items) || '/' || (SELECT COUNT(*) FROM invoice_payments) || '/' || "
        "(SELECT COUNT(*) FROM commissions) || '/' || (SELECT COUNT(*) FROM salaries) || '/' || "
        "(SELECT COUNT(*) FROM salary_advances) || '/' || (SELECT COUNT(*) FROM activity_log) || '/' || "
        "(SELECT group_concat(current_balance || ':' || is_active) FROM bank_accounts) || '/' || "
        "(SELECT group_concat(status || ':' || paid_amount) FROM invoices) || '/' || "
        "(SELECT group_concat(status) FROM commissions)";
    const std::string before = q(snapshotSql);
    for (const auto& c : cases) {
        // Goes through server.request with the token set by hand, since the body must reach the
        // server exactly as written in the table.
        HttpResult r = server.request(c.method, c.path, c.body, {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << " -> " << r.body;
        EXPECT_EQ(r.json()["error"], c.error) << c.method << " " << c.path << " " << c.body;
        // Compared after each case, not once at the end, so the message names the request that
        // wrote. One stray write makes all later cases fail as well, so the first failure is the
        // one to look at.
        EXPECT_EQ(q(snapshotSql), before) << "written by " << c.method << " " << c.path << " " << c.body;
    }
}

// Uses an active user with a valid login and the role secretary, so the refusals come from missing
// permission and not from a failed login.
TEST_F(Refusals, PermissionsAreChecked) {
    // The agent is inserted directly with the password in its stored form, which must match the
    // password used for the login below.
    sql("INSERT INTO agents (id, first_name, last_name, username, password, role, is_active) VALUES (9, 'S', 'T', "
        "'sec', '" + std::string("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08") +
        "', 'secretary', 1)");
    std::string secretary = server.login("sec", "test");
    // Without a token the requests below would test a missing login instead of the role, so the
    // test stops here.
    ASSERT_FALSE(secretary.empty());
    // One path each from transactions, reports and deals, as each route needs its own permission
    // check.
    for (const char* path : {"/api/transactions", "/api/reports/dashboard", "/api/deals/pending"}) {
        HttpResult r = server.get(path, secretary);
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(r.json()["error"], "شما دسترسی به این عملیات را ندارید");
    }
}

}  // namespace
}  // namespace dravo::accounting::testutil
