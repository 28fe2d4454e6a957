// Visits over HTTP: planning with its checks, the clash rule for agents and listings, whose visits an agent
// may touch, the list and its filters, the archive guard, the activity log and reverts, the history file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_server.h"

namespace dravo::visits {
namespace {

using dravo::testing::HttpResult;
using dravo::testing::TestServer;
using Json = nlohmann::json;

// Drives the visit endpoints of a real server process over HTTP and then reads the database file
// directly to see what was stored. The VisitsHttp tests share one server, two agents, two
// customers and two listings, all made once. Only the visits table is emptied between tests, so
// activity log entries pile up and tests find theirs by the highest id. The upgrade test at the
// end stands apart: it starts its own server twice on one directory and edits the file in between.
const dravo::testing::HeaderList kArchive = {{"X-Database", "archive"}};

// gtest makes a new fixture object for every test, so what must outlive a single test (server,
// tokens, agent ids) is static.
class VisitsHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new TestServer();
        ASSERT_TRUE(server->start()) << server->lastError();
        admin = server->loginAdmin();
        // The customer ids are fixed so that tests can name them. The listings get no fixed id,
        // because a visit points to its listing by coordinates: 35.7, 51.4 or 35.75, 51.41.
        exec("INSERT INTO customers (id, first_name, last_name, phone1_new) VALUES (901, 'سارا', 'نیکو', '09121110000'), "
             "(902, 'رضا', 'کاظمی', '09121110001')");
        exec("INSERT INTO melk (\"Type\", address, lat, lng) VALUES ('1', 'خیابان ولیعصر', 35.7, 51.4), "
             "('1', 'میدان ونک', 35.75, 51.41)");
        agentA = addAgent("visit_a", &agentAId);
        agentB = addAgent("visit_b", &agentBId);
    }
    static void TearDownTestSuite() { delete server; }
    void SetUp() override { exec("DELETE FROM visits"); }

    // Creates the agent as administrator, stores the new id through the pointer and returns a
    // token for the agent. The password is "pw-" plus the name.
    static std::string addAgent(const std::string& name, int64_t* id) {
        auto r = server->post("/create_agent",
                              {{"first_name", name}, {"last_name", "Agent"}, {"role", "agent"}, {"username", name},
                               {"password", "pw-" + name}, {"is_active", 1}},
                              admin);
        EXPECT_EQ(r.status, 200) << r.body;
        *id = r.json().value("id", int64_t{0});
        return server->login(name, "pw-" + name);
    }
    static void exec(const std::string& sql) {
        std::string err;
        // An ASSERT in a helper leaves only the helper: the calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(testing::execSql(server->file("database.db"), sql, &err)) << sql << ": " << err;
    }
    static std::string query(const std::string& sql) { return testing::querySql(server->file("database.db"), sql); }

    // The longitude follows the lat argument: 35.7 gives 51.4, anything else 51.41. Fields in
    // extra are written last and win, so lat 35.7 with an extra lat of 1.0 gives 1.0, 51.4, where
    // no listing stands.
    static Json visit(double lat, const std::string& start, int64_t agent, Json extra = Json::object()) {
        Json b = {{"lat", lat}, {"lng", lat == 35.7 ? 51.4 : 51.41}, {"customer_id", 901}, {"agent_id", agent},
                  {"start", start}};
        for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
        return b;
    }
    // Plans a visit that is expected to succeed, as administrator unless a token is given, and
    // returns its id. A refusal is recorded as a failure, but the test goes on.
    static int64_t plan(const Json& body, const std::string& token = {}) {
        auto r = server->post("/api/visits", body, token.empty() ? admin : token);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("id", int64_t{0});
    }

    static inline TestServer* server = nullptr;
    static inline std::string admin, agentA, agentB;
    static inline int64_t agentAId = 0, agentBId = 0;
};

