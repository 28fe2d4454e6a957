// Zones over HTTP: validation, the overlap refusal, agents, list shape, look-up and the archive guard.
#include "properties/tests/office_fixture.h"

namespace dravo::officetest {
namespace {

using nlohmann::json;

// Pairs of numbers become JSON arrays, and the outer array holds the single ring. The list test
// compares this text with the stored one character by character, so both have to come from this
// same function.
std::string rect(double x0, double y0, double x1, double y1) {
    json ring = json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
    return json{{"type", "Polygon"}, {"coordinates", json::array({ring})}}.dump();
}

// The boundary is sent as a string inside the body, not as nested JSON. The tests address zones by
// the ids 1 and 2, so they rely on starting with an empty zones table.
class ZonesHttp : public Office {
protected:
    HttpResult createZone(const std::string& name, const std::string& geojson, json agents = json::array(),
                          const std::string& color = "#ef4444") {
        return server.post("/api/zones", {{"name", name}, {"color", color}, {"geojson", geojson}, {"agent_ids", agents}},
                           admin);
    }
};

TEST_F(ZonesHttp, CreateListAndAgents) {
    int64_t a1 = 0, a2 = 0;
    addAgent("reza", "agent", &a1);
    addAgent("mina", "agent", &a2);
    // The agents are given out of order and one of them twice; the list below must show each of
    // them once.
    auto r = createZone("منطقه ۱", rect(51.0, 35.0, 51.1, 35.1), {a2, a1, a1});
    ASSERT_EQ(r.status, 200) << r.body;
    // The extra parentheses are needed because the macro would otherwise split the braced value at
    // its commas.
    EXPECT_EQ(r.json(), (json{{"status", "ok"}, {"id", 1}}));
    // An empty colour asks for the default, seen below as #3b82f6.
    auto r2 = createZone("B", rect(52, 35, 52.1, 35.1), json::array(), "");
    ASSERT_EQ(r2.status, 200) << r2.body;

    auto list = server.get("/api/zones", admin);
    ASSERT_EQ(list.status, 200);
    auto j = list.json();
    ASSERT_EQ(j.size(), 2u);
    // Parsed objects sort their keys; the wire order is checked on the raw body.
    const std::string& b = list.body;
    // Position 1 is right after the opening bracket, so the first zone must begin with id and then
    // name.
    EXPECT_EQ(b.find("{\"id\":1,\"name\":"), 1u) << b;
    EXPECT_LT(b.find("\"geojson\""), b.find("\"agents\""));
    EXPECT_LT(b.find("\"agents\""), b.find("\"created_at\""));
    EXPECT_LT(b.find("\"created_at\""), b.find("\"updated_at\""));
    EXPECT_EQ(j[0]["name"], "منطقه ۱");
    EXPECT_EQ(j[0]["color"], "#ef4444");
    EXPECT_EQ(j[0]["geojson"], rect(51.0, 35.0, 51.1, 35.1));
    // reza comes before mina, so the order is neither that of the request nor alphabetical.
    EXPECT_EQ(j[0]["agents"], (json{{{"id", a1}, {"name", "reza Test"}}, {{"id", a2}, {"name", "mina Test"}}}));
    EXPECT_EQ(j[1]["color"], "#3b82f6");
    EXPECT_EQ(j[1]["agents"], json::array());

    // The latest entry belongs to the second zone, and its id is logged as text.
    auto a = lastActivity();
    EXPECT_EQ(a["action"], "create");
    EXPECT_EQ(a["entity_type"], "zone");
    EXPECT_EQ(a["entity_id"], "2");
}

TEST_F(ZonesHttp, ValidationAndOverlapRefusals) {
    ASSERT_EQ(createZone("شمال", rect(0, 0, 2, 2)).status, 200);
    struct Case {
        std::string body;
        std::string error;
    };
    // The cases about name and agents use the square from 5 to 6, far from the existing zone, so
    // an overlap cannot be what refuses them. The three overlap cases differ in kind: crossing
    // edges, a zone inside the existing one and a zone around it.
    const Case cases[] = {
        {json{{"name", ""}, {"geojson", rect(5, 5, 6, 6)}}.dump(), "نام ناحیه الزامی است"},
        {json{{"name", "x"}, {"geojson", "{}"}}.dump(), "فرمت مرز ناحیه نامعتبر است"},
        {json{{"name", "x"}, {"geojson", R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[0,0]]]})"}}.dump(),
         "فرمت مرز ناحیه نامعتبر است"},
        {json{{"name", "x"}, {"geojson", rect(1, 1, 3, 3)}}.dump(), "این ناحیه با ناحیه «شمال» تداخل دارد"},
        {json{{"name", "x"}, {"geojson", rect(0.5, 0.5, 1, 1)}}.dump(), "این ناحیه با ناحیه «شمال» تداخل دارد"},
        {json{{"name", "x"}, {"geojson", rect(-5, -5, 10, 10)}}.dump(), "این ناحیه با ناحیه «شمال» تداخل دارد"},
        {json{{"name", 5}, {"geojson", rect(5, 5, 6, 6)}}.dump(), "invalid value for name"},
        {json{{"name", "x"}, {"geojson", rect(5, 5, 6, 6)}, {"agent_ids", {"a"}}}.dump(), "invalid value for agent_ids"},
    };
    for (const auto& c : cases) {
        // Sent as raw text through request(), which is why the authorization header is written out
        // by hand.
        auto r = server.request("POST", "/api/zones", c.body, {{"Authorization", "Bearer " + admin}});
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.json(), (json{{"error", c.error}})) << c.body;
    }
    auto undecodable = server.request("POST", "/api/zones", "{oops", {{"Authorization", "Bearer " + admin}});
    EXPECT_EQ(undecodable.status, 400);
    // Just a part of the message is matched, as the parser adds details such as the position.
    EXPECT_NE(undecodable.json()["error"].get<std::string>().find("parse error"), std::string::npos);

    // Sharing an edge is fine.
    EXPECT_EQ(createZone("جنوب", rect(2, 0, 4, 2)).status, 200);
    // One zone from the start and one that shares its edge make 2, so the refused requests left no
    // rows behind.
    EXPECT_EQ(query("SELECT COUNT(*) FROM zones"), "2");
}

