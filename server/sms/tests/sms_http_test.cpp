// The SMS service against a fake gateway: settings and status, sends with every number form and the
// opt-out line, failures in the log, texts, archive refusals, match sends, the automatic messages.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/context.h"
#include "sms/sms_service.h"
#include "sms/sms_triggers.h"
#include "sms/tests/fake_gateway.h"
#include "tests/test_server.h"

namespace dravo::sms {
namespace {

using dravo::testing::FakeGateway;
using dravo::testing::TestServer;
using Json = nlohmann::json;

// Distinctive enough that finding it in a response, a file or a log row can only mean the password
// leaked there.
const std::string kPassword = "gateway-pass-7731";

// Reads in binary so that database files come through byte for byte. A file that can't be opened
// gives an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One gateway and one server serve the whole suite. SetUp clears only the fake's state and
// sms_log, so settings, customers, contracts and invoices live on from test to test. A test that
// changes a switch or the sender number therefore has to put it back.
class SmsHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gateway = new FakeGateway();
        // The gateway must be up before the settings are saved, because its address goes into them
        // as base_url.
        ASSERT_TRUE(gateway->start());
        server = new TestServer();
        ASSERT_TRUE(server->startInProcess()) << server->lastError();
        admin = server->loginAdmin();
        auto r = server->put("/api/sms/settings",
                             {{"username", "office"}, {"password", kPassword}, {"from", "50004001"}, {"enabled", true},
                              {"base_url", gateway->baseUrl()}},
                             admin);
        ASSERT_EQ(r.status, 200) << r.body;
    }
    static void TearDownTestSuite() {
        // The server goes first, so nothing can call the gateway while it is being torn down; the
        // release then frees any answer still held.
        delete server;
        gateway->release();
        delete gateway;
    }
    void SetUp() override {
        gateway->mode = FakeGateway::Mode::Json;
        gateway->clear();
        // The log is also the memory of which automatic messages went out, so emptying it makes an
        // old contract or invoice due again for the next timed pass.
        exec("DELETE FROM sms_log");
    }
    // Writes straight to the database file, past the server's own checks. A failing ASSERT here
    // marks the test as failed but returns only from this helper, so the calling test runs on.
    static void exec(const std::string& sql) {
        std::string err;
        ASSERT_TRUE(testing::execSql(server->file("database.db"), sql, &err)) << sql << ": " << err;
    }
    static std::string query(const std::string& sql) { return testing::querySql(server->file("database.db"), sql); }
    // Sets four switches in one call. The status lists five triggers, and the one not named here
    // keeps its value.
    static void enableTriggers(bool on) {
        auto r = server->put("/api/sms/settings",
                             {{"triggers", {{"contract_expiry", on}, {"invoice_reminder", on}, {"customer_welcome", on},
                                           {"visit_reminder", on}}}},
                             admin);
        ASSERT_EQ(r.status, 200) << r.body;
    }

    static inline FakeGateway* gateway = nullptr;
    static inline TestServer* server = nullptr;
    static inline std::string admin;
};

TEST_F(SmsHttp, StatusShowsTheAccountButNeverThePassword) {
    auto r = server->get("/api/sms/status", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    Json s = r.json();
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["configured"], true);
    EXPECT_EQ(s["has_password"], true);
    EXPECT_EQ(s["username"], "office");
    EXPECT_EQ(s["from"], "50004001");
    // The fake gives the credit as the text "5230.5"; the status must turn it into a number.
    EXPECT_EQ(s["credit"], 5230.5);
    EXPECT_EQ(s["numbers"], Json({"50004001", "3000505"}));
    EXPECT_EQ(s["triggers"].size(), 5u);
    EXPECT_EQ(r.body.find(kPassword), std::string::npos);
    // The gateway got the clear password; nothing the server keeps holds it.
    EXPECT_EQ(gateway->calls().at(0).form["password"], kPassword);
    // The write-ahead file is searched too, since SQLite can keep fresh rows there before they
    // reach the main database file.
    for (const char* f : {"database.db", "database.db-wal", "server.log"})
        EXPECT_EQ(fileText(server->file(f)).find(kPassword), std::string::npos) << f;
}