TEST_F(VisitsHttp, APlannedVisitIsStoredWithItsDefaultsAndListed) {
    auto r = server->post("/api/visits", visit(35.7, "2026-12-20 10:00:00", agentAId, {{"notes", "کلید نزد نگهبان"}}),
                          admin);
    ASSERT_EQ(r.status, 200) << r.body;
    Json v = r.json();
    // Duration, status and outcome were not sent, so these values are the server's defaults.
    EXPECT_EQ(v["duration"], 30);
    EXPECT_EQ(v["status"], "planned");
    EXPECT_EQ(v["outcome"], "");
    EXPECT_EQ(v["start"], "2026-12-20 10:00:00");
    EXPECT_FALSE(v["created_at"].get<std::string>().empty());
    // A bare date in "to" takes in the whole day: the visit at 10:00 on the 20th is found here,
    // while "to" set to the 19th below leaves it out.
    Json page = server->get("/api/visits?from=2026-12-20&to=2026-12-20&page=1", admin).json();
    ASSERT_EQ(page["total"], 1) << page;
    EXPECT_EQ(page["data"][0]["customer_name"], "سارا نیکو");
    EXPECT_EQ(page["data"][0]["address"], "خیابان ولیعصر");
    EXPECT_EQ(page["data"][0]["agent_name"], "visit_a Agent");
    EXPECT_EQ(server->get("/api/visits?to=2026-12-19&page=1", admin).json()["total"], 0);
    EXPECT_EQ(server->get("/api/visits?customer_id=902&page=1", admin).json()["total"], 0);
    EXPECT_EQ(server->get("/api/visits?lat=35.7&lng=51.4&status=planned&page=1", admin).json()["total"], 1);
    EXPECT_EQ(server->get("/api/visits?lat=35.75&lng=51.41&page=1", admin).json()["total"], 0);
}