TEST_F(ZonesHttp, UpdateChecksOthersButNotItself) {
    ASSERT_EQ(createZone("A", rect(0, 0, 2, 2)).status, 200);
    // A gap from x = 2 to 3 separates A and B: widening A to 2.5 fits, while widening it to 4 runs
    // into B.
    ASSERT_EQ(createZone("B", rect(3, 0, 5, 2)).status, 200);
    int64_t agent = 0;
    addAgent("nima", "agent", &agent);

    // Reshaping A over its own old shape is accepted.
    auto r = server.put("/api/zones/1", {{"name", "A2"}, {"color", ""}, {"geojson", rect(0, 0, 2.5, 2)}, {"agent_ids", {agent}}},
                        admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (json{{"status", "ok"}}));
    auto z = server.get("/api/zones", admin).json()[0];
    EXPECT_EQ(z["name"], "A2");
    // An empty colour falls back to the default on update too.
    EXPECT_EQ(z["color"], "#3b82f6");
    EXPECT_EQ(z["agents"].size(), 1u);

    // Leaving the zone itself out of the check must not leave out the others: B begins at x = 3
    // and this shape reaches 4.
    auto clash = server.put("/api/zones/1", {{"name", "A2"}, {"geojson", rect(0, 0, 4, 2)}}, admin);
    EXPECT_EQ(clash.status, 400);
    EXPECT_EQ(clash.json()["error"], "این ناحیه با ناحیه «B» تداخل دارد");

    EXPECT_EQ(server.put("/api/zones/x", {{"name", "A"}, {"geojson", rect(9, 9, 10, 10)}}, admin).json(),
              (json{{"error", "invalid id"}}));
    // The shape is valid and lies in free space, so the 404 can come only from the id.
    auto missing = server.put("/api/zones/99", {{"name", "A"}, {"geojson", rect(9, 9, 10, 10)}}, admin);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json(), (json{{"error", "zone not found"}}));

    // Agents are replaced, not added to.
    ASSERT_EQ(server.put("/api/zones/1", {{"name", "A2"}, {"geojson", rect(0, 0, 2.5, 2)}, {"agent_ids", json::array()}},
                         admin)
                  .status,
              200);
    EXPECT_EQ(query("SELECT COUNT(*) FROM zone_agents"), "0");
    auto a = lastActivity();
    EXPECT_EQ(a["action"], "update");
    EXPECT_EQ(a["entity_type"], "zone");
    // old_values is JSON text inside the JSON entry, hence the second parse. It must hold the
    // agent as it was before this update emptied the list.
    EXPECT_EQ(json::parse(a["old_values"].get<std::string>())["agent_ids"], json({agent}));
}

