// The books never disagree with themselves: a payout is booked at most once, nothing is paid with a
// negative amount, a booked record cannot be changed behind its owner's back, reverts and deletions keep
// payments and invoices in step, and invoice numbers carry the Persian year of their issue date.
#include <gtest/gtest.h>

#include <memory>

#include "jalali/jalali.h"
#include "tests/test_server.h"

namespace dravo::accounting {
namespace {

using json = nlohmann::json;
using testing::HttpResult;
using testing::TestServer;

// The refusal messages are compared in full by refused(), so a change of wording on the server has
// to be repeated here.
constexpr const char* kLeavePaid =
    "این کمیسیون پرداخت شده است؛ برای تغییر وضعیت آن ابتدا تراکنش پرداخت کمیسیون را حذف کنید تا موجودی حساب برگردد";
constexpr const char* kPaidTwice = "کمیسیون قبلاً پرداخت شده است";
constexpr const char* kRevertPaidCommission =
    "این کمیسیون پرداخت شده است؛ تا وقتی تراکنش پرداخت آن باقی است وضعیت و مبلغ آن بازگردانی نمی‌شود";
constexpr const char* kNothingToPay = "خالص پرداختی این حقوق مثبت نیست و قابل پرداخت نیست";
constexpr const char* kPaidSalaryLocked = "حقوق پرداخت‌شده قابل ویرایش نیست";

// Requests and SQL against one running office.
class OfficeBooks : public ::testing::Test {
public:
    // A body of nullptr is sent as an empty text, not as the JSON word null; pass json::object()
    // where the route should receive an empty object.
    HttpResult call(const std::string& method, const std::string& path, const json& body = nullptr) {
        return server->request(method, path, body.is_null() ? std::string() : body.dump(),
                               {{"Authorization", "Bearer " + token}});
    }
    json ok(const std::string& method, const std::string& path, const json& body = nullptr) {
        HttpResult r = call(method, path, body);
        EXPECT_EQ(r.status, 200) << method << " " << path << " -> " << r.body;
        return r.json();
    }
    // A refused call: its status and message.
    void refused(const std::string& method, const std::string& path, const json& body, int status,
                 const std::string& error) {
        // Checks the message along with the status, because several different refusals share
        // status 400 and the status alone would not tell which rule stopped the call.
        HttpResult r = call(method, path, body);
        EXPECT_EQ(r.status, status) << method << " " << path << " -> " << r.body;
        EXPECT_EQ(r.json().value("error", std::string()), error) << method << " " << path;
    }
    std::string q(const std::string& sql) { return testing::querySql(server->file("database.db"), sql); }
    double num(const std::string& sql) {
        std::string v = q(sql);
        return v.empty() ? 0 : std::stod(v);
    }
    void sql(const std::string& text) {
        std::string err;
        ASSERT_TRUE(testing::execSql(server->file("database.db"), text, &err)) << err;
    }
    double balance(int64_t account) {
        return num("SELECT current_balance FROM bank_accounts WHERE id=" + std::to_string(account));
    }
    int64_t bankAccount(const std::string& name, double initial) {
        return ok("POST", "/api/bank-accounts", {{"name", name}, {"initial_balance", initial}}).value("id", int64_t{0});
    }
    // Inserts the agent by SQL under an id the test picks. With the default share of 0 the office
    // keeps nothing, so a commission is paid out in full.
    void agent(int64_t id, double agencyShare = 0) {
        sql("INSERT INTO agents (id, first_name, last_name, username, role, agency_share_percent) VALUES (" +
            std::to_string(id) + ", 'Agent', '" + std::to_string(id) + "', 'agent" + std::to_string(id) +
            "', 'agent', " + std::to_string(agencyShare) + ")");
    }
    // Takes the highest id, that is the latest entry of this kind. Call it right after the change
    // in question, before another change of the same action and entity is logged, or it returns
    // the wrong entry.
    int64_t lastActivity(const std::string& action, const std::string& entity) {
        return static_cast<int64_t>(num("SELECT MAX(id) FROM activity_log WHERE action='" + action +
                                        "' AND entity_type='" + entity + "'"));
    }
    HttpResult revert(int64_t entry) { return call("POST", "/revert_activity/" + std::to_string(entry), json::object()); }
    // A payout is recognised by its notes, which read "commission_id:7" or "salary_id:7". Counting
    // those transactions tells how often the record was really paid, whatever its status says.
    int64_t payouts(const std::string& kind, int64_t id) {
        return static_cast<int64_t>(
            num("SELECT COUNT(*) FROM transactions WHERE notes='" + kind + "_id:" + std::to_string(id) + "'"));
    }
    int64_t newCommission(int64_t agentId, double amount) {
        return ok("POST", "/api/commissions", {{"agent_id", agentId}, {"commission_amount", amount}})
            .value("id", int64_t{0});
    }

protected:
    // Does not own the server: Books points it at the one shared by the suite, Ledger at its own
    // member. SetUp has to set it before any helper is used.
    TestServer* server = nullptr;
    std::string token;
};

// One server for the seven cases; every test works on agents, accounts and records of its own.
class Books : public OfficeBooks {
public:
    // Runs once before the first test. If the start fails, the ASSERT returns early and
    // sharedToken_ stays empty, which SetUp then notices and fails each test instead of sending
    // requests to a server that is not there.
    static void SetUpTestSuite() {
        shared_ = std::make_unique<TestServer>();
        ASSERT_TRUE(shared_->start()) << shared_->lastError();
        sharedToken_ = shared_->loginAdmin();
    }
    // Destroys the server after the last test of the suite and not at program exit, where the
    // order of destruction among static objects would matter.
    static void TearDownTestSuite() { shared_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(shared_ && !sharedToken_.empty());
        server = shared_.get();
        token = sharedToken_;
    }

private:
    inline static std::unique_ptr<TestServer> shared_;
    inline static std::string sharedToken_;
};

// path("/api/commissions/", 7, "/status") gives "/api/commissions/7/status"; without a tail it
// ends with the id.
std::string path(const char* base, int64_t id, const char* tail = "") {
    return std::string(base) + std::to_string(id) + tail;
}

// Takes a commission through approved, paid, reopened and paid again, and checks after each stage
// that the status, the number of payout transactions and the account balance tell the same story.
// The agent has no office share, so each payout moves the full 1000.
TEST_F(Books, CommissionIsPaidOutOnceWhateverTheStatusRoundTrips) {
    agent(21);
    int64_t account = bankAccount("commission round trips", 10000);
    int64_t c = newCommission(21, 1000);
    std::string status = path("/api/commissions/", c, "/status");
    ok("PATCH", status, {{"status", "approved"}});
    ok("PATCH", status, {{"status", "paid"}, {"bank_account_id", account}});
    EXPECT_EQ(balance(account), 9000);

    // While its expense stands the commission cannot leave "paid", so it cannot be paid a second time.
    for (const char* back : {"pending", "approved"}) refused("PATCH", status, {{"status", back}}, 400, kLeavePaid);
    // Paying again gets a message of its own, different from the one for leaving "paid".
    refused("PATCH", status, {{"status", "paid"}, {"bank_account_id", account}}, 400, kPaidTwice);
    EXPECT_EQ(q("SELECT status FROM commissions WHERE id=" + std::to_string(c)), "paid");
    EXPECT_EQ(payouts("commission", c), 1);
    EXPECT_EQ(balance(account), 9000);

    // Deleting the payout transaction returns the money and reopens the commission; it can then be paid once more.
    json com = ok("GET", path("/api/commissions/", c));
    // The commission's transaction_id leads to its payout. Deleting that transaction is the way
    // back from "paid", since the status route refuses it.
    ok("DELETE", path("/api/transactions/", com["transaction_id"].get<int64_t>()));
    EXPECT_EQ(balance(account), 10000);
    com = ok("GET", path("/api/commissions/", c));
    // The commission returns to "approved", not to "pending", and its link and paid date are
    // cleared. A link left behind would point to a transaction that no longer exists.
    EXPECT_EQ(com["status"], "approved");
    EXPECT_EQ(com["transaction_id"], 0);
    EXPECT_EQ(com["paid_date"]["Valid"], false);
    ok("PATCH", status, {{"status", "paid"}, {"bank_account_id", account}});
    // Still one payout after the second payment, because the first was deleted: 10000 - 1000 =
    // 9000 once more.
    EXPECT_EQ(payouts("commission", c), 1);
    EXPECT_EQ(balance(account), 9000);

    // A paid commission is neither edited nor deleted while its payout stands.
    refused("PUT", path("/api/commissions/", c), {{"commission_amount", 5000}}, 400,
            "کمیسیون پرداخت‌شده قابل ویرایش نیست؛ ابتدا تراکنش پرداخت آن را حذف کنید");
    refused("DELETE", path("/api/commissions/", c), nullptr, 400,
            "کمیسیون پرداخت‌شده قابل حذف نیست؛ ابتدا تراکنش پرداخت آن را حذف کنید");
    // The refused edit to 5000 must not have been stored before the refusal.
    EXPECT_EQ(num("SELECT commission_amount FROM commissions WHERE id=" + std::to_string(c)), 1000);
}

// An old log entry may be reverted after the commission was paid. What counts is which fields it
// would bring back: notes may return, while the status and the amount are tied to the payout and
// may not.
TEST_F(Books, RevertingACommissionEditNeverReopensItsPayout) {
    agent(22);
    int64_t account = bankAccount("commission revert", 10000);
    int64_t c = newCommission(22, 1000);
    // Sends the amount it already has, so the notes are the one thing this edit changes. Its log
    // entry is fetched at once, before the status changes below add further entries.
    ok("PUT", path("/api/commissions/", c), {{"commission_amount", 1000}, {"notes", "checked"}});
    int64_t edit = lastActivity("update", "commission");
    std::string status = path("/api/commissions/", c, "/status");
    ok("PATCH", status, {{"status", "approved"}});
    ok("PATCH", status, {{"status", "paid"}, {"bank_account_id", account}});

    // The edit changed only the notes: reverting it brings the notes back and leaves the payout alone.
    HttpResult r = revert(edit);
    ASSERT_EQ(r.status, 200) << r.body;
    // The notes are empty again and the status is still "paid"; restoring the whole old record
    // would have set it back to the status from before the payment.
    EXPECT_EQ(q("SELECT status || '|' || notes FROM commissions WHERE id=" + std::to_string(c)), "paid|");
    refused("PATCH", status, {{"status", "paid"}, {"bank_account_id", account}}, 400, kPaidTwice);
    EXPECT_EQ(payouts("commission", c), 1);
    EXPECT_EQ(balance(account), 9000);

    // A logged change of the status or the amount itself is refused while the payout stands.
    for (const char* values : {R"({"status":"approved"})", R"({"commission_amount":400})"}) {
        // Writes log entries by hand, each with a single old value, to try the status and the
        // amount separately. Reverting uses the entity id and old_values of such an entry.
        sql("INSERT INTO activity_log (agent_id, agent_name, action, entity_type, entity_id, old_values, new_values) "
            "VALUES (1, 'x', 'update', 'commission', '" + std::to_string(c) + "', '" + values + "', '{}')");
        int64_t forged = lastActivity("update", "commission");
        r = revert(forged);
        EXPECT_EQ(r.status, 409) << r.body;
        EXPECT_EQ(r.json().value("error", std::string()), kRevertPaidCommission);
        // A refused revert leaves its entry marked as not reverted.
        EXPECT_EQ(q("SELECT reverted FROM activity_log WHERE id=" + std::to_string(forged)), "0");
    }
    EXPECT_EQ(q("SELECT status || '|' || commission_amount FROM commissions WHERE id=" + std::to_string(c)),
              "paid|1000.0");
}

// A salary month may be created with a net pay of zero or less, but it cannot be paid. Otherwise
// the payout would be an expense of nothing, or a negative expense that raises the balance.
TEST_F(Books, SalaryMonthWithNothingToPayIsRefused) {
    agent(23);
    agent(24);
    int64_t account = bankAccount("salary refusals", 10000);
    ok("PUT", "/api/settings", {{"default_bank_account_id", account}});
    // Advances larger than the pay, and a pay of nothing at all.
    ok("POST", "/api/salary-configs", {{"agent_id", 23}, {"base_salary", 1000}});
    ok("POST", "/api/salary-configs", {{"agent_id", 24}, {"base_salary", 0}});
    // An advance of 5000 against a base salary of 1000. It lowers the pay only once its status is
    // "deducted" and when its month matches the salary's, 1390/5 in both places.
    int64_t advance =
        ok("POST", "/api/salary-advances", {{"agent_id", 23}, {"amount", 5000}, {"repay_month", 5}, {"repay_year", 1390}})
            .value("id", int64_t{0});
    ok("PATCH", path("/api/salary-advances/", advance, "/status"), {{"status", "deducted"}});

    struct Case {
        int64_t agent;
        double net;
    };
    // Agent 23 comes to 1000 - 5000 = -4000 and agent 24 to exactly 0, the two sides of the rule
    // that the net pay must be above zero.
    for (const Case& c : {Case{23, -4000}, Case{24, 0}}) {
        int64_t salary = ok("POST", "/api/salaries", {{"agent_id", c.agent}, {"year", 1390}, {"month", 5}})
                             .value("id", int64_t{0});
        EXPECT_EQ(num("SELECT net_payable FROM salaries WHERE id=" + std::to_string(salary)), c.net);
        refused("PATCH", path("/api/salaries/", salary, "/pay"), nullptr, 400, kNothingToPay);
        // After the refusal the month is still open and no payout exists, so nothing was half
        // done.
        EXPECT_EQ(q("SELECT status FROM salaries WHERE id=" + std::to_string(salary)), "pending");
        EXPECT_EQ(payouts("salary", salary), 0);
    }
    EXPECT_EQ(balance(account), 10000);
}

// Once paid, the figures of a month must keep matching the expense that was booked for it. The
// test compares both sides after a refused edit, then shows that a month not yet paid still
// accepts the same bonus.
TEST_F(Books, PaidSalaryMonthIsNotEdited) {
    agent(25);
    int64_t account = bankAccount("salary edits", 10000);
    ok("PUT", "/api/settings", {{"default_bank_account_id", account}});
    ok("POST", "/api/salary-configs", {{"agent_id", 25}, {"base_salary", 5000}});
    int64_t paid = ok("POST", "/api/salaries", {{"agent_id", 25}, {"year", 1391}, {"month", 1}}).value("id", int64_t{0});
    ok("PATCH", path("/api/salaries/", paid, "/pay"));
    EXPECT_EQ(balance(account), 5000);

    refused("PUT", path("/api/salaries/", paid), {{"bonus", 700}, {"deductions", 0}, {"notes", "late bonus"}}, 400,
            kPaidSalaryLocked);
    // Neither the net pay, the bonus nor the notes took a value from the refused request; the
    // empty text after the last bar is the untouched notes.
    EXPECT_EQ(q("SELECT net_payable || '|' || bonus || '|' || notes FROM salaries WHERE id=" + std::to_string(paid)),
              "5000.0|0.0|");
    EXPECT_EQ(num("SELECT amount FROM transactions WHERE notes='salary_id:" + std::to_string(paid) + "'"), 5000);

    // A month still pending is edited as before.
    int64_t open = ok("POST", "/api/salaries", {{"agent_id", 25}, {"year", 1391}, {"month", 2}}).value("id", int64_t{0});
    ok("PUT", path("/api/salaries/", open), {{"bonus", 700}, {"deductions", 0}, {"notes", ""}});
    // 5000 + 700 = 5700, recalculated by the edit.
    EXPECT_EQ(num("SELECT net_payable FROM salaries WHERE id=" + std::to_string(open)), 5700);
}

// Three kinds of transaction belong to another record: an invoice payment, a commission payout and
// a salary payout. Changing the amount, account, type, status or notes on the transaction itself
// would leave its owner with other figures, so the transaction route refuses those fields and
// names the owner.
TEST_F(Books, TransactionsOfAPaymentOrPayoutChangeOnlyThroughTheirOwner) {
    agent(26);
    int64_t a = bankAccount("owned A", 10000);
    int64_t b = bankAccount("owned B", 0);
    ok("PUT", "/api/settings", {{"default_bank_account_id", a}});

    json inv = ok("POST", "/api/invoices", {{"items", json::array({json{{"description", "fee"}, {"unit_price", 1000}}})}});
    int64_t invoice = inv["id"];
    // The invoice is issued before money is taken in for it.
    ok("PATCH", path("/api/invoices/", invoice, "/status"), {{"status", "issued"}});
    int64_t paymentTx = ok("POST", path("/api/invoices/", invoice, "/payments"), {{"bank_account_id", a}, {"amount", 400}})
                            .value("transaction_id", int64_t{0});

    int64_t c = newCommission(26, 300);
    // This commission goes from its first status straight to "paid"; approval in between is not
    // required.
    ok("PATCH", path("/api/commissions/", c, "/status"), {{"status", "paid"}, {"bank_account_id", a}});
    int64_t payoutTx = ok("GET", path("/api/commissions/", c))["transaction_id"];

    ok("POST", "/api/salary-configs", {{"agent_id", 26}, {"base_salary", 200}});
    int64_t salary = ok("POST", "/api/salaries", {{"agent_id", 26}, {"year", 1392}, {"month", 3}}).value("id", int64_t{0});
    int64_t salaryTx = ok("PATCH", path("/api/salaries/", salary, "/pay")).value("transaction_id", int64_t{0});
    // One income and two expenses on the same account: 10000 + 400 - 300 - 200 = 9900.
    EXPECT_EQ(balance(a), 10000 + 400 - 300 - 200);

    struct Owned {
        int64_t tx;
        std::string owner;
    };
    // The refusal names each owner in its own way: the invoice by its number, the commission by
    // its id, the salary by Persian year and month without padding.
    const Owned owned[] = {{paymentTx, "پرداخت فاکتور " + inv["invoice_number"].get<std::string>()},
                           {payoutTx, "پرداخت کمیسیون شماره " + std::to_string(c)},
                           {salaryTx, "پرداخت حقوق 1392/3"}};
    for (const Owned& o : owned) {
        SCOPED_TRACE(o.owner);
        // The stored record is sent back as the body, so every request below differs from it in
        // exactly one field and the refusal can be put down to that field.
        json stored = ok("GET", path("/api/transactions/", o.tx));
        json body = stored;
        const std::string error = "این تراکنش متعلق به " + o.owner +
                                  " است؛ مبلغ، حساب، نوع، وضعیت و یادداشت آن فقط از همان بخش تغییر می‌کند";
        // The type is turned round from what is stored, because the payment is an income and the
        // payouts are expenses; a fixed value would be no change for some of them.
        std::vector<std::pair<const char*, json>> changes = {{"amount", 900},
                                                             {"bank_account_id", b},
                                                             {"type", stored["type"] == "income" ? "expense" : "income"},
                                                             {"status", "draft"},
                                                             {"notes", "moved"}};
        for (const auto& [key, value] : changes) {
            // A fresh copy for each change, so the fields do not pile up from one request to the
            // next.
            json changed = body;
            changed[key] = value;
            refused("PUT", path("/api/transactions/", o.tx), changed, 400, error);
        }
        // What the owner does not keep may change.
        body["description"] = "checked by the office";
        ok("PUT", path("/api/transactions/", o.tx), body);
    }
    // After fifteen refused edits and three accepted ones the payment, the invoice and both
    // balances are as before.
    EXPECT_EQ(q("SELECT amount || '|' || bank_account_id FROM invoice_payments WHERE transaction_id=" +
                std::to_string(paymentTx)),
              "400.0|" + std::to_string(a));
    EXPECT_EQ(num("SELECT paid_amount FROM invoices WHERE id=" + std::to_string(invoice)), 400);
    EXPECT_EQ(balance(a), 10000 + 400 - 300 - 200);
    EXPECT_EQ(balance(b), 0);

    // The owners' own routes keep everything in step: removing the payment takes it off the invoice and the
    // account, deleting the salary payout reopens the month.
    int64_t payment = static_cast<int64_t>(num("SELECT id FROM invoice_payments WHERE transaction_id=" +
                                               std::to_string(paymentTx)));
    ok("DELETE", path("/api/invoice-payments/", payment));
    ok("DELETE", path("/api/transactions/", salaryTx));
    EXPECT_EQ(num("SELECT paid_amount FROM invoices WHERE id=" + std::to_string(invoice)), 0);
    EXPECT_EQ(q("SELECT status || '|' || quote(paid_date) FROM salaries WHERE id=" + std::to_string(salary)),
              "pending|NULL");
    // Removing the payment takes back its 400 and deleting the salary payout returns 200: 9900 -
    // 400 + 200 = 9700. The commission's 300 remains paid.
    EXPECT_EQ(balance(a), 10000 - 300);
}

// Deleting an invoice keeps the money it received: its payments and their income transactions stay (the
// account really holds that money) and can still be listed and removed; its items and unpaid commissions go.
// The delete route and a revert of the invoice's creation do exactly the same.
TEST_F(Books, DeletingAnInvoiceTreatsItsPaymentsAlikeByRouteAndByRevert) {
    agent(27);
    // Each pass has its own account, so the balances of the two ways cannot mix.
    for (const std::string how : {"route", "revert"}) {
        SCOPED_TRACE(how);
        int64_t account = bankAccount("invoice deletion " + how, 0);
        json inv = ok("POST", "/api/invoices",
                      {{"items", json::array({json{{"description", "fee"}, {"unit_price", 1000}}})}});
        int64_t invoice = inv["id"];
        // Fetched before anything else happens to the invoice. Reverting this entry later has to
        // remove the item, commission and status change that came after it as well.
        int64_t created = lastActivity("create", "invoice");
        ok("POST", path("/api/invoices/", invoice, "/items"), {{"description", "extra"}, {"unit_price", 50}});
        ok("POST", "/api/commissions", {{"agent_id", 27}, {"commission_amount", 100}, {"invoice_id", invoice}});
        ok("PATCH", path("/api/invoices/", invoice, "/status"), {{"status", "issued"}});
        int64_t tx = ok("POST", path("/api/invoices/", invoice, "/payments"), {{"bank_account_id", account}, {"amount", 400}})
                         .value("transaction_id", int64_t{0});
        EXPECT_EQ(balance(account), 400);

        // From here on both passes run through the same checks, which is what holds the two ways
        // of deleting to one result.
        if (how == "route") {
            ok("DELETE", path("/api/invoices/", invoice));
        } else {
            HttpResult r = revert(created);
            ASSERT_EQ(r.status, 200) << r.body;
        }
        std::string id = std::to_string(invoice);
        EXPECT_EQ(q("SELECT COUNT(*) FROM invoices WHERE id=" + id), "0");
        EXPECT_EQ(q("SELECT COUNT(*) FROM invoice_items WHERE invoice_id=" + id), "0");
        EXPECT_EQ(q("SELECT COUNT(*) FROM commissions WHERE invoice_id=" + id), "0");
        // The payments are still listed under the id of an invoice that is gone; this is how the
        // money can be found and removed afterwards.
        json payments = ok("GET", path("/api/invoices/", invoice, "/payments"));
        ASSERT_EQ(payments.size(), 1u);
        EXPECT_EQ(payments[0]["transaction_id"], tx);
        EXPECT_EQ(balance(account), 400);

        // Removing the payment also deletes its income transaction and takes the 400 off the
        // account.
        ok("DELETE", path("/api/invoice-payments/", payments[0]["id"].get<int64_t>()));
        EXPECT_EQ(balance(account), 0);
        EXPECT_EQ(q("SELECT COUNT(*) FROM transactions WHERE id=" + std::to_string(tx)), "0");
    }

    // An invoice brought back by reverting its deletion claims only the payments that still exist.
    int64_t account = bankAccount("invoice restore", 0);
    json inv = ok("POST", "/api/invoices", {{"items", json::array({json{{"description", "fee"}, {"unit_price", 1000}}})}});
    int64_t invoice = inv["id"];
    ok("PATCH", path("/api/invoices/", invoice, "/status"), {{"status", "issued"}});
    // The payment covers the whole 1000, so the amount recorded at deletion differs from what is
    // left once the payment is removed below.
    ok("POST", path("/api/invoices/", invoice, "/payments"), {{"bank_account_id", account}, {"amount", 1000}});
    ok("DELETE", path("/api/invoices/", invoice));
    int64_t deleted = lastActivity("delete", "invoice");
    json kept = ok("GET", path("/api/invoices/", invoice, "/payments"));
    ASSERT_EQ(kept.size(), 1u);
    ok("DELETE", path("/api/invoice-payments/", kept[0]["id"].get<int64_t>()));
    HttpResult r = revert(deleted);
    ASSERT_EQ(r.status, 200) << r.body;
    // The invoice comes back as "issued" with 0 paid, because its only payment was removed in
    // between. Bringing back the old paid amount would claim money that the account no longer
    // holds.
    EXPECT_EQ(q("SELECT status || '|' || paid_amount FROM invoices WHERE id=" + std::to_string(invoice)), "issued|0.0");
    EXPECT_EQ(balance(account), 0);
}

// The dates lie on both sides of two Persian new years, so a number based on the Gregorian year
// would show the wrong prefix. 1403 is a leap year with a 30th day in its last month, which makes
// 2025-03-20 still part of it.
TEST_F(Books, InvoiceNumbersTakeTheJalaliYearOfTheirIssueDate) {
    auto number = [&](const std::string& issued) {
        json r = ok("POST", "/api/invoices", {{"issue_date", issued}, {"total_amount", 10}});
        return r.value("invoice_number", std::string());
    };
    std::string nowruz = number("2024-03-20");  // 1403/01/01
    std::string eve = number("2024-03-19");     // 1402/12/29
    std::string lastDay = number("2025-03-20");  // 1403/12/30
    std::string next = number("2025-03-21");    // 1404/01/01
    // rfind with position 0 can match at the very start only, so a result of 0 means that the
    // number begins with this prefix.
    EXPECT_EQ(nowruz.rfind("INV-1403-", 0), 0u) << nowruz;
    EXPECT_EQ(eve.rfind("INV-1402-", 0), 0u) << eve;
    EXPECT_EQ(next.rfind("INV-1404-", 0), 0u) << next;
    // An ASSERT, as the next line cuts the number apart and needs this prefix to be there.
    ASSERT_EQ(lastDay.rfind("INV-1403-", 0), 0u) << lastDay;
    // "INV-1403-" is nine characters long, so substr(9) is the running number. The invoice of 1402
    // made in between does not advance the sequence of 1403, so the second number of that year is
    // one higher than the first. Comparing the two avoids relying on where the sequence started.
    EXPECT_EQ(std::stoi(lastDay.substr(9)), std::stoi(nowruz.substr(9)) + 1) << "one sequence per Persian year";

    // A deal's invoice is issued today and numbered in today's Persian year.
    agent(28);
    json deal = ok("POST", "/api/deals/close", {{"deal_amount", 1000}, {"commission_amount", 100}, {"agent_id", 28}});
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Uses the local date, with tm_year counted from 1900 and tm_mon from 0.
    JalaliDay today = gregorianToJalali(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    EXPECT_EQ(deal.value("invoice_number", std::string()).rfind("INV-" + std::to_string(today.year) + "-", 0), 0u);
}


// Every money route, reverts included, on an office of its own; then the three things the books must
// always say: each balance is its initial balance plus its confirmed movements, each payout exists at most
// once (and exactly once when its record says "paid"), each invoice's paid amount is the sum of its payments.
class Ledger : public OfficeBooks {
public:
    // Gives this test a server of its own, because expectLedgerHolds looks at every row of the
    // tables and would otherwise judge records of other tests too.
    void SetUp() override {
        ASSERT_TRUE(own_.start()) << own_.lastError();
        server = &own_;
        token = own_.loginAdmin();
        ASSERT_FALSE(token.empty());
    }

    // Each query selects the rows that break a rule, so an empty answer is the good case and a
    // failure lists the offenders. The checks are EXPECTs, so one broken rule does not hide the
    // others. Amounts are compared with a tolerance of 0.001 because they are stored as
    // floating-point numbers.
    void expectLedgerHolds() {
        // Income adds and any other type subtracts. Drafts are left out, and a transaction without
        // a status counts as confirmed.
        EXPECT_EQ(q("SELECT group_concat(b.id || ': ' || b.current_balance || ' vs ' || (b.initial_balance + "
                    "COALESCE((SELECT SUM(CASE WHEN x.type='income' THEN x.amount ELSE -x.amount END) FROM transactions "
                    "x WHERE x.bank_account_id=b.id AND COALESCE(x.status,'confirmed') != 'draft'), 0))) FROM "
                    "bank_accounts b WHERE abs(b.current_balance - b.initial_balance - COALESCE((SELECT SUM(CASE WHEN "
                    "x.type='income' THEN x.amount ELSE -x.amount END) FROM transactions x WHERE x.bank_account_id=b.id "
                    "AND COALESCE(x.status,'confirmed') != 'draft'), 0)) > 0.001"),
                  "")
            << "balances that disagree with their transactions";
        // A paid commission needs exactly one transaction with its note and any other needs none.
        // The linked transaction must also carry the commission less the office's share: 1200 with
        // a share of 360 is paid out as 840.
        EXPECT_EQ(q("SELECT group_concat(c.id || ':' || c.status || ':' || (SELECT COUNT(*) FROM transactions x WHERE "
                    "x.notes = 'commission_id:' || c.id)) FROM commissions c WHERE (SELECT COUNT(*) FROM transactions x "
                    "WHERE x.notes = 'commission_id:' || c.id) != (CASE WHEN c.status='paid' THEN 1 ELSE 0 END) OR "
                    "(c.status='paid' AND NOT EXISTS (SELECT 1 FROM transactions x WHERE x.id=c.transaction_id AND "
                    "x.notes='commission_id:' || c.id AND abs(x.amount - (c.commission_amount - "
                    "COALESCE(c.agency_commission_amount,0))) < 0.001))"),
                  "")
            << "commissions paid out other than once";
        // The same rule for salaries, where the payout must equal the net pay and be above zero.
        // The transaction is found through its notes.
        EXPECT_EQ(q("SELECT group_concat(s.id || ':' || s.status) FROM salaries s WHERE (SELECT COUNT(*) FROM "
                    "transactions x WHERE x.notes = 'salary_id:' || s.id) != (CASE WHEN s.status='paid' THEN 1 ELSE 0 "
                    "END) OR (s.status='paid' AND NOT EXISTS (SELECT 1 FROM transactions x WHERE x.notes = 'salary_id:' "
                    "|| s.id AND x.type='expense' AND abs(x.amount - s.net_payable) < 0.001 AND x.amount > 0))"),
                  "")
            << "salary months paid out other than once";
        EXPECT_EQ(q("SELECT group_concat(i.invoice_number || ': ' || i.paid_amount) FROM invoices i WHERE "
                    "abs(i.paid_amount - COALESCE((SELECT SUM(p.amount) FROM invoice_payments p WHERE "
                    "p.invoice_id=i.id), 0)) > 0.001"),
                  "")
            << "invoices whose paid amount is not the sum of their payments";
        // Works from the payment to its transaction and does not look at the invoice, so a payment
        // whose invoice was deleted still has to be backed by an income of the same amount on the
        // same account.
        EXPECT_EQ(q("SELECT group_concat(p.id) FROM invoice_payments p WHERE NOT EXISTS (SELECT 1 FROM transactions x "
                    "WHERE x.id=p.transaction_id AND x.type='income' AND x.bank_account_id=p.bank_account_id AND "
                    "abs(x.amount - p.amount) < 0.001 AND COALESCE(x.status,'confirmed') != 'draft')"),
                  "")
            << "payments whose transaction is missing or says something else";
    }

private:
    TestServer own_;
};

// Sends one long sequence through the money routes and calls expectLedgerHolds at several points,
// so that a broken rule can be placed between two of them. The order matters: every revert takes
// the latest log entry of its kind.
TEST_F(Ledger, HoldsAfterEveryMoneyRouteAndRevert) {
    agent(31, 30);
    agent(32, 0);
    int64_t a = bankAccount("A", 1000);
    int64_t b = bankAccount("B", 0);
    ok("PUT", "/api/settings", {{"default_bank_account_id", a}});
    int64_t spare = bankAccount("Spare", 0);
    // Reverting a creation deletes the account again. Spare has no transactions, and it is created
    // last so that the latest entry is its own and not that of A or B.
    ASSERT_EQ(revert(lastActivity("create", "bank_account")).status, 200);
    EXPECT_EQ(q("SELECT COUNT(*) FROM bank_accounts WHERE id=" + std::to_string(spare)), "0");

    // Categories.
    int64_t cat = ok("POST", "/api/transaction-categories", {{"name", "Rent"}, {"type", "income"}}).value("id", int64_t{0});
    ok("PUT", path("/api/transaction-categories/", cat), {{"name", "Rent in"}, {"type", "income"}});
    ASSERT_EQ(revert(lastActivity("update", "transaction_category")).status, 200);

    // Plain transactions: a draft confirmed later, a move between accounts, a deletion, and reverted edits.
    int64_t t1 = ok("POST", "/api/transactions", {{"amount", 500}, {"bank_account_id", a}, {"category_id", cat}})
                     .value("id", int64_t{0});
    json draft = {{"type", "expense"}, {"amount", 200}, {"bank_account_id", a}, {"status", "draft"}};
    // As a draft this expense leaves the balance alone; the 200 must be taken off when the edit
    // below confirms it.
    int64_t t2 = ok("POST", "/api/transactions", draft).value("id", int64_t{0});
    draft["status"] = "confirmed";
    ok("PUT", path("/api/transactions/", t2), draft);
    // Changes the amount and the account together, from 500 on A to 300 on B. Its revert therefore
    // has to correct two balances, taking 300 off B and giving 500 back to A.
    ok("PUT", path("/api/transactions/", t1), {{"amount", 300}, {"bank_account_id", b}});
    int64_t moved = lastActivity("update", "transaction");
    ASSERT_EQ(revert(moved).status, 200);
    // The opposite direction: a confirmed 200 turns into a draft of 250, which returns the 200.
    // The revert has to book the old 200 again, not 250.
    ok("PUT", path("/api/transactions/", t2), {{"type", "expense"}, {"amount", 250}, {"bank_account_id", a}, {"status", "draft"}});
    ASSERT_EQ(revert(lastActivity("update", "transaction")).status, 200);
    int64_t t3 = ok("POST", "/api/transactions", {{"type", "expense"}, {"amount", 50}, {"bank_account_id", b}})
                     .value("id", int64_t{0});
    ok("DELETE", path("/api/transactions/", t3));

    // The bank account's own figures, edited and reverted.
    ok("PUT", path("/api/bank-accounts/", a), {{"name", "A"}, {"initial_balance", 1500}, {"is_active", 1}});
    // The edit raises the initial balance from 1000 to 1500 and the revert lowers it again; the
    // current balance has to move by the same 500 each time. At the check below A stands at 1000 +
    // 500 - 200 = 1300 and B at 0.
    ASSERT_EQ(revert(lastActivity("update", "bank_account")).status, 200);
    expectLedgerHolds();

    // Invoices: items, payments, the remainder through the status, a payment removed, a revert of an edit.
    json inv = ok("POST", "/api/invoices",
                  {{"items", json::array({json{{"description", "fee"}, {"quantity", 2}, {"unit_price", 500}}})}});
    int64_t i1 = inv["id"];
    int64_t item = ok("POST", path("/api/invoices/", i1, "/items"), {{"description", "x"}, {"unit_price", 1}})
                       .value("id", int64_t{0});
    // The temporary text behind c_str() lives until the end of the whole statement, and path
    // copies it into its result before that.
    ok("DELETE", path("/api/invoices/", i1, ("/items/" + std::to_string(item)).c_str()));
    // No payment stands behind the paid_amount of 999. If it stayed on the invoice, the check of
    // paid amounts against the sum of payments would report it.
    ok("PUT", path("/api/invoices/", i1),
       {{"notes", "edited"}, {"paid_amount", 999},
        {"items", json::array({json{{"description", "fee"}, {"quantity", 2}, {"unit_price", 500}}})}});
    ASSERT_EQ(revert(lastActivity("update", "invoice")).status, 200);
    ok("PATCH", path("/api/invoices/", i1, "/status"), {{"status", "issued"}});
    int64_t p1tx = ok("POST", path("/api/invoices/", i1, "/payments"), {{"bank_account_id", b}, {"amount", 300}})
                       .value("transaction_id", int64_t{0});
    // 300 of 1000 has been paid, so moving the status to "paid" has to book the other 700 as a
    // payment. Without that the paid amount and the payments would part ways.
    ok("PATCH", path("/api/invoices/", i1, "/status"), {{"status", "paid"}});
    // Deletes the transaction and not the payment. The payment of 300 must disappear with it and
    // the invoice's paid amount must fall, or two of the ledger checks fail.
    ok("DELETE", path("/api/transactions/", p1tx));
    expectLedgerHolds();

    // Deals: one confirmed at once and paid, one confirmed later with a new amount.
    json deal = ok("POST", "/api/deals/close",
                   {{"deal_amount", 100000},
                    {"commission_amount", 2000},
                    {"confirm", true},
                    {"agents", json::array({json{{"agent_id", 31}, {"percentage", 60}}, json{{"agent_id", 32}, {"percentage", 40}}})}});
    int64_t i2 = deal["invoice_id"];
    ok("POST", path("/api/invoices/", i2, "/payments"), {{"bank_account_id", a}, {"amount", 2000}});
    int64_t c1 = deal["commission_ids"][0], c2 = deal["commission_ids"][1];
    // The commissions are 1200 and 800. The first pays out 840, as the office keeps 30 % = 360;
    // the second pays out the full 800, from the other account.
    ok("PATCH", path("/api/commissions/", c1, "/status"), {{"status", "paid"}, {"bank_account_id", a}});
    ok("PATCH", path("/api/commissions/", c2, "/status"), {{"status", "paid"}, {"bank_account_id", b}});
    EXPECT_EQ(call("PATCH", path("/api/commissions/", c2, "/status"), {{"status", "approved"}}).status, 400);
    // Takes the second payout back from B and pays it again from A, so B must regain its 800 and A
    // must carry the expense instead.
    ok("DELETE", path("/api/transactions/", ok("GET", path("/api/commissions/", c2))["transaction_id"].get<int64_t>()));
    ok("PATCH", path("/api/commissions/", c2, "/status"), {{"status", "paid"}, {"bank_account_id", a}});
    json later = ok("POST", "/api/deals/close", {{"deal_amount", 5000}, {"commission_amount", 100}, {"agent_id", 32}});
    // Confirms with 150 in place of 100. This commission stays approved and unpaid, so the ledger
    // expects no payout for it.
    ok("POST", path("/api/deals/confirm/", later["invoice_id"].get<int64_t>()), {{"commission_amount", 150}});

    // A commission of its own: edited, the edit reverted, approved, paid, the payout taken back and deleted.
    int64_t c3 = newCommission(31, 400);
    ok("PUT", path("/api/commissions/", c3), {{"commission_amount", 500}});
    // Back to 400 before approval and payment, so the payout is made from the restored amount.
    ASSERT_EQ(revert(lastActivity("update", "commission")).status, 200);
    ok("PATCH", path("/api/commissions/", c3, "/status"), {{"status", "approved"}});
    ok("PATCH", path("/api/commissions/", c3, "/status"), {{"status", "paid"}, {"bank_account_id", b}});
    ok("DELETE", path("/api/transactions/", ok("GET", path("/api/commissions/", c3))["transaction_id"].get<int64_t>()));
    // Allowed again because the deleted payout has reopened the commission; while it was paid, the
    // route would have refused.
    ok("DELETE", path("/api/commissions/", c3));
    expectLedgerHolds();

    // Invoices deleted by the route and by reverting their creation, one of them brought back again.
    for (bool byRevert : {false, true}) {
        json extra = ok("POST", "/api/invoices", {{"total_amount", 700}});
        int64_t id = extra["id"];
        int64_t created = lastActivity("create", "invoice");
        ok("PATCH", path("/api/invoices/", id, "/status"), {{"status", "issued"}});
        ok("POST", path("/api/invoices/", id, "/payments"), {{"bank_account_id", b}, {"amount", 200}});
        if (byRevert) {
            ASSERT_EQ(revert(created).status, 200);
        } else {
            ok("DELETE", path("/api/invoices/", id));
            ASSERT_EQ(revert(lastActivity("delete", "invoice")).status, 200);
        }
    }
    // Cancels an invoice that has a payment of 2000 and two paid commissions behind it; the final
    // check still demands that all of these agree.
    ok("PATCH", path("/api/invoices/", i2, "/status"), {{"status", "cancelled"}});

    // Salaries and advances: the month paid, its earlier edit not revertible any more, an advance deducted.
    ok("POST", "/api/salary-configs", {{"agent_id", 31}, {"base_salary", 3000}});
    ok("POST", "/api/salary-configs", {{"agent_id", 32}, {"base_salary", 1000}});
    // This route takes the id of the setting itself, which is looked up through the agent.
    ok("PUT", path("/api/salary-configs/", static_cast<int64_t>(num("SELECT id FROM agent_salary_config WHERE agent_id=32"))),
       {{"base_salary", 1200}});
    int64_t adv = ok("POST", "/api/salary-advances", {{"agent_id", 32}, {"amount", 300}, {"repay_month", 2}, {"repay_year", 1400}})
                      .value("id", int64_t{0});
    // Raised to 350 and then reverted, so the advance goes into the salary below with its first
    // amount of 300.
    ok("PUT", path("/api/salary-advances/", adv), {{"agent_id", 32}, {"amount", 350}, {"repay_month", 2}, {"repay_year", 1400}});
    ASSERT_EQ(revert(lastActivity("update", "salary_advance")).status, 200);
    ok("PATCH", path("/api/salary-advances/", adv, "/status"), {{"status", "approved"}});
    ok("PATCH", path("/api/salary-advances/", adv, "/status"), {{"status", "deducted"}});
    int64_t gone = ok("POST", "/api/salary-advances", {{"agent_id", 32}, {"amount", 5}, {"repay_month", 3}, {"repay_year", 1400}})
                       .value("id", int64_t{0});
    ok("DELETE", path("/api/salary-advances/", gone));

    int64_t s1 = ok("POST", "/api/salaries", {{"agent_id", 31}, {"year", 1400}, {"month", 2}}).value("id", int64_t{0});
    // Base salary 3000 plus a bonus of 100 makes 3100. The entry of this edit is kept from before
    // the payment, to try reverting it afterwards.
    ok("PUT", path("/api/salaries/", s1), {{"bonus", 100}, {"deductions", 0}, {"notes", ""}});
    int64_t s1edit = lastActivity("update", "salary");
    ok("PATCH", path("/api/salaries/", s1, "/pay"));
    // Bringing back the figures from before the bonus would leave a net pay of 3000 beside a
    // booked expense of 3100.
    EXPECT_EQ(revert(s1edit).status, 409) << "a paid month keeps its figures";
    EXPECT_EQ(call("PATCH", path("/api/salaries/", s1, "/pay")).status, 400);
    // The second month of 1400 matches the deducted advance: 1200 - 300 = 900. The third month has
    // no advance left, as the one of 5 was deleted, and comes to 1200.
    int64_t s2 = ok("POST", "/api/salaries", {{"agent_id", 32}, {"year", 1400}, {"month", 2}}).value("id", int64_t{0});
    ok("PATCH", path("/api/salaries/", s2, "/pay"));
    int64_t s3 = ok("POST", "/api/salaries", {{"agent_id", 32}, {"year", 1400}, {"month", 3}}).value("id", int64_t{0});
    ok("PATCH", path("/api/salaries/", s3, "/pay"));
    // Finds the payout by its notes and deletes it, which reopens the month. Paying again must
    // leave one payout, not two.
    ok("DELETE", path("/api/transactions/", static_cast<int64_t>(num("SELECT id FROM transactions WHERE notes='salary_id:" +
                                                                       std::to_string(s3) + "'"))));
    ok("PATCH", path("/api/salaries/", s3, "/pay"));

    // The reports read what was booked.
    for (const char* report : {"/api/reports/pnl", "/api/reports/commissions", "/api/reports/dashboard", "/api/deals/pending"})
        ok("GET", report);
    // The last check covers everything since the third one: the second pass over invoices, the
    // cancellation, the advances and all salary payments.
    expectLedgerHolds();
    // The three salaries s1, s2 and s3 are paid, and of the commissions c1 and c2. c3 was deleted
    // and the one of the later deal was not paid out, so these counts show that the ledger was not
    // agreeing over empty tables.
    EXPECT_EQ(q("SELECT COUNT(*) FROM salaries WHERE status='paid'"), "3");
    EXPECT_EQ(q("SELECT COUNT(*) FROM commissions WHERE status='paid'"), "2");
}

}  // namespace
}  // namespace dravo::accounting