// Many visits share a start: every page, near the start or counted from the end, holds the rows the whole
// list holds there, in time order with the id settling ties, for every filter a deep page can seek through.
TEST_F(VisitsHttp, PagesOfVisitsThatShareAStartHoldEachVisitOnceInTimeAndIdOrder) {
    // Ids out of insertion order, so neither the insertion order nor an index's agent order passes for the id.
    std::string values;
    const char* starts[] = {"2026-12-20 10:00:00", "2026-12-20 10:00:00", "2026-12-20 09:30:00",
                            "2026-12-21 10:00:00", "2026-12-20 10:00:00"};
    const char* statuses[] = {"planned", "done", "planned", "cancelled"};
    for (int i = 0; i < 37; ++i) {
        // 17 and 37 share no factor, so the 37 values of i give 37 different ids from 100 to 136,
        // in a scattered order: 100, 117, 134, 114 and so on.
        const int64_t id = 100 + (i * 17) % 37;
        // Listing, customer, agent, start and status repeat with periods of 3, 4, 2, 5 and 4,
        // which mixes them across the rows. For i = 0 that is listing 35.75, customer 902, agent
        // B, the first start and "planned".
        values += std::string(i ? ", " : "") + "(" + std::to_string(id) + ", " + (i % 3 ? "35.7, 51.4" : "35.75, 51.41") +
                  ", " + (i % 4 ? "901" : "902") + ", " + std::to_string(i % 2 ? agentAId : agentBId) + ", '" +
                  starts[i % 5] + "', '" + statuses[i % 4] + "')";
    }
    // Written with SQL because many of these visits overlap for the same agent or listing, and the
    // API would refuse them as clashes.
    exec("INSERT INTO visits (id, lat, lng, customer_id, agent_id, start, status) VALUES " + values);
    // Each case pairs a query string with an SQL condition that picks the same rows, so the
    // expected list does not depend on the server's own filtering.
    struct Case {
        std::string filter, where;
    };
    // Starts compare as text. '2026-12-20 10:00:00' is longer than '2026-12-20 10:00' and so not
    // before it, while 09:30 is. The upper bound '2026-12-20 24' sorts after every hour of that
    // day, 23:59:59 included, and before the 21st.
    const std::vector<Case> cases = {
        {"", "1=1"},
        {"status=planned", "status = 'planned'"},
        {"agent_id=" + std::to_string(agentAId), "agent_id = " + std::to_string(agentAId)},
        {"agent_id=" + std::to_string(agentBId) + "&status=planned",
         "agent_id = " + std::to_string(agentBId) + " AND status = 'planned'"},
        {"customer_id=902", "customer_id = 902"},
        {"from=2026-12-20%2010:00&to=2026-12-20", "start >= '2026-12-20 10:00' AND start <= '2026-12-20 24'"},
        {"lat=35.75&lng=51.41", "lat = 35.75 AND lng = 51.41"},
    };
    for (const auto& c : cases) {
        const std::string want =
            query("SELECT group_concat(id) FROM (SELECT id FROM visits WHERE " + c.where + " ORDER BY start, id)");
        // An empty list would let the comparisons below pass without checking a single row.
        ASSERT_FALSE(want.empty()) << c.filter;
        // Without page parameters the answer is a bare array; with them it is an object holding
        // "data" and "total_pages".
        Json whole = server->get("/api/visits?" + c.filter, admin).json();
        std::string unpaged;
        for (const auto& v : whole) unpaged += (unpaged.empty() ? "" : ",") + v["id"].dump();
        EXPECT_EQ(unpaged, want) << c.filter << " unpaged";
        // With all 37 visits these sizes give 37, 10, 8 and 4 pages, and the last page holds 1, 1,
        // 2 and 7 rows. Page borders therefore fall inside groups that share a start, where an
        // order without the id could repeat or skip a visit.
        for (int size : {1, 4, 5, 10}) {
            std::string got;
            // Starts at 1 so that the first page is always requested; after that the server's own
            // total sets the end. Too small a total would leave got short and fail the comparison.
            int64_t pages = 1;
            for (int64_t page = 1; page <= pages; ++page) {
                Json body = server->get("/api/visits?" + c.filter + "&page_size=" + std::to_string(size) +
                                            "&page=" + std::to_string(page),
                                        admin)
                                .json();
                pages = body["total_pages"].get<int64_t>();
                for (const auto& v : body["data"]) {
                    got += (got.empty() ? "" : ",") + v["id"].dump();
                    // The joined customer and address are checked on every row, so a page with the
                    // right ids but another visit's details fails too.
                    EXPECT_EQ(v["customer_name"], v["customer_id"] == 901 ? "سارا نیکو" : "رضا کاظمی");
                    EXPECT_EQ(v["address"], v["lat"] == 35.7 ? "خیابان ولیعصر" : "میدان ونک");
                }
            }
            EXPECT_EQ(got, want) << c.filter << " at " << size << " a page";
        }
    }
    // An agent pages through their own visits alone, whatever agent they name.
    const std::string own = query("SELECT group_concat(id) FROM (SELECT id FROM visits WHERE agent_id = " +
                                  std::to_string(agentAId) + " ORDER BY start, id)");
    std::string got;
    // Agent A has the odd values of i, 18 visits, which at 5 a page make exactly 4 pages, the last
    // with 3. Naming agent B in the filter must change nothing.
    for (int page = 1; page <= 4; ++page) {
        auto r = server->get(
            "/api/visits?page_size=5&page=" + std::to_string(page) + "&agent_id=" + std::to_string(agentBId), agentA);
        ASSERT_EQ(r.status, 200) << r.body;
        const Json body = r.json();
        for (const auto& v : body["data"]) got += (got.empty() ? "" : ",") + v["id"].dump();
    }
    EXPECT_EQ(got, own);
}

