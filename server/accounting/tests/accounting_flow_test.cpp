// Lists and keyset paging, invoice numbers under concurrent creation, deals, salaries and the reports.
#include <cstdio>
#include <set>
#include <thread>

#include "accounting/operations.h"
#include "accounting/tests/accounting_test_util.h"

namespace dravo::accounting::testutil {
namespace {

// Walks the object's iterators and takes key() from each one. In nlohmann::json only object
// iterators have a key, so an array would throw here, while a null value gives an empty list. The
// names come out sorted rather than in the order the server sent them, so the result is good for
// counting members; expectMemberOrder below is the check for order.
std::vector<std::string> keysOf(const json& o) {
    std::vector<std::string> keys;
    for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The server sends records with their members in a fixed order; nlohmann::json sorts keys, so the raw
// body is searched for the order instead.
void expectMemberOrder(const std::string& body, const std::vector<std::string>& members) {
    // The search resumes at the previous hit, so a member that stands earlier in the body than its
    // predecessor is not found and fails the check. Resuming at the hit and not behind it is
    // enough because the next name differs. The quote before the name keeps "id" from matching
    // inside "category_id", and the colon directly after the closing quote expects a body without
    // spaces there.
    size_t at = 0;
    for (const auto& m : members) {
        size_t found = body.find("\"" + m + "\":", at);
        // A failed ASSERT returns from this helper alone; the calling test carries on with its
        // next line.
        ASSERT_NE(found, std::string::npos) << m << " missing or out of order in " << body;
        at = found;
    }
}

using Lists = AccountingHttp;

// Walks one newest-first list by sending each page's last_id back as the next after_id. ids[0] is
// the oldest row and ids[4] the newest, so pages of two must give ids 4 and 3, then 2 and 1, then
// 0 alone.
TEST_F(Lists, KeysetPagingEdges) {
    int64_t a = bankAccount("Melli", 0);
    std::vector<int64_t> ids;
    for (int i = 1; i <= 5; ++i)
        ids.push_back(ok("POST", "/api/transactions",
                         {{"amount", i * 10}, {"bank_account_id", a}, {"transaction_date", "2024-01-0" + std::to_string(i)}})["id"]);
    // A sixth row in the same account, as a draft. The main list leaves it out unless the request
    // asks for it, which is why the totals below say five, show_drafts=true gives six and
    // status=draft gives one.
    ok("POST", "/api/transactions", {{"amount", 1}, {"bank_account_id", a}, {"status", "draft"}});

    // after_id=0 means the start of the list. Sending after_id selects the answer with data,
    // has_more and last_id; sending page selects total and total_pages instead; with neither the
    // answer is a bare array.
    json first = ok("GET", "/api/transactions?after_id=0&page_size=2");
    ASSERT_EQ(first["data"].size(), 2u);
    EXPECT_EQ(first["data"][0]["id"], ids[4]);
    EXPECT_EQ(first["data"][1]["id"], ids[3]);
    EXPECT_EQ(first["has_more"], true);
    EXPECT_EQ(first["last_id"], ids[3]);

    // Continues behind ids[3]: the page holds ids[2] and ids[1], and ids[0] is still left, so
    // has_more stays true.
    json second = ok("GET", "/api/transactions?page_size=2&after_id=" + std::to_string(ids[3]));
    EXPECT_EQ(second["data"][0]["id"], ids[2]);
    EXPECT_EQ(second["has_more"], true);

    // One row is left behind ids[1], so the page is shorter than page_size and last_id is the id
    // of that single row.
    json last = ok("GET", "/api/transactions?page_size=2&after_id=" + std::to_string(ids[1]));
    ASSERT_EQ(last["data"].size(), 1u);
    EXPECT_EQ(last["data"][0]["id"], ids[0]);
    EXPECT_EQ(last["has_more"], false);
    EXPECT_EQ(last["last_id"], ids[0]);

    // Behind the oldest row data is null, not an empty array, and last_id is 0. A client must stop
    // on has_more here, because sending that 0 back as after_id would begin again at the first
    // page.
    json none = ok("GET", "/api/transactions?after_id=" + std::to_string(ids[0]));
    EXPECT_TRUE(none["data"].is_null());
    EXPECT_EQ(none["has_more"], false);
    EXPECT_EQ(none["last_id"], 0);

    // Five rows for a page of five: a full page alone must not be read as a sign that more rows
    // follow.
    json exact = ok("GET", "/api/transactions?after_id=0&page_size=5");
    EXPECT_EQ(exact["data"].size(), 5u);
    EXPECT_EQ(exact["has_more"], false) << "exactly page_size rows left means no more";

    json withDrafts = ok("GET", "/api/transactions?after_id=abc&show_drafts=true&page_size=100");
    EXPECT_EQ(withDrafts["data"].size(), 6u) << "an unparsable after_id is ignored";

    // Offset pages and the plain list over the same rows, newest transaction date first.
    json page = ok("GET", "/api/transactions?page=2&page_size=2");
    // Five confirmed rows in pages of two make three pages. Page 2 skips ids[4] and ids[3] and so
    // begins with ids[2].
    EXPECT_EQ(page["total"], 5);
    EXPECT_EQ(page["total_pages"], 3);
    EXPECT_EQ(page["data"][0]["id"], ids[2]);
    json plain = ok("GET", "/api/transactions?start=2024-01-02&end=2024-01-04");
    ASSERT_TRUE(plain.is_array());
    // Both ends of the range are included: the rows of 2 January, 3 January and 4 January.
    EXPECT_EQ(plain.size(), 3u);
    json drafts = ok("GET", "/api/transactions?status=draft");
    EXPECT_EQ(drafts.size(), 1u);

    // The account's own list scrolls the same way.
    json acct = ok("GET", "/api/bank-accounts/" + std::to_string(a) + "/transactions?after_id=0&page_size=4");
    EXPECT_EQ(acct["data"].size(), 4u);
    EXPECT_EQ(acct["has_more"], true);
}

// Four rows stand around the end of 4 January: one the day before, two on the day (bare and at
// 17:30) and one at the first second of the next day. Compared as plain text, "2024-01-04
// 17:30:00" sorts after "2024-01-04" and would drop out of a range ending on that day, so a bare
// end date has to reach up to the next midnight without including it.
TEST_F(Lists, AnEndDayCoversTheWholeDay) {
    int64_t a = bankAccount("Melli", 0);
    for (const char* when : {"2024-01-03", "2024-01-04", "2024-01-04 17:30:00", "2024-01-05 00:00:00"})
        ok("POST", "/api/transactions", {{"amount", 10}, {"bank_account_id", a}, {"transaction_date", when}});
    struct Case {
        std::string query;
        size_t rows;
    };
    // The last case has an end with a time, where %20 is the space of the URL. It keeps the row of
    // 3 January and the bare 4 January, but not 17:30, so the widening to a whole day applies to
    // bare dates and not to moments.
    const Case cases[] = {
        {"end=2024-01-04", 3},                      // the bare day and the same day with a time
        {"start=2024-01-04&end=2024-01-04", 2},
        {"end=2024-01-03", 1},
        {"end=2024-01-04%2012:00:00", 2},           // a moment stays a moment
    };
    for (const auto& c : cases) {
        json rows = ok("GET", "/api/transactions?" + c.query);
        ASSERT_TRUE(rows.is_array()) << c.query;
        EXPECT_EQ(rows.size(), c.rows) << c.query;
    }
}

// Pins down the JSON that clients read: the order of the members, the defaults filled in for
// fields left out, and which joined names vanish when there is nothing to join. Order is checked
// on the raw body and values on the decoded one.
TEST_F(Lists, RecordShapes) {
    addAgents();
    // Rows with fixed ids, so that the requests below can refer to category 5 and customer 7 and
    // the joined customer name can be compared as text.
    sql("INSERT INTO transaction_categories (id, name, type) VALUES (5, 'Rent', 'income');"
        "INSERT INTO customers (id, first_name, last_name) VALUES (7, 'Reza', 'Moradi');");
    int64_t a = bankAccount("Melli", 0);
    int64_t tx = ok("POST", "/api/transactions",
                    {{"amount", 1500}, {"bank_account_id", a}, {"category_id", 5}, {"customer_id", 7}})["id"];
    HttpResult r = call("GET", "/api/transactions/" + std::to_string(tx));
    expectMemberOrder(r.body, {"id", "type", "category_id", "amount", "description", "transaction_date",
                               "property_lat", "property_lng", "customer_id", "contract_id", "agent_id",
                               "bank_account_id", "status", "notes", "created_at", "updated_at", "category_name",
                               "customer_name", "agent_name", "bank_account_name"});
    json t = r.json();
    // The comparison uses dump() because nlohmann::json treats 1500 and 1500.0 as equal numbers;
    // only the text shows whether a fraction was sent.
    EXPECT_EQ(t["amount"].dump(), "1500") << "whole amounts go out without a fraction";
    EXPECT_EQ(t["customer_name"], "Reza Moradi");
    // The request named no agent and no status. The record still comes back with an agent's name,
    // the request having been made with the admin's token, and with the status "confirmed".
    EXPECT_EQ(t["agent_name"], "مدیر سیستم");
    EXPECT_EQ(t["status"], "confirmed");

    // Without a category or a customer the joined names are left out of the object altogether, so
    // a reader has to test for the member instead of comparing it with null or an empty text.
    int64_t plain = ok("POST", "/api/transactions", {{"amount", 5}, {"bank_account_id", a}})["id"];
    json bare = ok("GET", "/api/transactions/" + std::to_string(plain));
    EXPECT_FALSE(bare.contains("category_name"));
    EXPECT_FALSE(bare.contains("customer_name"));

    int64_t c = ok("POST", "/api/commissions", {{"agent_id", 3}, {"commission_amount", 100}})["id"];
    HttpResult cr = call("GET", "/api/commissions/" + std::to_string(c));
    expectMemberOrder(cr.body, {"id", "agent_id", "transaction_id", "invoice_id", "deal_type", "deal_amount",
                                "commission_amount", "percentage", "status", "paid_date", "notes", "created_at",
                                "updated_at", "agent_name", "agency_commission_amount"});
    // A new commission starts as "pending" when no status is sent. It belongs to no invoice, so
    // the invoice_number member is missing too.
    EXPECT_EQ(cr.json()["status"], "pending");
    EXPECT_FALSE(cr.json().contains("invoice_number"));

    HttpResult br = call("GET", "/api/bank-accounts/" + std::to_string(a));
    expectMemberOrder(br.body, {"id", "name", "account_number", "bank_name", "initial_balance", "current_balance",
                                "currency", "is_active", "notes", "created_at", "updated_at"});
    EXPECT_EQ(br.json()["currency"], "IRR");

    // The second POST for the same agent replaces the first instead of adding a row: one setting
    // remains, with 200 as base salary and switched off. It is still listed although is_active is
    // false.
    ok("POST", "/api/salary-configs", {{"agent_id", 2}, {"base_salary", 100}, {"commission_rate", 5}});
    ok("POST", "/api/salary-configs", {{"agent_id", 2}, {"base_salary", 200}, {"is_active", false}});
    json configs = ok("GET", "/api/salary-configs");
    ASSERT_EQ(configs.size(), 1u) << "one setting per agent";
    EXPECT_EQ(configs[0]["base_salary"], 200);
    EXPECT_EQ(configs[0]["is_active"], false);
    EXPECT_EQ(configs[0]["agent_name"], "Ali Karimi");
    // Asked for singly, agent 2 gets the same setting as in the list, while agent 3, who has none,
    // gets a 404.
    EXPECT_EQ(ok("GET", "/api/salary-configs/2")["id"], configs[0]["id"]);
    EXPECT_EQ(call("GET", "/api/salary-configs/3").status, 404);

    json categories = ok("GET", "/api/transaction-categories?page=1");
    EXPECT_EQ(categories["total"], 1);
    EXPECT_EQ(keysOf(categories["data"][0]).size(), 5u);
}

// Eight threads send six requests each, 48 in all, alternating between the plain invoice route and
// the deal route. Both draw from the same yearly sequence, so the numbers have to be distinct
// across the two routes and run from 001 to 048 without a gap.
TEST_F(Lists, ConcurrentInvoicesNeverShareANumber) {
    addAgents();
    constexpr int kThreads = 8;
    constexpr int kEach = 6;
    // One slot per thread in both vectors. Each worker touches its own index t and the vectors are
    // not resized while workers run, so no lock is needed.
    std::vector<std::vector<std::string>> numbers(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes while the workers are starting;
        // the rest is shared by reference and outlives them, since they are joined before the
        // function ends.
        workers.emplace_back([&, t] {
            testing::HeaderList auth = {{"Authorization", "Bearer " + token}};
            for (int i = 0; i < kEach; ++i) {
                HttpResult r;
                // Since t + i decides, neighbouring threads begin with different routes and both
                // are in use at the same time. Each thread sends three of either kind, which makes
                // 24 plain invoices and 24 deals.
                if ((t + i) % 2 == 0)
                    r = server.request("POST", "/api/invoices", R"({"total_amount": 100})", auth);
                else
                    r = server.request("POST", "/api/deals/close",
                                       R"({"deal_amount": 1000, "commission_amount": 100, "agent_id": 2})", auth);
                // Failures are counted here and checked after the join, so a refused request shows
                // up against its thread and does not put an empty number in the list.
                if (r.status != 200) {
                    ++failures[t];
                    continue;
                }
                numbers[t].push_back(r.json()["invoice_number"].get<std::string>());
            }
        });
    }
    // The slots may be read only after every worker has ended; the join also makes their writes
    // visible to this thread.
    for (auto& w : workers) w.join();

    std::set<std::string> distinct;
    size_t total = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0);
        total += numbers[t].size();
        distinct.insert(numbers[t].begin(), numbers[t].end());
    }
    EXPECT_EQ(total, static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(distinct.size(), total) << "an invoice number was handed out twice";
    char expectLast[32];
    // With 48 invoices the last number ends in "048". The padding to three digits makes the text
    // order of the set match the numeric order as long as the count stays below 1000, so rbegin()
    // is the highest number. It equals the count only when no number was skipped.
    std::snprintf(expectLast, sizeof expectLast, "INV-%d-%03d", currentInvoiceYear(), kThreads * kEach);
    EXPECT_EQ(*distinct.rbegin(), expectLast);
    // The same rule read from the table itself. The text "48/48" is kThreads * kEach written out,
    // so it has to change together with those constants.
    EXPECT_EQ(q("SELECT COUNT(DISTINCT invoice_number) || '/' || COUNT(*) FROM invoices"), "48/48");
}

using Deals = AccountingHttp;

// Follows one deal from closing to confirmation to deletion. Closing makes a draft invoice over
// the commission and one pending commission per agent with a share; confirming with another amount
// rescales all of them in proportion.
TEST_F(Deals, CloseSplitsCommissionsAndConfirmRescalesThem) {
    addAgents();
    // The property carries two customers: 7 in customer_id and 8 in sold_to_customer_id. The
    // invoice and the pending list below must name customer 8.
    sql("INSERT INTO customers (id, first_name, last_name) VALUES (7, 'Owner', 'One'), (8, 'Tenant', 'Two');"
        "INSERT INTO melk (Type, address, price, lat, lng, customer_id, sold_to_customer_id, deal_type) VALUES "
        "('1', 'خیابان آزادی', 90000, 35.7, 51.4, 7, 8, 'rental');");
    // The deal type is sent as a Persian word with spaces around it and is stored as "rental".
    // Agent 4 has a share of 0, gets no commission, and so does not need to exist in the agents
    // table.
    json deal = ok("POST", "/api/deals/close",
                   {{"property_lat", 35.7},
                    {"property_lng", 51.4},
                    {"deal_type", " اجاره "},
                    {"deal_amount", 50000},
                    {"commission_amount", 1000},
                    {"notes", "first visit"},
                    {"agents", json::array({json{{"agent_id", 2}, {"percentage", 60}},
                                            json{{"agent_id", 3}, {"percentage", 40}},
                                            json{{"agent_id", 4}, {"percentage", 0}}})}});
    int64_t invoice = deal["invoice_id"];
    ASSERT_EQ(deal["commission_ids"].size(), 2u);
    EXPECT_EQ(deal["commission_id"], deal["commission_ids"][0]);
    char number[32];
    // Every test of this fixture runs on a server of its own, so the first invoice of the year
    // ends in 001.
    std::snprintf(number, sizeof number, "INV-%d-001", currentInvoiceYear());
    EXPECT_EQ(deal["invoice_number"], number);

    std::string inv = std::to_string(invoice);
    // The invoice bills the commission of 1000, not the deal amount of 50000, and falls due 30
    // days from today.
    EXPECT_EQ(q("SELECT customer_id || '|' || status || '|' || total_amount || '|' || due_date FROM invoices WHERE id=" +
                inv),
              "8|draft|1000.0|" + dateAfterDays(30));
    EXPECT_EQ(q("SELECT description FROM invoice_items WHERE invoice_id=" + inv), "حق‌العمله اجاره ملک - خیابان آزادی");
    // Agent 2 gets 60 % of 1000 = 600, of which the office keeps 30 % = 180; agent 3 gets 400 and
    // the office nothing. The inner query sorts by id because group_concat would otherwise join
    // the rows in no promised order.
    EXPECT_EQ(q("SELECT group_concat(agent_id || ':' || commission_amount || ':' || agency_commission_amount || ':' || "
                "status || ':' || deal_type, ' ') FROM (SELECT * FROM commissions ORDER BY id)"),
              "2:600.0:180.0:pending:rental 3:400.0:0.0:pending:rental");

    // The pending list has one entry per invoice, not per commission: the two names are joined,
    // the amounts cover the whole deal, and agent_id and percentage come from the first
    // commission. agency_share_percent is 30, that agent's own rate, and not 180 of 1000.
    json pending = ok("GET", "/api/deals/pending");
    ASSERT_EQ(pending.size(), 1u);
    json p = pending[0];
    EXPECT_EQ(p["invoice_id"], invoice);
    // No money has been booked for the deal yet; the missing transaction is reported as 0.
    EXPECT_EQ(p["transaction_id"], 0);
    EXPECT_EQ(p["commission_id"], deal["commission_id"]);
    EXPECT_EQ(p["agent_name"], "Ali Karimi، Sara Ahmadi");
    EXPECT_EQ(p["agent_id"], 2);
    EXPECT_EQ(p["percentage"], 60);
    EXPECT_EQ(p["deal_amount"], 50000);
    EXPECT_EQ(p["commission_amount"], 1000);
    EXPECT_EQ(p["agency_commission_amount"], 180);
    EXPECT_EQ(p["agency_share_percent"], 30);
    EXPECT_EQ(p["property_address"], "خیابان آزادی");
    EXPECT_EQ(p["property_price"], 90000);
    EXPECT_EQ(p["customer_name"], "Tenant Two");
    EXPECT_EQ(p["tx_notes"], "first visit");

    EXPECT_TRUE(ok("GET", "/api/invoices").is_null()) << "drafts are hidden unless asked for";
    // No invoice is paid at this point, so a filter on status=paid would find nothing; the one
    // draft comes back because show_drafts replaces that filter.
    json drafts = ok("GET", "/api/invoices?show_drafts=true&status=paid");
    ASSERT_EQ(drafts.size(), 1u) << "show_drafts wins over status";
    EXPECT_EQ(drafts[0]["has_commission"], true);

    // Doubling the commission from 1000 to 2000 doubles each part: 600 becomes 1200, its office
    // share 180 becomes 360, and 400 becomes 800. The deal amount stays at 50000. The invoice goes
    // from draft to issued and the commissions from pending to approved, and the new notes replace
    // "first visit".
    ok("POST", "/api/deals/confirm/" + inv, {{"commission_amount", 2000}, {"notes", "signed"}});
    EXPECT_EQ(q("SELECT status || '|' || total_amount || '|' || notes FROM invoices WHERE id=" + inv),
              "issued|2000.0|signed");
    EXPECT_EQ(q("SELECT unit_price || ':' || total FROM invoice_items WHERE invoice_id=" + inv), "2000.0:2000.0");
    EXPECT_EQ(q("SELECT group_concat(commission_amount || ':' || agency_commission_amount || ':' || status || ':' || "
                "deal_amount, ' ') FROM (SELECT * FROM commissions ORDER BY id)"),
              "1200.0:360.0:approved:50000.0 800.0:0.0:approved:50000.0");
    EXPECT_TRUE(ok("GET", "/api/deals/pending").is_null());
    EXPECT_EQ(q("SELECT COUNT(*) FROM activity_log WHERE action='update' AND entity_type='deal_confirm'"), "1");

    // Confirmed at once, without a split: the named agent takes it all; the items make the total.
    json direct = ok("POST", "/api/deals/close",
                     {{"deal_amount", 800},
                      {"commission_amount", 100},
                      {"agent_id", 3},
                      {"confirm", true},
                      {"items", json::array({json{{"description", "x"}, {"quantity", 2}, {"unit_price", 300}}})}});
    std::string id2 = direct["invoice_id"].dump();
    // Two pieces at 300 make 600, which takes precedence over the commission_amount of 100 for the
    // invoice total and for the agent's commission alike.
    EXPECT_EQ(q("SELECT status || '|' || total_amount FROM invoices WHERE id=" + id2), "issued|600.0");
    EXPECT_EQ(q("SELECT agent_id || ':' || commission_amount || ':' || status || ':' || percentage FROM commissions "
                "WHERE invoice_id=" + id2),
              "3:600.0:approved:100.0");

    // Deleting a deal's invoice removes its unpaid commissions and items.
    ok("DELETE", "/api/invoices/" + inv);
    // The commissions of this deal were approved but not paid out, so they go with the invoice.
    EXPECT_EQ(q("SELECT COUNT(*) FROM commissions WHERE invoice_id=" + inv), "0");
    EXPECT_EQ(q("SELECT COUNT(*) FROM invoice_items WHERE invoice_id=" + inv), "0");
}

// A salary is the base salary plus approved commissions of the month plus the bonus, less deducted
// advances and deductions. Around each part that counts the test places one that must not: a
// pending commission, an approved one of another month, and an advance that was not deducted.
TEST_F(Deals, SalaryAddsApprovedCommissionsAndTakesDeductedAdvances) {
    addAgents();
    // The salary is made for the current Persian month because the commissions created through the
    // API carry today's date and must fall into it.
    JalaliDay today = jalaliToday();
    int64_t a = bankAccount("Melli", 20000);
    ok("PUT", "/api/settings", {{"default_bank_account_id", a}});
    ok("POST", "/api/salary-configs", {{"agent_id", 2}, {"base_salary", 10000}, {"commission_rate", 5}});
    int64_t approved = ok("POST", "/api/commissions", {{"agent_id", 2}, {"commission_amount", 1000}})["id"];
    ok("PATCH", "/api/commissions/" + std::to_string(approved) + "/status", {{"status", "approved"}});
    ok("POST", "/api/commissions", {{"agent_id", 2}, {"commission_amount", 5555}});
    // An approved commission of another month does not count.
    sql("INSERT INTO commissions (agent_id, commission_amount, status, created_at) VALUES (2, 777, 'approved', "
        "'2001-01-01 10:00:00')");
    // An advance is tied to a salary by its repay month and year. This one is also moved to
    // "deducted"; the copy of 999 sent afterwards has the same month but keeps its first status,
    // so it is not subtracted.
    json adv = {{"agent_id", 2}, {"amount", 300}, {"repay_month", today.month}, {"repay_year", today.year}};
    int64_t deducted = ok("POST", "/api/salary-advances", adv)["id"];
    ok("PATCH", "/api/salary-advances/" + std::to_string(deducted) + "/status", {{"status", "deducted"}});
    adv["amount"] = 999;
    ok("POST", "/api/salary-advances", adv);

    json body = {{"agent_id", 2}, {"year", today.year}, {"month", today.month}, {"bonus", 200}, {"deductions", 100}};
    int64_t salary = ok("POST", "/api/salaries", body)["id"];
    std::string path = "/api/salaries/" + std::to_string(salary);
    json s = ok("GET", path);
    // 10000 + 1000 + 200 - 300 - 100 = 10800. The pending 5555 and the 777 of 2001 stay outside,
    // and the commission_rate of 5 adds nothing to the total.
    EXPECT_EQ(s["base_salary"], 10000);
    EXPECT_EQ(s["commission_total"], 1000);
    EXPECT_EQ(s["advances"], 300);
    EXPECT_EQ(s["net_payable"], 10800);
    // An empty date goes out as an object with String and Valid, not as null; clients have to look
    // at Valid.
    EXPECT_EQ(s["paid_date"], json({{"String", ""}, {"Valid", false}}));

    // An agent has at most one salary per month, so sending the same body again is a conflict and
    // not an update.
    HttpResult dup = call("POST", "/api/salaries", body);
    EXPECT_EQ(dup.status, 409);
    EXPECT_EQ(dup.json()["error"], "حقوق این ماه قبلاً ثبت شده است");

    // An edit recalculates the net pay from the stored parts: 10000 + 1000 - 300 = 10700.
    ok("PUT", path, {{"deductions", 0}, {"bonus", 0}, {"notes", "n"}});
    EXPECT_EQ(ok("GET", path)["net_payable"], 10700);

    // The request names no account; the money leaves the default_bank_account_id saved in the
    // settings above.
    json paid = ok("PATCH", path + "/pay");
    EXPECT_EQ(balance(a), 20000 - 10700);
    char desc[128];
    std::snprintf(desc, sizeof desc, "پرداخت حقوق %d/%d - نماینده: Ali Karimi", today.year, today.month);
    // The payout is an expense whose notes hold "salary_id:" and the id. That text ties the
    // transaction to its salary, so its exact form matters.
    EXPECT_EQ(q("SELECT description || '|' || type || '|' || category_id || '|' || notes FROM transactions WHERE id=" +
                paid["transaction_id"].dump()),
              std::string(desc) + "|expense|2|salary_id:" + std::to_string(salary));
    s = ok("GET", path);
    EXPECT_EQ(s["status"], "paid");
    EXPECT_EQ(s["paid_date"]["Valid"], true);
    // A second payment is refused with 400, and the balance check shows that nothing more was
    // booked.
    EXPECT_EQ(call("PATCH", path + "/pay").status, 400);
    EXPECT_EQ(balance(a), 20000 - 10700) << "a salary is paid once";

    json list = ok("GET", "/api/salaries?year=" + std::to_string(today.year) + "&page=1");
    EXPECT_EQ(list["total"], 1);
    json advances = ok("GET", "/api/salary-advances?status=deducted");
    ASSERT_EQ(advances.size(), 1u);
    EXPECT_EQ(advances[0]["agent_name"], "Ali Karimi");
    // Taken into a salary, the advance stays.
    EXPECT_EQ(call("DELETE", "/api/salary-advances/" + std::to_string(deducted)).status, 400);
    EXPECT_EQ(ok("GET", "/api/salary-advances?status=deducted").size(), 1u);
}

using Reports = AccountingHttp;

// Rows with fixed dates and amounts go in by SQL, so every figure of the three reports can be
// worked out by hand. Category 9 does not exist, account B is inactive, and the draft expense lies
// within January, so its status alone keeps it out.
TEST_F(Reports, FiguresOnAKnownFixture) {
    addAgents();
    sql("INSERT INTO transaction_categories (id, name, type) VALUES (1, 'Fees', 'income'), (2, 'Salaries', 'expense');"
        "INSERT INTO bank_accounts (id, name, initial_balance, current_balance, is_active) VALUES "
        "(1, 'A', 0, 1000, 1), (2, 'B', 0, 50, 0);"
        "INSERT INTO transactions (type, category_id, amount, transaction_date, status, created_at) VALUES "
        "('income', 1, 1000, '2024-01-10', 'confirmed', '2024-01-10 09:00:00'),"
        "('income', 1, 500, '2024-01-31 10:00:00', 'confirmed', '2024-01-31 10:00:00'),"
        "('income', 9, 300, '2024-01-15', 'confirmed', '2024-01-15 09:00:00'),"
        "('expense', 2, 400, '2024-01-20', 'confirmed', '2024-01-20 09:00:00'),"
        "('expense', 2, 999, '2024-01-21', 'draft', '2024-03-01 09:00:00'),"
        "('income', 1, 700, '2024-02-01', 'confirmed', '2024-02-01 09:00:00');"
        "INSERT INTO commissions (agent_id, commission_amount, agency_commission_amount, status, created_at) VALUES "
        "(2, 1000, 300, 'pending', '2024-01-05 10:00:00'), (2, 500, 150, 'paid', '2024-01-06 10:00:00'),"
        "(3, 2000, 0, 'approved', '2024-01-07 10:00:00'), (3, 100, 0, 'pending', '2024-03-01 10:00:00');"
        "INSERT INTO salaries (agent_id, year, month, net_payable, status) VALUES (2, 1402, 10, 5000, 'pending'),"
        "(3, 1402, 10, 3000, 'paid');");

    HttpResult r = call("GET", "/api/reports/pnl?start=2024-01-01&end=2024-01-31");
    ASSERT_EQ(r.status, 200);
    expectMemberOrder(r.body, {"start_date", "end_date", "total_income", "total_expense", "net_profit", "by_category"});
    json pnl = r.json();
    EXPECT_EQ(pnl["start_date"], "2024-01-01");
    EXPECT_EQ(pnl["end_date"], "2024-01-31");
    // 1000 + 500 + 300 = 1800, where the 500 was booked at 10:00 on the end day itself. The 700 of
    // 1 February falls outside.
    EXPECT_EQ(pnl["total_income"], 1800) << "the whole end day counts, drafts and later days do not";
    EXPECT_EQ(pnl["total_expense"], 400);
    EXPECT_EQ(pnl["net_profit"], 1400);
    // Arrays are compared with their order, so this also fixes the sequence of the categories. The
    // income of the unknown category 9 is kept under a stand-alone label instead of being lost
    // from the sum.
    json expected = json::array({json{{"category_id", 2}, {"category_name", "Salaries"}, {"type", "expense"}, {"total", 400}, {"count", 1}},
                                 json{{"category_id", 1}, {"category_name", "Fees"}, {"type", "income"}, {"total", 1500}, {"count", 2}},
                                 json{{"category_id", 9}, {"category_name", "بدون دسته"}, {"type", "income"}, {"total", 300}, {"count", 1}}});
    EXPECT_EQ(pnl["by_category"], expected);
    json all = ok("GET", "/api/reports/pnl");
    // Without a range the 700 of February joins in, 1800 + 700 = 2500, and the start is reported
    // as 0000-01-01.
    EXPECT_EQ(all["total_income"], 2500);
    EXPECT_EQ(all["start_date"], "0000-01-01");

    // Answers are kept for a while per range: a new row shows in another range at once, in this one later.
    sql("INSERT INTO transactions (type, category_id, amount, transaction_date, status) VALUES "
        "('income', 1, 100, '2024-01-05', 'confirmed')");
    // The kept answer for this range still says 1800 without the new 100. The range ending a day
    // earlier has not been asked for before and is worked out afresh: 1000 + 300 + 100 = 1400, the
    // 500 of the 31st being outside.
    EXPECT_EQ(ok("GET", "/api/reports/pnl?start=2024-01-01&end=2024-01-31")["total_income"], 1800);
    EXPECT_EQ(ok("GET", "/api/reports/pnl?start=2024-01-01&end=2024-01-30")["total_income"], 1400);

    json commissions = ok("GET", "/api/reports/commissions?start=2024-01-01&end=2024-01-31");
    // The largest total comes first. Agent 3 has only the 2000 of January here, as the 100 of
    // March is out of range, and that approved amount counts as pending because it is not paid
    // yet. Agent 2 has 1000 pending and 500 paid.
    json expectedCom = json::array(
        {json{{"agent_id", 3}, {"agent_name", "Sara Ahmadi"}, {"total_commission", 2000}, {"total_agency_commission", 0},
              {"total_deals", 1}, {"pending_amount", 2000}, {"paid_amount", 0}},
         json{{"agent_id", 2}, {"agent_name", "Ali Karimi"}, {"total_commission", 1500}, {"total_agency_commission", 450},
              {"total_deals", 2}, {"pending_amount", 1000}, {"paid_amount", 500}}});
    EXPECT_EQ(commissions, expectedCom);

    json dash = ok("GET", "/api/reports/dashboard");
    // The dashboard has no range and is asked for the first time, so it includes the new row: 2500
    // + 100 = 2600.
    EXPECT_EQ(dash["total_income"], 2600);
    EXPECT_EQ(dash["total_expense"], 400);
    EXPECT_EQ(dash["net_profit"], 2200);
    // Everything not yet paid, from any month: 1000 + 2000 + 100 = 3100.
    EXPECT_EQ(dash["pending_commissions"], 3100);
    EXPECT_EQ(dash["unpaid_salaries"], 5000);
    // The inactive account B with its 50 is left out of both the balance and the count.
    EXPECT_EQ(dash["total_bank_balance"], 1000);
    EXPECT_EQ(dash["bank_accounts_count"], 1);
    // Seven transactions exist and the draft is not shown. The row of 100 comes first although its
    // transaction date is early January: it was inserted last and without a created_at, while the
    // 700 has one of 1 February.
    ASSERT_EQ(dash["recent_transactions"].size(), 6u);
    EXPECT_EQ(dash["recent_transactions"][0]["amount"], 100);
    EXPECT_EQ(dash["recent_transactions"][1]["amount"], 700);

    // The archive has its own figures, not the main database's kept answer.
    json archived = server.request("GET", "/api/reports/dashboard", {},
                                   {{"Authorization", "Bearer " + token}, {"X-Database", "archive"}})
                        .json();
    // The main dashboard was answered just before, so an answer kept without regard to the
    // database would show 2600 here.
    EXPECT_EQ(archived["total_income"], 0);
    EXPECT_EQ(archived["bank_accounts_count"], 0);
}

}  // namespace
}  // namespace dravo::accounting::testutil