// Each write names one member, and the others must survive it. An empty password counts as "not
// changed", so a form that can't show the stored password can be saved without wiping it.
TEST_F(SmsHttp, SettingsWriteOnlyThePresentMembers) {
    auto r = server->put("/api/sms/settings", {{"from", "3000505"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    Json s = server->get("/api/sms/status", admin).json();
    EXPECT_EQ(s["from"], "3000505");
    EXPECT_EQ(s["username"], "office");
    EXPECT_EQ(s["has_password"], true);
    EXPECT_EQ(server->put("/api/sms/settings", {{"password", ""}}, admin).status, 200);  // empty keeps it
    EXPECT_EQ(server->get("/api/sms/status", admin).json()["has_password"], true);
    // An unknown trigger name and an address that isn't HTTP are both refused with 400.
    EXPECT_EQ(server->put("/api/sms/settings", {{"triggers", {{"nonsense", true}}}}, admin).status, 400);
    EXPECT_EQ(server->put("/api/sms/settings", {{"base_url", "ftp://x"}}, admin).status, 400);
    // Puts the sender number back, since the status test expects 50004001.
    EXPECT_EQ(server->put("/api/sms/settings", {{"from", "50004001"}}, admin).status, 200);
    // Changes to the settings are logged with their new values, so that log is searched for the
    // password as well.
    EXPECT_EQ(query("SELECT count(*) FROM activity_log WHERE entity_type='sms_settings' AND new_values LIKE '%" +
                    kPassword + "%'"),
              "0");
}

// The recipients are compared as typed, before they are normalised. Four spellings of one mobile
// therefore give four messages, and the results come back in the order of the request.
TEST_F(SmsHttp, EveryNumberFormReachesTheSameMobileWithTheOptOutLine) {
    Json to = {"+98 912-345 6789", "0098 912 345 6789", "989123456789", "9123456789", "0912345678"};
    auto r = server->post("/api/sms/send", {{"recipients", to}, {"text", "  سلام  "}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    Json results = r.json()["results"];
    // Typed forms are distinct texts, so each is one recipient; the last is refused.
    ASSERT_EQ(results.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i]["status"], "sent") << results[i];
        EXPECT_EQ(results[i]["recipient"], "09123456789");
    }
    EXPECT_EQ(results[4]["status"], "failed");
    EXPECT_EQ(results[4]["error"], "invalid Iranian mobile number \"0912345678\"");
    auto sends = gateway->sends();
    ASSERT_EQ(sends.size(), 4u);
    EXPECT_EQ(sends[0].form["to"], "09123456789");
    // The spaces around the text are trimmed, then the opt-out line is added on a line of its own.
    EXPECT_EQ(sends[0].form["text"], "سلام\nلغو 11");

    r = server->post("/api/sms/send", {{"recipients", {"09121111111"}}, {"text", "خبر\nلغو 11"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(gateway->sends().back().form["text"], "خبر\nلغو 11");  // already ends with it: unchanged
    // Four messages from the first request and one from the second; the refused number doesn't
    // count as sent.
    EXPECT_EQ(query("SELECT count(*) FROM sms_log WHERE \"trigger\"='manual' AND status='sent' AND recid != ''"), "5");
}

// Each refusal is a 400 for the whole request, decided before anything is sent or logged. The
// third case names a customer that doesn't exist, which leaves no recipient and so gives the same
// error as an empty list.
TEST_F(SmsHttp, ManualSendRefusalsLoseNothing) {
    struct Case {
        Json body;
        std::string error;
    };
    const Case cases[] = {
        {{{"recipients", {"09121111111"}}, {"text", "   "}}, "متن پیامک نباید خالی باشد"},
        {{{"recipients", Json::array()}, {"text", "x"}}, "حداقل یک گیرنده مشخص کنید"},
        {{{"customer_ids", {999999}}, {"text", "x"}}, "حداقل یک گیرنده مشخص کنید"},
    };
    for (const auto& c : cases) {
        auto r = server->post("/api/sms/send", c.body, admin);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.json()["error"], c.error);
    }
    ASSERT_EQ(server->put("/api/sms/settings", {{"enabled", false}}, admin).status, 200);
    auto r = server->post("/api/sms/send", {{"recipients", {"09121111111"}}, {"text", "x"}}, admin);
    // Sending is switched on again before the answer is checked, so the later tests find it
    // enabled whatever the checks below say.
    ASSERT_EQ(server->put("/api/sms/settings", {{"enabled", true}}, admin).status, 200);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "SMS غیرفعال است. ابتدا آن را از تنظیمات پیامک فعال کنید");
    EXPECT_TRUE(gateway->sends().empty());
    EXPECT_EQ(query("SELECT count(*) FROM sms_log"), "0");
}

// The two routes report the same gateway failure differently. A send answers 200 with the error in
// that recipient's result, because other recipients may have succeeded, while the test message has
// a single recipient and answers 502.
TEST_F(SmsHttp, GatewayFailuresAreLoggedAndNeverFailTheRequest) {
    gateway->mode = FakeGateway::Mode::HttpError;
    auto r = server->post("/api/sms/send", {{"recipients", {"09121111111"}}, {"text", "x"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["results"][0]["error"], "SMS gateway HTTP 500: gateway exploded");
    EXPECT_EQ(query("SELECT status || '|' || error FROM sms_log"), "failed|SMS gateway HTTP 500: gateway exploded");
    // A failed attempt gets its time as well, not only a successful one.
    EXPECT_NE(query("SELECT sent_at FROM sms_log"), "");

    auto t = server->post("/api/sms/test", {{"to", "09121111111"}}, admin);
    EXPECT_EQ(t.status, 502);
    gateway->mode = FakeGateway::Mode::Json;
    t = server->post("/api/sms/test", {{"to", "09121111111"}}, admin);
    ASSERT_EQ(t.status, 200) << t.body;
    EXPECT_EQ(t.json()["status"], "sent");
    EXPECT_FALSE(t.json()["recid"].get<std::string>().empty());
    EXPECT_EQ(server->post("/api/sms/test", {{"to", "12"}}, admin).status, 400);

    // With a page the log answers with an object holding total and data; without one, as in the
    // next request, it is a bare array.
    auto log = server->get("/api/sms/log?trigger=test&status=sent&page=1", admin).json();
    EXPECT_EQ(log["total"], 1);
    EXPECT_EQ(log["data"][0]["trigger"], "test");
    auto failed = server->get("/api/sms/log?status=failed", admin).json();
    // One failure from the send and one from the first test message. The number "12" was refused
    // with 400 and left no failed row.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_GT(failed[0]["id"].get<int64_t>(), failed[1]["id"].get<int64_t>());  // newest first
}

// Every page of the log, near the newest or counted from the oldest, holds the rows the whole log holds
// there, newest first, for each filter a deep page seeks through.
TEST_F(SmsHttp, LogPagesHoldEachMessageOnceNewestFirst) {
    // Builds 31 rows whose ids are 200 to 230 in shuffled order: row 0 gets 200, row 1 gets 212,
    // row 2 gets 224 and row 3 gets 205, since 36 mod 31 is 5. As 31 is prime no id comes twice.
    // Insertion order and id order differ, so a page sorted by the wrong one shows up.
    std::string values;
    const char* statuses[] = {"sent", "failed", "sent", "pending", "failed"};
    const char* triggers[] = {"manual", "rent_reminder", "property_match"};
    for (int i = 0; i < 31; ++i)
        values += std::string(i ? ", " : "") + "(" + std::to_string(200 + (i * 12) % 31) + ", '0912000" +
                  std::to_string(1000 + i) + "', 'متن " + std::to_string(i) + "', '" + triggers[i % 3] + "', '" +
                  statuses[i % 5] + "', " + (i % 5 == 0 ? "NULL" : "'2026-01-01 10:00:00'") + ")";
    exec("INSERT INTO sms_log (id, recipient, text, \"trigger\", status, sent_at) VALUES " + values);
    struct Case {
        std::string filter, where;
    };
    // The same filter written twice, as a query string and as SQL. Of the 31 rows, 12 are failed,
    // 10 are rent reminders and 5 are both manual and sent.
    const std::vector<Case> cases = {
        {"", "1=1"},
        {"status=failed", "status = 'failed'"},
        {"trigger=rent_reminder", "\"trigger\" = 'rent_reminder'"},
        {"trigger=manual&status=sent", "\"trigger\" = 'manual' AND status = 'sent'"},
    };
    for (const auto& c : cases) {
        // The inner query sorts and the outer one joins the ids, so the expected list comes from
        // the table itself, not from the route under test.
        const std::string want =
            query("SELECT group_concat(id) FROM (SELECT id FROM sms_log WHERE " + c.where + " ORDER BY id DESC)");
        ASSERT_FALSE(want.empty()) << c.filter;
        std::string unpaged;
        for (const auto& m : server->get("/api/sms/log?" + c.filter, admin).json())
            unpaged += (unpaged.empty() ? "" : ",") + m["id"].dump();
        EXPECT_EQ(unpaged, want) << c.filter << " unpaged";
        // The sizes give full and partly filled last pages: 31 rows make 31 pages of 1, 11 of 3, 8
        // of 4 and 4 of 10, the last of these holding a single row.
        for (int size : {1, 3, 4, 10}) {
            std::string got;
            int64_t pages = 1;
            // Starts with one page and takes the real number from each answer. The ids of all
            // pages are strung together, so a row that is lost, repeated or out of place between
            // two pages makes the string differ.
            for (int64_t page = 1; page <= pages; ++page) {
                Json body = server->get("/api/sms/log?" + c.filter + "&page_size=" + std::to_string(size) +
                                            "&page=" + std::to_string(page),
                                        admin)
                                .json();
                pages = body["total_pages"].get<int64_t>();
                for (const auto& m : body["data"]) {
                    got += (got.empty() ? "" : ",") + m["id"].dump();
                    // Row i was given id 200 + 12i mod 31; 13 undoes the 12.
                    const int i = (m["id"].get<int>() - 200) * 13 % 31;
                    // 12 * 13 is 156, which leaves 1 when divided by 31. Id 205 thus gives 5 * 13
                    // = 65, which leaves 3: it must carry the text of row 3.
                    EXPECT_EQ(m["text"], "متن " + std::to_string(i));
                    EXPECT_EQ(m["sent_at"].is_null(), i % 5 == 0) << m;
                }
            }
            EXPECT_EQ(got, want) << c.filter << " at " << size << " a page";
        }
    }
}

// The list has a fixed order that the test relies on: the welcome text is first, contract expiry
// third and the visit reminder last. An edited text is listed with its {{name}} placeholder
// unfilled, and a reset answers with the default body again.
TEST_F(SmsHttp, TextsHaveDefaultsEditsAndReset) {
    auto list = server->get("/api/sms/templates", admin).json();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[2]["name"], "contract_expiry");
    EXPECT_EQ(list[4]["name"], "visit_reminder");
    EXPECT_EQ(list[4]["body"], defaultBody("visit_reminder"));
    EXPECT_NE(list[2]["body"].get<std::string>().find("به پایان می‌رسد"), std::string::npos);
    EXPECT_EQ(list[0]["category"], "sms");

    // Only the known events have a text; another name is a 404 and doesn't create one, and the
    // same holds for a reset.
    auto bad = server->put("/api/sms/templates/birthday", {{"body", "x"}}, admin);
    EXPECT_EQ(bad.status, 404);
    EXPECT_EQ(bad.json()["error"], "unknown sms event");
    ASSERT_EQ(server->put("/api/sms/templates/customer_welcome", {{"body", "خوش آمدید {{name}}"}}, admin).status, 200);
    EXPECT_EQ(server->get("/api/sms/templates", admin).json()[0]["body"], "خوش آمدید {{name}}");
    auto reset = server->post("/api/sms/templates/customer_welcome/reset", Json::object(), admin);
    ASSERT_EQ(reset.status, 200);
    EXPECT_EQ(reset.json()["body"], defaultBody("customer_welcome"));
    EXPECT_EQ(server->get("/api/sms/templates", admin).json()[0]["body"], defaultBody("customer_welcome"));
    EXPECT_EQ(server->post("/api/sms/templates/nope/reset", Json::object(), admin).status, 404);
}

// The X-Database header selects the archive, where reads are refused like writes. Each route gets
// the body {}, and the answer must still be the archive's 403 rather than a complaint about
// missing fields.
TEST_F(SmsHttp, EveryRouteIsRefusedOnTheArchive) {
    testing::HeaderList archive = {{"X-Database", "archive"}};
    struct Route {
        std::string method, path;
    };
    const Route routes[] = {{"GET", "/api/sms/status"},        {"PUT", "/api/sms/settings"},
                            {"POST", "/api/sms/test"},         {"POST", "/api/sms/send"},
                            {"POST", "/api/sms/match-send"},   {"GET", "/api/sms/log"},
                            {"GET", "/api/sms/templates"},     {"PUT", "/api/sms/templates/customer_welcome"},
                            {"POST", "/api/sms/templates/customer_welcome/reset"}};
    for (const auto& rt : routes) {
        auto r = server->request(rt.method, rt.path, "{}", {{"Authorization", "Bearer " + admin}, archive[0]});
        EXPECT_EQ(r.status, 403) << rt.path;
        EXPECT_EQ(r.json()["code"], "archive_read_only") << rt.path;
    }
    // The status route normally asks the gateway for the credit, so an empty call list shows that
    // the refusal comes before that too.
    EXPECT_TRUE(gateway->calls().empty());
}

TEST_F(SmsHttp, MatchSendTextsEveryMatchingCustomerEachTime) {
    exec("INSERT INTO types (name, icon) VALUES ('آپارتمان', 'building')");
    std::string type = query("SELECT id FROM types WHERE name='آپارتمان'");
    // The property holds the id of its type, while the message has to show the type's name.
    exec("INSERT INTO melk (\"Type\", metraj, address, price, lat, lng, status, deal_type, prepaid_price, monthly_rent) "
         "VALUES ('" + type + "', '90', 'ونک، کوچه یک', 0, 35.7001, 51.4001, 'available', 'rental', 300000000, 12000000)");
    // The deposit of 300,000,000 lies within the first customer's 250 to 320 million and below the
    // second one's 900 million, so exactly one customer matches.
    exec("INSERT INTO customers (first_name, last_name, phone1_new, prepaid_budget_min, prepaid_budget_max, "
         "desired_deal_type) VALUES ('سارا', 'احمدی', '09350000001', 250000000, 320000000, 'rental'), "
         "('علی', 'کریمی', '09350000002', 900000000, 990000000, 'rental')");
    auto r = server->post("/api/sms/match-send", {{"lat", 35.7001}, {"lng", 51.4001}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["matched"], 1);
    EXPECT_EQ(r.json()["results"][0]["status"], "sent");
    // This is a copy of the recorded calls, so the reference to the text below stays valid while
    // more messages are sent.
    auto sends = gateway->sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].form["to"], "09350000001");
    const std::string& text = sends[0].form["text"];
    EXPECT_NE(text.find("سلام سارا احمدی"), std::string::npos) << text;
    EXPECT_NE(text.find("نوع: آپارتمان"), std::string::npos) << text;
    EXPECT_NE(text.find("300,000,000 تومان (اجاره ماهانه 12,000,000)"), std::string::npos) << text;
    // A property is known by its coordinates, so the log row refers to it by both, written with
    // six decimals: 35.7001 becomes 35.700100.
    EXPECT_EQ(query("SELECT related_id FROM sms_log"), "35.700100,51.400100");
    ASSERT_EQ(server->post("/api/sms/match-send", {{"lat", 35.7001}, {"lng", 51.4001}}, admin).status, 200);
    EXPECT_EQ(gateway->sends().size(), 2u);  // this route sends again each time
    // No property lies at these coordinates, which is a 404, unlike a property without matching
    // customers.
    auto missing = server->post("/api/sms/match-send", {{"lat", 1}, {"lng", 2}}, admin);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["error"], "ملک یافت نشد");
}

// Runs the timed pass twice for the same day. The first pass sends what is due and records it in
// sms_log, and the second finds those records and sends nothing.
TEST_F(SmsHttp, ExpiryAndInvoiceMessagesGoOutOnceEach) {
    enableTriggers(true);
    exec("INSERT INTO customers (id, first_name, last_name, phone1_new) VALUES (501, 'مریم', 'رضایی', '0912 222 3344')");
    exec("INSERT INTO melk (\"Type\", address, lat, lng, phone, customer_id) VALUES ('1', 'خیابان آزادی', 35.1, 51.1, '', 501)");
    // The contracts name no customer: the number is found through the property at the same
    // coordinates and its customer_id. Seen from 2026-02-27 with 30 days' notice, 71 ends in 11
    // days, 72 in 103 days, and 73 ended on 1 February.
    exec("INSERT INTO contracts (id, property_lat, property_lng, rent_end_date, notification_days_before) VALUES "
         "(71, 35.1, 51.1, '2026-03-10', 30), (72, 35.1, 51.1, '2026-06-10', 30), (73, 35.1, 51.1, '2026-02-01', 30)");
    // Invoice 81 has 4,000,000 left to pay and 84 has 700,000. A draft like 82 is not yet owed,
    // and 83 is paid in full.
    exec("INSERT INTO invoices (id, invoice_number, customer_id, total_amount, paid_amount, status, due_date) VALUES "
         "(81, 'INV-81', 501, 5000000, 1000000, 'issued', '2026-03-01'), "
         "(82, 'INV-82', 501, 5000000, 1000000, 'draft', '2026-03-01'), "
         "(83, 'INV-83', 501, 5000000, 5000000, 'issued', '2026-03-01'), "
         "(84, 'INV-84', 501, 700000, 0, 'overdue', '2026-02-10')");
    // The passes are called directly on the server's context, because only then can the day be
    // chosen; the dates above would otherwise go stale.
    auto& ctx = *server->context();
    TriggerCounts first = runTimedTriggers(ctx, "2026-02-27");
    TriggerCounts second = runTimedTriggers(ctx, "2026-02-27");
    // Switched off before the checks, so that a failed one doesn't leave the triggers on for later
    // tests.
    enableTriggers(false);
    EXPECT_EQ(first.contractExpiry, 1);  // 71 only: 72 is beyond its notice, 73 has ended
    EXPECT_EQ(first.invoiceReminder, 2);  // 81 and 84: issued and overdue with something left to pay
    EXPECT_EQ(second.contractExpiry, 0);
    EXPECT_EQ(second.invoiceReminder, 0);
    EXPECT_EQ(query("SELECT group_concat(related_id) FROM (SELECT related_id FROM sms_log WHERE \"trigger\"="
                    "'contract_expiry' ORDER BY id)"),
              "71");
    EXPECT_EQ(query("SELECT group_concat(related_id) FROM (SELECT related_id FROM sms_log WHERE \"trigger\"="
                    "'invoice_reminder' ORDER BY id)"),
              "81,84");
    auto sends = gateway->sends();
    ASSERT_EQ(sends.size(), 3u);
    // Contract messages go out before invoice messages, so the first is for contract 71 and the
    // second for invoice 81. The number was stored with spaces and is sent without them.
    EXPECT_EQ(sends[0].form["to"], "09122223344");
    EXPECT_NE(sends[0].form["text"].find("1404/12/19"), std::string::npos) << sends[0].form["text"];  // Jalali end date
    // The message asks for what is left, 5,000,000 less the 1,000,000 paid, not for the invoice
    // total.
    EXPECT_NE(sends[1].form["text"].find("4,000,000 تومان"), std::string::npos) << sends[1].form["text"];
}

TEST_F(SmsHttp, VisitRemindersGoOutTheDayBeforeOncePerVisit) {
    // This switch alone: the other triggers would find the earlier tests' contracts and invoices.
    auto on = server->put("/api/sms/settings", {{"triggers", {{"visit_reminder", true}}}}, admin);
    ASSERT_EQ(on.status, 200) << on.body;
    exec("INSERT INTO customers (id, first_name, last_name, phone1_new) VALUES (601, 'لیلا', 'احمدی', '09123334455')");
    exec("INSERT INTO agents (id, first_name, last_name, username) VALUES (61, 'کامران', 'مهدوی', 'visit_sms_agent')");
    exec("INSERT INTO melk (\"Type\", address, lat, lng) VALUES ('1', 'کوچه بهار', 35.3, 51.3)");
    // Tomorrow planned (reminded), tomorrow cancelled, the day after, and today: only the first is due.
    exec("INSERT INTO visits (id, lat, lng, customer_id, agent_id, start, status) VALUES "
         "(91, 35.3, 51.3, 601, 61, '2026-02-28 16:30:00', 'planned'), "
         "(92, 35.3, 51.3, 601, 61, '2026-02-28 09:00:00', 'cancelled'), "
         "(93, 35.3, 51.3, 601, 61, '2026-03-01 00:00:00', 'planned'), "
         "(94, 35.3, 51.3, 601, 61, '2026-02-27 18:00:00', 'planned')");
    auto& ctx = *server->context();
    TriggerCounts first = runTimedTriggers(ctx, "2026-02-27");
    TriggerCounts second = runTimedTriggers(ctx, "2026-02-27");
    enableTriggers(false);
    // The database is shared by the suite, so the planned visits are taken out again.
    exec("DELETE FROM visits");
    EXPECT_EQ(first.visitReminder, 1);
    EXPECT_EQ(second.visitReminder, 0);
    EXPECT_EQ(query("SELECT group_concat(related_id) FROM sms_log WHERE \"trigger\"='visit_reminder'"), "91");
    auto sends = gateway->sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].form["to"], "09123334455");
    const std::string text = sends[0].form["text"];
    // Customer, address, Jalali date, time and agent: the visit row holds only ids and coordinates
    // for most of these, so the message has to look them up.
    for (const char* part : {"لیلا احمدی", "کوچه بهار", "1404/12/09", "16:30", "کامران مهدوی"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
}

// The contract ends two days after the day of the pass, and rows left by earlier tests may be due
// again because the log was emptied. With the switches off, none of them may lead to a message.
TEST_F(SmsHttp, SwitchedOffTriggersSendNothing) {
    enableTriggers(false);
    exec("INSERT INTO contracts (property_lat, property_lng, rent_end_date) VALUES (35.1, 51.1, '2026-03-01')");
    TriggerCounts c = runTimedTriggers(*server->context(), "2026-02-27");
    EXPECT_EQ(c.contractExpiry + c.invoiceReminder + c.visitReminder, 0);
    EXPECT_TRUE(gateway->sends().empty());
}

// The customer is created through the route, because the welcome hangs on the server's own
// notification; a row inserted with SQL would not set it off.
TEST_F(SmsHttp, NewCustomersAreWelcomedWhenTheSwitchIsOn) {
    enableTriggers(true);
    auto r = server->post("/create_customer", {{"first", "نگار"}, {"last", "یزدانی"}, {"phone1", "09127776655"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    std::string id = std::to_string(r.json()["id"].get<int64_t>());
    std::string status;
    // The welcome is sent on another thread after the creation has answered, so the log is polled,
    // for up to 100 * 50 ms = 5 s, until this customer's row says sent.
    for (int i = 0; i < 100 && status != "sent"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = query("SELECT status FROM sms_log WHERE \"trigger\"='customer_welcome' AND related_id='" + id + "'");
    }
    enableTriggers(false);
    EXPECT_EQ(status, "sent");
    ASSERT_EQ(gateway->sends().size(), 1u);
    EXPECT_NE(gateway->sends()[0].form["text"].find("سلام نگار یزدانی"), std::string::npos);

    // Switched off: a creation sends nothing, and the gateway being down never fails a creation.
    gateway->mode = FakeGateway::Mode::HttpError;
    // The switches went off above, so this creation should start no message at all.
    auto r2 = server->post("/create_customer", {{"first", "x"}, {"phone1", "09127776656"}}, admin);
    EXPECT_EQ(r2.status, 200);
    // A message sent by mistake would come from another thread; the pause gives it time to reach
    // the gateway. The count stays at 1 because the first welcome is still recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(gateway->sends().size(), 1u);
}

// Follows one message through a server that stops halfway. The row is written as pending before
// the gateway is called, so the next start can find it. Whether the gateway delivered it can't be
// known, so the row becomes failed instead of being sent a second time.
TEST(SmsRestart, SendsInterruptedByAStopBecomeFailedAndAreNotResent) {
    FakeGateway gateway;
    ASSERT_TRUE(gateway.start());
    gateway.mode = FakeGateway::Mode::Slow;
    // Declared outside the block so that the second server opens the same database as the first.
    dravo::testing::TempDir dir;
    {
        TestServer s;
        ASSERT_TRUE(s.start({}, {}, dir.path())) << s.lastError();
        std::string admin = s.loginAdmin();
        ASSERT_EQ(s.put("/api/sms/settings",
                        {{"username", "u"}, {"password", "p"}, {"from", "1000"}, {"enabled", true},
                         {"base_url", gateway.baseUrl()}},
                        admin)
                      .status,
                  200);
        // The request blocks until the gateway answers, so it runs on its own thread while this
        // one watches and stops the server.
        std::thread sender([&] { s.post("/api/sms/send", {{"recipients", {"09121111111"}}, {"text", "x"}}, admin); });
        // The fake records a call before it starts to wait, so the message shows up here while its
        // answer is still held back. The wait lasts at most 200 * 20 ms = 4 s.
        for (int i = 0; i < 200 && gateway.sends().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(gateway.sends().size(), 1u);
        EXPECT_EQ(testing::querySql(dir.file("database.db"), "SELECT status FROM sms_log"), "pending");
        s.stop();  // killed while the gateway holds the message
        // Stopping the server breaks the connection, which lets the blocked request return and the
        // thread end.
        sender.join();
    }
    // The old answer is let go and the mode set back to JSON before the restart, so a resend would
    // succeed and be counted rather than hang.
    gateway.release();
    gateway.mode = FakeGateway::Mode::Json;
    TestServer again;
    ASSERT_TRUE(again.start({}, {}, dir.path())) << again.lastError();
    EXPECT_EQ(testing::querySql(dir.file("database.db"), "SELECT status FROM sms_log"), "failed");
    EXPECT_NE(testing::querySql(dir.file("database.db"), "SELECT error FROM sms_log").find("not resent"),
              std::string::npos);
    // Gives a resend in the background time to reach the gateway; the one recorded call must still
    // be the one from before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(gateway.sends().size(), 1u);
    again.stop();
}

}  // namespace
}  // namespace dravo::sms