TEST_F(VisitsHttp, BadInputIsRefusedAndWritesNothing) {
    struct Case {
        Json body;
        std::string error;
    };
    // The first three starts lack the seconds, name a day that does not exist, and use a Jalali
    // date with slashes. The duration "30" is refused for its type and not its range, which is why
    // that message names the field.
    const Case cases[] = {
        {visit(35.7, "2026-12-20 10:00", agentAId), "زمان شروع بازدید نامعتبر است (قالب: YYYY-MM-DD HH:mm:ss)"},
        {visit(35.7, "2026-02-30 10:00:00", agentAId), "زمان شروع بازدید نامعتبر است (قالب: YYYY-MM-DD HH:mm:ss)"},
        {visit(35.7, "1405/09/29 10:00:00", agentAId), "زمان شروع بازدید نامعتبر است (قالب: YYYY-MM-DD HH:mm:ss)"},
        {visit(35.7, "2026-12-20 10:00:00", agentAId, {{"lat", 1.0}}), "ملک یافت نشد"},
        {visit(35.7, "2026-12-20 10:00:00", agentAId, {{"customer_id", 999}}), "مشتری یافت نشد"},
        {visit(35.7, "2026-12-20 10:00:00", 999), "مشاور یافت نشد"},
        {visit(35.7, "2026-12-20 10:00:00", agentAId, {{"status", "maybe"}}), "وضعیت بازدید نامعتبر است"},
        {visit(35.7, "2026-12-20 10:00:00", agentAId, {{"outcome", "great"}}), "نتیجه بازدید نامعتبر است"},
        {visit(35.7, "2026-12-20 10:00:00", agentAId, {{"duration", 0}}), "مدت بازدید باید بین 1 تا 1440 دقیقه باشد"},
        {visit(35.7, "2026-12-20 10:00:00", agentAId, {{"duration", "30"}}), "duration: expected integer"},
        {{{"lat", 35.7}, {"lng", 51.4}, {"customer_id", 901}}, "ملک، مشتری و زمان بازدید الزامی است"},
    };
    for (const auto& c : cases) {
        auto r = server->post("/api/visits", c.body, admin);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.json().value("error", ""), c.error) << c.body;
    }
    int64_t id = plan(visit(35.7, "2026-12-20 10:00:00", agentAId));
    // The status sent here is valid and only the start is bad. Finding "planned" afterwards shows
    // that a refused change is dropped as a whole, not field by field.
    auto bad = server->put("/api/visits/" + std::to_string(id), {{"start", "tomorrow"}, {"status", "done"}}, admin);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(query("SELECT start || '|' || status FROM visits"), "2026-12-20 10:00:00|planned");
    // The log keeps entries from earlier tests, so this compares two counts instead of expecting a
    // fixed number. It holds only while the tests that run before it log nothing but creations for
    // visits; tests that change or delete visits belong further down.
    EXPECT_EQ(query("SELECT count(*) FROM activity_log WHERE entity_type='visit'"),
              query("SELECT count(*) FROM activity_log WHERE entity_type='visit' AND action='create'"));
}

TEST_F(VisitsHttp, OverlapsForTheSameAgentOrListingAreRefusedNamingTheClash) {
    // Sixty minutes hold the agent and the listing from 10:00 to 11:00. A start at 10:59 overlaps
    // by one minute, and one at 09:45 with the default 30 minutes runs until 10:15.
    plan(visit(35.7, "2026-12-21 10:00:00", agentAId, {{"duration", 60}}));
    // The same agent elsewhere during that hour.
    auto agentClash = server->post("/api/visits", visit(35.75, "2026-12-21 10:59:00", agentAId), admin);
    EXPECT_EQ(agentClash.status, 409);
    std::string msg = agentClash.json().value("error", "");
    EXPECT_NE(msg.find("visit_a Agent"), std::string::npos) << msg;
    EXPECT_NE(msg.find("1405/09/30 10:00"), std::string::npos) << msg;  // the other visit, in the Jalali calendar
    EXPECT_NE(msg.find("سارا نیکو"), std::string::npos) << msg;
    // Another agent at the same listing.
    auto listingClash = server->post("/api/visits", visit(35.7, "2026-12-21 09:45:00", agentBId), admin);
    EXPECT_EQ(listingClash.status, 409);
    EXPECT_NE(listingClash.json().value("error", "").find("این ملک"), std::string::npos) << listingClash.body;
    // Back to back is no clash; another agent at another listing at once neither.
    plan(visit(35.7, "2026-12-21 11:00:00", agentAId));
    plan(visit(35.75, "2026-12-21 10:00:00", agentBId));
    EXPECT_EQ(query("SELECT count(*) FROM visits"), "3");
    // Moving a visit onto another one is refused as well, and leaves it where it was.
    int64_t later = plan(visit(35.75, "2026-12-21 15:00:00", agentAId));
    // At 10:30 to 11:00 this visit would only touch agent B's visit at the same listing, which
    // ends at 10:30. The refusal therefore comes from agent A's own hour from 10:00 to 11:00.
    auto moved = server->put("/api/visits/" + std::to_string(later), {{"start", "2026-12-21 10:30:00"}}, admin);
    EXPECT_EQ(moved.status, 409);
    EXPECT_EQ(query("SELECT start FROM visits WHERE id=" + std::to_string(later)), "2026-12-21 15:00:00");
}