TEST_F(ZonesHttp, DeleteRemovesTheZoneAndItsAgents) {
    int64_t agent = 0;
    addAgent("sima", "agent", &agent);
    ASSERT_EQ(createZone("A", rect(0, 0, 1, 1), {agent}).status, 200);
    // An id that is not a number gets its own error, apart from a well-formed id that matches no
    // zone.
    EXPECT_EQ(server.del("/api/zones/abc", admin).json(), (json{{"error", "invalid id"}}));
    auto missing = server.del("/api/zones/5", admin);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json(), (json{{"error", "zone not found"}}));
    EXPECT_EQ(server.del("/api/zones/1", admin).status, 200);
    EXPECT_EQ(query("SELECT COUNT(*) FROM zones"), "0");
    // The agent links must go with the zone, or they would point to an id that no longer exists.
    EXPECT_EQ(query("SELECT COUNT(*) FROM zone_agents"), "0");
    EXPECT_EQ(lastActivity()["action"], "delete");
}

TEST_F(ZonesHttp, LookupFindsTheZoneHoldingThePoint) {
    // Inserted by SQL because the route would refuse this boundary. It takes id 1, so the valid
    // zone gets 2, and the look-up has to pass over it without failing.
    exec("INSERT INTO zones (name, color, geojson) VALUES ('broken', '#000', 'nope')");
    ASSERT_EQ(createZone("مرکز", rect(51.3, 35.6, 51.5, 35.8), json::array(), "#22c55e").status, 200);
    auto in = server.get("/api/zones/lookup?lat=35.7&lng=51.4", admin);
    ASSERT_EQ(in.status, 200);
    // Comparing the raw body also fixes the order of the keys.
    EXPECT_EQ(in.body, R"({"zone":{"id":2,"name":"مرکز","color":"#22c55e"}})");
    // x is the longitude: swapping the coordinates misses.
    EXPECT_EQ(server.get("/api/zones/lookup?lat=51.4&lng=35.7", admin).body, R"({"zone":null})");
    // A point outside the zones is answered with a null zone, not with an error.
    EXPECT_EQ(server.get("/api/zones/lookup?lat=0&lng=0", admin).body, R"({"zone":null})");
    // No parameters, one missing and one that is not a number share the same error.
    for (const std::string q : {"", "?lat=1", "?lat=a&lng=2"}) {
        auto r = server.get("/api/zones/lookup" + q, admin);
        EXPECT_EQ(r.status, 400) << q;
        EXPECT_EQ(r.json(), (json{{"error", "lat and lng are required"}}));
    }
}

TEST_F(ZonesHttp, WritesAreRefusedOnTheArchiveAndNeedZonesManage) {
    // This header selects the archive for a request; without it the requests below go to the main
    // database.
    const HeaderList archive = {{"X-Database", "archive"}};
    auto body = json{{"name", "A"}, {"geojson", rect(0, 0, 1, 1)}};
    EXPECT_EQ(server.post("/api/zones", body, admin, archive).json()["code"], "archive_read_only");
    // This test has created no zone 1, yet the answer is the archive code, so the guard has to act
    // before the zone is looked up.
    EXPECT_EQ(server.put("/api/zones/1", body, admin, archive).json()["code"], "archive_read_only");
    EXPECT_EQ(server.del("/api/zones/1", admin, archive).json()["code"], "archive_read_only");
    EXPECT_EQ(server.get("/api/zones", admin, archive).status, 200);

    // addAgent returns the token of the new account. Its role may list and look up zones but not
    // write them.
    std::string agent = addAgent("ali", "agent");
    EXPECT_EQ(server.get("/api/zones", agent).status, 200);
    EXPECT_EQ(server.get("/api/zones/lookup?lat=1&lng=1", agent).status, 200);
    // The body is the valid one from above, so the 403 comes from the missing right and not from
    // validation.
    EXPECT_EQ(server.post("/api/zones", body, agent).status, 403);
}

}  // namespace
}  // namespace dravo::officetest