// Cancelling frees the slot for a new booking. Going back to "planned" is checked for clashes like
// a new visit, although neither the start nor the agent changes.
TEST_F(VisitsHttp, CancelledVisitsHoldNoTime) {
    int64_t first = plan(visit(35.7, "2026-12-22 10:00:00", agentAId));
    auto r = server->put("/api/visits/" + std::to_string(first), {{"status", "cancelled"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    int64_t second = plan(visit(35.7, "2026-12-22 10:00:00", agentAId));
    // Bringing the cancelled one back would double-book the agent.
    auto back = server->put("/api/visits/" + std::to_string(first), {{"status", "planned"}}, admin);
    EXPECT_EQ(back.status, 409);
    // Recording the outcome of the kept one is no clash with itself.
    auto done = server->put("/api/visits/" + std::to_string(second), {{"status", "done"}, {"outcome", "offer"}}, admin);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json()["outcome"], "offer");
}

TEST_F(VisitsHttp, TheOutcomeOfAVisitToARemovedListingCanStillBeRecorded) {
    // This test deletes its listing, so it makes one of its own and leaves the two shared ones
    // alone.
    exec("INSERT INTO melk (\"Type\", address, lat, lng) VALUES ('1', 'فروخته‌شده', 35.8, 51.5)");
    // The body is written out because visit() would pair latitude 35.8 with longitude 51.41.
    int64_t id = plan({{"lat", 35.8}, {"lng", 51.5}, {"customer_id", 902}, {"agent_id", agentBId},
                       {"start", "2026-12-29 10:00:00"}});
    exec("DELETE FROM melk WHERE lat = 35.8");
    // No coordinates are sent, so the listing is not looked up again; the request below sends one
    // and is refused.
    auto r = server->put("/api/visits/" + std::to_string(id), {{"status", "done"}, {"outcome", "not_interested"}}, admin);
    EXPECT_EQ(r.status, 200) << r.body;
    // Moving it to another listing that is not there is still refused.
    EXPECT_EQ(server->put("/api/visits/" + std::to_string(id), {{"lat", 1.5}}, admin).status, 400);
}

TEST_F(VisitsHttp, AgentsReachOnlyTheirOwnVisits) {
    int64_t hers = plan(visit(35.7, "2026-12-23 10:00:00", agentAId));
    std::string path = "/api/visits/" + std::to_string(hers);
    // Another agent can neither change, remove, nor book for someone else.
    EXPECT_EQ(server->put(path, {{"status", "done"}}, agentB).status, 403);
    EXPECT_EQ(server->del(path, agentB).status, 403);
    EXPECT_EQ(server->post("/api/visits", visit(35.75, "2026-12-23 12:00:00", agentAId), agentB).status, 403);
    EXPECT_EQ(query("SELECT status FROM visits WHERE id=" + std::to_string(hers)), "planned");
    // ... nor see it, whatever the filter asks.
    EXPECT_EQ(server->get("/api/visits?page=1", agentB).json()["total"], 0);
    // Agent B has no visits in this test, so a total of 0 means that naming agent A brought in
    // none of A's.
    EXPECT_EQ(server->get("/api/visits?page=1&agent_id=" + std::to_string(agentAId), agentB).json()["total"], 0);
    // Handing her own visit over to another agent is refused too.
    EXPECT_EQ(server->put(path, {{"agent_id", agentBId}}, agentA).status, 403);
    // Her own: planned without naming herself, changed and listed.
    Json own = visit(35.75, "2026-12-23 12:00:00", 0);
    // With the field gone, the server has to take the agent from the token, which the check on
    // agent_id confirms.
    own.erase("agent_id");
    auto mine = server->post("/api/visits", own, agentA);
    ASSERT_EQ(mine.status, 200) << mine.body;
    EXPECT_EQ(mine.json()["agent_id"], agentAId);
    EXPECT_EQ(server->put(path, {{"status", "no_show"}}, agentA).status, 200);
    // Two visits: the one the administrator planned for her and the one she planned herself.
    EXPECT_EQ(server->get("/api/visits?page=1", agentA).json()["total"], 2);
    EXPECT_EQ(server->del(path, agentA).status, 200);
}

TEST_F(VisitsHttp, TheArchiveIsReadOnly) {
    int64_t id = plan(visit(35.7, "2026-12-24 10:00:00", agentAId));
    std::string path = "/api/visits/" + std::to_string(id);
    dravo::testing::HeaderList archive = kArchive;
    for (const auto& [method, p] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/api/visits"}, {"PUT", path}, {"DELETE", path}}) {
        // The body starts on the 25th while the stored visit starts on the 24th, so a write that
        // slipped through would show in the final check.
        auto r = server->request(method, p, visit(35.7, "2026-12-25 10:00:00", agentAId).dump(),
                                 {{"Authorization", "Bearer " + admin}, {"X-Database", "archive"}});
        EXPECT_EQ(r.status, 403) << method << " " << r.body;
        EXPECT_EQ(r.json().value("code", ""), "archive_read_only") << method;
    }
    EXPECT_EQ(server->get("/api/visits?page=1", admin, archive).status, 200);
    // Count and start are joined without a separator: "1" followed by "2026-12-24 10:00:00" reads
    // "12026-12-24 10:00:00".
    EXPECT_EQ(query("SELECT count(*) || start FROM visits"), "12026-12-24 10:00:00");
}

TEST_F(VisitsHttp, EveryWriteIsLoggedAndCanBeReverted) {
    // Reverts the newest visit entry of the given action. Log ids grow, so the highest one belongs
    // to the write this test has just made and not to an earlier test.
    auto revertLast = [&](const std::string& action) {
        std::string id = query("SELECT max(id) FROM activity_log WHERE entity_type='visit' AND action='" + action + "'");
        auto r = server->post("/revert_activity/" + id, Json::object(), admin);
        EXPECT_EQ(r.status, 200) << action << ": " << r.body;
    };
    int64_t id = plan(visit(35.7, "2026-12-26 10:00:00", agentAId, {{"notes", "اول"}}));
    std::string sid = std::to_string(id);
    ASSERT_EQ(server->put("/api/visits/" + sid, {{"status", "done"}, {"outcome", "interested"}}, admin).status, 200);
    revertLast("update");
    // Nothing after the bar means that the outcome is empty again, as it was before the update.
    EXPECT_EQ(query("SELECT status || '|' || outcome FROM visits WHERE id=" + sid), "planned|");
    ASSERT_EQ(server->del("/api/visits/" + sid, admin).status, 200);
    revertLast("delete");
    // The lookup uses the old id, so the reverted deletion must bring the visit back under that id
    // with its notes and agent.
    EXPECT_EQ(query("SELECT start || '|' || notes || '|' || agent_id FROM visits WHERE id=" + sid),
              "2026-12-26 10:00:00|اول|" + std::to_string(agentAId));
    revertLast("create");
    EXPECT_EQ(query("SELECT count(*) FROM visits"), "0");
}

TEST_F(VisitsHttp, ARevertThatWouldDoubleBookIsRefusedAndChangesNothing) {
    int64_t first = plan(visit(35.7, "2026-12-30 10:00:00", agentAId));
    ASSERT_EQ(server->del("/api/visits/" + std::to_string(first), admin).status, 200);
    std::string deletion = query("SELECT max(id) FROM activity_log WHERE entity_type='visit' AND action='delete'");
    // The new visit is led by agent B, so the clash on revert comes from the shared listing and
    // not from the agent.
    plan(visit(35.7, "2026-12-30 10:00:00", agentBId));  // the freed slot is taken
    auto r = server->post("/revert_activity/" + deletion, Json::object(), admin);
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_NE(r.json().value("error", "").find("تداخل زمانی"), std::string::npos) << r.body;
    EXPECT_EQ(query("SELECT count(*) FROM visits WHERE id=" + std::to_string(first)), "0");
    // The refused revert must not mark the log entry as reverted, since the visit is still gone.
    EXPECT_EQ(query("SELECT reverted FROM activity_log WHERE id=" + deletion), "0");
}

TEST_F(VisitsHttp, TheCustomerHistoryListsTheVisits) {
    int64_t id = plan(visit(35.7, "2026-12-27 10:00:00", agentAId));
    ASSERT_EQ(server->put("/api/visits/" + std::to_string(id), {{"status", "done"}, {"outcome", "offer"}}, admin).status,
              200);
    plan(visit(35.75, "2026-12-28 10:00:00", agentBId));
    // The newest visit comes first: index 0 is the one on the 28th, and index 1 the finished one
    // on the 27th.
    Json all = server->get("/api/customers/901/history", admin).json()["visits"];
    ASSERT_EQ(all.size(), 2u) << all;
    EXPECT_EQ(all[1]["outcome"], "offer");
    EXPECT_EQ(all[1]["address"], "خیابان ولیعصر");
    // An agent's copy of the file holds the visits she leads only.
    Json hers = server->get("/api/customers/901/history", agentA).json()["visits"];
    ASSERT_EQ(hers.size(), 1u) << hers;
    EXPECT_EQ(hers[0]["id"], id);
}

// An office whose agents' rights were stored before visits existed: the next start adds the visit rights to
// each agent's own list (and to no list an administrator narrowed afterwards), and the visits table exists.
TEST(VisitsUpgrade, ExistingOfficesGainTheVisitRightsAtTheNextStart) {
    // Declared before the server so that it is destroyed after it: the process is stopped before
    // its directory is removed.
    dravo::testing::TempDir dir;
    TestServer s;
    // The directory is passed explicitly so that the second start opens the same file; without it
    // each start would get a new, empty one.
    ASSERT_TRUE(s.start({}, {}, dir.path())) << s.lastError();
    std::string admin = s.loginAdmin();
    auto made = s.post("/create_agent",
                       {{"first_name", "old"}, {"last_name", "Agent"}, {"role", "agent"}, {"username", "old_agent"},
                        {"password", "pw-old"}, {"is_active", 1}},
                       admin);
    ASSERT_EQ(made.status, 200) << made.body;
    std::string id = std::to_string(made.json()["id"].get<int64_t>());
    // The program must be gone before its tables are changed underneath it.
    s.stop();
    // As the previous version left the file: no schema stamp, no visits table, and neither the agent's list nor the merge record
    // knowing the visit rights.
    const std::string strip =
        "(SELECT json_group_array(value) FROM json_each(permissions) WHERE value NOT LIKE 'visit:%')";
    std::string err;
    ASSERT_TRUE(testing::execSql(dir.file("database.db"),
                                 "PRAGMA user_version = 0; DROP TABLE visits; UPDATE agent_permissions SET permissions = " + strip +
                                     "; UPDATE app_settings SET value = json_set(value, '$.agent', (SELECT "
                                     "json_group_array(j.value) FROM json_each(json_extract(value, '$.agent')) j "
                                     "WHERE j.value NOT LIKE 'visit:%')) WHERE key = 'permission_defaults_merged'",
                                 &err))
        << err;
    // Confirms that the edit worked. Rights left over from the first start would otherwise make
    // the checks below pass without any upgrade.
    ASSERT_EQ(testing::querySql(dir.file("database.db"),
                                "SELECT count(*) FROM agent_permissions, json_each(permissions) WHERE value LIKE 'visit:%'"),
              "0");
    ASSERT_TRUE(s.start({}, {}, dir.path())) << s.lastError();
    std::string agent = s.login("old_agent", "pw-old");
    Json mine = s.get("/my-permissions", agent).json()["permissions"];
    for (const char* p : {"visit:read", "visit:create", "visit:edit", "visit:delete"})
        EXPECT_NE(std::find(mine.begin(), mine.end(), p), mine.end()) << p;
    // A total of 0, and not a missing field, shows that the dropped table exists again and that
    // the agent may read it.
    EXPECT_EQ(s.get("/api/visits?page=1", agent).json()["total"], 0);
}

}  // namespace
}  // namespace dravo::visits
