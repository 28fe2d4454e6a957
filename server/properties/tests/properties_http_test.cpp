// Property create/edit/delete, the single-property look-ups and property types over HTTP.
#include "properties/tests/office_fixture.h"

namespace dravo::officetest {
namespace {

using nlohmann::json;

class PropertiesHttp : public Office {};

// Passed as extra headers, this sends a request to the archive database instead of the main one.
const HeaderList kArchive = {{"X-Database", "archive"}};

TEST_F(PropertiesHttp, CreateStoresTheRecordLogsItAndAsksForBothSyncs) {
    auto body = property(35.7, 51.4, 0);
    // An empty deal type is sent so that the "sale" in the record below can only be the filled-in
    // default.
    body["DealType"] = "";
    auto r = server.post("/create", body, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (json{{"status", "ok"}}));

    // Reading back shows what storing changed: Price went in as 5000000 and returns as 5000000.0,
    // and ShareCloud, which was not sent, returns as 1.
    auto got = server.get("/properties/get?lat=35.7&lng=51.4", admin);
    ASSERT_EQ(got.status, 200) << got.body;
    // Member order is part of the record.
    EXPECT_EQ(got.body,
              R"({"Type":1,"Metraj":"120","Dimension":"10x12","Address":"Tehran, Azadi 5","Price":5000000.0,)"
              R"("Lat":35.7,"Lng":51.4,"Phone":"0912","Desc":"sunny","Water":1,"Gas":0,"Electricity":1,)"
              R"("AgentID":0,"Status":"available","CustomerID":0,"SoldToCustomerID":0,"PrepaidPrice":0.0,)"
              R"("MonthlyRent":0.0,"DealType":"sale","PublishWeb":1,"ShareCloud":1})");

    auto a = lastActivity();
    EXPECT_EQ(a["action"], "create");
    EXPECT_EQ(a["entity_type"], "property");
    // The id is latitude, comma, longitude, each with six decimals, so 35.7 becomes 35.700000.
    EXPECT_EQ(a["entity_id"], "35.700000,51.400000");
    EXPECT_EQ(a["old_values"], "{}");
    // The values are JSON held in a string, hence the parse. Comparing parsed objects ignores
    // member order, which only the body check above covers.
    EXPECT_EQ(json::parse(a["new_values"].get<std::string>()), got.json());

    // One create schedules two syncs, one per target, and each must be logged exactly once.
    EXPECT_EQ(countLogLines({"sync scheduled", "target=cloud", "reason=property_create", "lat=35.700000"}), 1);
    EXPECT_EQ(countLogLines({"sync scheduled", "target=website", "reason=property_create", "lng=51.400000"}), 1);
}

// The body mixes lower-case and capitalised names; both must end up in the same fields, which the
// reply returns under their capitalised names.
TEST_F(PropertiesHttp, CreateAcceptsTheMapFormsLowerCaseNames) {
    json body = {{"type", 2},        {"metraj", "80"},    {"dimension", ""}, {"address", "Shiraz"},
                 {"price", 0},       {"PrepaidPrice", 100}, {"MonthlyRent", 7}, {"DealType", "rental"},
                 {"lat", 29.6},      {"lng", 52.5},       {"phone", ""},     {"desc", ""},
                 {"water", 1},       {"gas", 1},          {"electricity", 0}, {"AgentID", 0},
                 {"Status", "available"}, {"CustomerID", 0}, {"SoldToCustomerID", 0}, {"PublishWeb", 0},
                 {"ShareCloud", 0}};
    ASSERT_EQ(server.post("/create", body, admin).status, 200);
    auto got = server.get("/properties/get?lat=29.6&lng=52.5", admin).json();
    EXPECT_EQ(got["Type"], 2);
    EXPECT_EQ(got["Address"], "Shiraz");
    EXPECT_EQ(got["DealType"], "rental");
    EXPECT_EQ(got["MonthlyRent"], 7.0);
    // A sent 0 must survive, since leaving the member out would give 1.
    EXPECT_EQ(got["ShareCloud"], 0);
}

TEST_F(PropertiesHttp, UndecodableBodiesAreRefusedAndStoreNothing) {
    struct Case {
        std::string route, body;
    };
    // The cases cover text that is not JSON, an unfinished object, an array in place of an object,
    // and members of the wrong kind, such as a number for Metraj or a word for Price.
    const Case cases[] = {
        {"/create", "not json"},       {"/create", R"({"Metraj": 120})"}, {"/create", R"({"Lat": "35.7"})"},
        {"/create", "[1,2]"},          {"/edit", "{"},                     {"/edit", R"({"Price": "cheap"})"},
        {"/delete", R"({"Lat": [1]})"},
    };
    for (const auto& c : cases) {
        // The bodies go out as raw text, so this uses request() and sets the login header by hand.
        auto r = server.request("POST", c.route, c.body, {{"Authorization", "Bearer " + admin}});
        EXPECT_EQ(r.status, 400) << c.route << " " << c.body;
        EXPECT_EQ(r.json(), (json{{"error", "bad request"}})) << c.body;
    }
    EXPECT_EQ(query("SELECT COUNT(*) FROM melk"), "0");
}

TEST_F(PropertiesHttp, CreateIsRefusedOnTheArchiveButEditAndDeleteAreNot) {
    // Even an admin is refused here, so the archive rule does not depend on the role.
    auto r = server.post("/create", property(1, 2), admin, kArchive);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["code"], "archive_read_only");
    EXPECT_EQ(r.json()["error"], "این عملیات در حالت بایگانی غیرفعال است");

    // Edit and delete reach their handlers on the archive (which has no such property).
    auto e = server.post("/edit", property(1, 2), admin, kArchive);
    EXPECT_EQ(e.status, 404);
    EXPECT_EQ(e.json()["error"], "Property not found");
    auto d = server.post("/delete", {{"Lat", 1}, {"Lng", 2}}, admin, kArchive);
    EXPECT_EQ(d.status, 404);
}

TEST_F(PropertiesHttp, DivarPostIdsAreKeptOnlyWithCoordinates) {
    // Latitude 0 with longitude 0 counts as having no coordinates. The create still succeeds; only
    // the post id is dropped.
    auto body = property(0, 0);
    body["DivarPostID"] = "gYzero";
    ASSERT_EQ(server.post("/create", body, admin).status, 200);
    body = property(36.3, 59.6);
    body["DivarPostID"] = "wX12ab";
    ASSERT_EQ(server.post("/create", body, admin).status, 200);

    EXPECT_EQ(server.get("/properties/divar-imported", admin).json(), (json{{"post_ids", {"wX12ab"}}}));
    EXPECT_EQ(server.get("/properties/get?lat=36.3&lng=59.6", admin).json()["DivarPostID"], "wX12ab");
    // The member is missing from the record altogether, not present and empty.
    EXPECT_FALSE(server.get("/properties/get?lat=0&lng=0", admin).json().contains("DivarPostID"));
    // Exactly one line: the second create, which has coordinates, must not log this.
    EXPECT_EQ(countLogLines({"create: dropping divar_post_id on a property with no coordinates"}), 1);
}

TEST_F(PropertiesHttp, EditOverwritesTheRowButKeepsShareCloudAndDivarWhenAbsent) {
    auto body = property(35.1, 51.1);
    // 0 is the telling value: the default is 1, so a 0 after the edit can only have come from the
    // stored row.
    body["ShareCloud"] = 0;
    body["DivarPostID"] = "keepme";
    ASSERT_EQ(server.post("/create", body, admin).status, 200);
    auto before = server.get("/properties/get?lat=35.1&lng=51.1", admin).json();

    auto edit = property(35.1, 51.1);
    edit["Address"] = "New address";
    edit["Status"] = "sold";
    edit["Price"] = 7;
    // Even a post id that is sent must not replace the stored one.
    edit["DivarPostID"] = "ignored";
    auto r = server.post("/edit", edit, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (json{{"status", "ok"}}));

    auto after = server.get("/properties/get?lat=35.1&lng=51.1", admin).json();
    EXPECT_EQ(after["Address"], "New address");
    EXPECT_EQ(after["Status"], "sold");
    EXPECT_EQ(after["Price"], 7.0);
    EXPECT_EQ(after["ShareCloud"], 0);
    EXPECT_EQ(after["DivarPostID"], "keepme");

    auto a = lastActivity();
    EXPECT_EQ(a["action"], "update");
    EXPECT_EQ(a["entity_id"], "35.100000,51.100000");
    EXPECT_EQ(json::parse(a["old_values"].get<std::string>()), before);
    // The logged record has to equal the row as read back, including the two values the edit body
    // did not decide.
    EXPECT_EQ(json::parse(a["new_values"].get<std::string>()), after);
    // One edit times two targets. The count has to be taken before the second edit below, which
    // schedules its own syncs.
    EXPECT_EQ(countLogLines({"sync scheduled", "reason=property_edit"}), 2);

    edit["ShareCloud"] = 1;
    ASSERT_EQ(server.post("/edit", edit, admin).status, 200);
    EXPECT_EQ(server.get("/properties/get?lat=35.1&lng=51.1", admin).json()["ShareCloud"], 1);
}

TEST_F(PropertiesHttp, OwnershipDecidesWhoMayEditAndDelete) {
    int64_t aliceId = 0, bobId = 0;
    // Alice and Bob hold the same permissions, so any difference between them below comes from
    // ownership alone.
    const std::string perms = R"(["property:read","property:edit","property:delete"])";
    std::string alice = addAgent("alice", "agent", &aliceId, perms);
    std::string bob = addAgent("bob", "agent", &bobId, perms);
    std::string boss = addAgent("boss", "admin");
    createProperty(10, 10, 0);
    createProperty(11, 11, aliceId);

    struct Case {
        std::string token;
        double lat;
        int status;
        std::string error;
    };
    // The latitude picks the property: 10 belongs to nobody, 11 to Alice. Both admins may edit the
    // unowned one, while an agent may not.
    const Case edits[] = {
        {admin, 10, 200, ""},
        {boss, 10, 200, ""},
        {alice, 10, 403, "You can only edit your own properties"},  // nobody's property
        {alice, 11, 200, ""},
        {bob, 11, 403, "You can only edit your own properties"},
    };
    for (const auto& c : edits) {
        // An edit stores the agent id from its body, so Alice's id is sent again for property 11.
        // With 0 there, her own edit would make it nobody's and her delete further down would be
        // refused.
        auto r = server.post("/edit", property(c.lat, c.lat, c.lat == 11 ? aliceId : 0), c.token);
        EXPECT_EQ(r.status, c.status) << c.lat;
        if (c.status == 403) EXPECT_EQ(r.json(), (json{{"status", "forbidden"}, {"error", c.error}}));
    }

    auto d = server.post("/delete", {{"Lat", 11}, {"Lng", 11}}, bob);
    EXPECT_EQ(d.status, 403);
    EXPECT_EQ(d.json(), (json{{"status", "forbidden"}, {"error", "You can only delete your own properties"}}));
    d = server.post("/delete", {{"Lat", 10}, {"Lng", 10}}, alice);
    EXPECT_EQ(d.status, 403);
    // Both refused deletes must have left their rows in place before the permitted one runs.
    EXPECT_EQ(query("SELECT COUNT(*) FROM melk"), "2");
    EXPECT_EQ(server.post("/delete", {{"lat", 11}, {"lng", 11}}, alice).status, 200);
    EXPECT_EQ(query("SELECT COUNT(*) FROM melk"), "1");

    // The permission check comes first: the agent role has no property:delete by default.
    std::string carol = addAgent("carol", "agent");
    // This 403 has another body than the ownership refusals, with no "status" member, which shows
    // that the request was stopped by the permission check.
    auto p = server.post("/delete", {{"Lat", 10}, {"Lng", 10}}, carol);
    EXPECT_EQ(p.status, 403);
    EXPECT_EQ(p.json(), (json{{"error", "شما دسترسی به این عملیات را ندارید"}}));
}

TEST_F(PropertiesHttp, DeleteRemovesOnlyTheRowAndLogsTheOldRecord) {
    createProperty(12.5, 13.5);
    // The image and the contract are put at the same coordinates by SQL, so that the counts after
    // the delete show whether they outlive the property.
    exec("INSERT INTO property_images (property_lat, property_lng, file_path, original_name, mime_type, file_size) "
         "VALUES (12.5, 13.5, 'uploads/x/y.png', 'y.png', 'image/png', 3)");
    exec("INSERT INTO contracts (property_lat, property_lng, content) VALUES (12.5, 13.5, 'c')");
    // The record has to be fetched now, because after the delete only the activity row still holds
    // it.
    auto before = server.get("/properties/get?lat=12.5&lng=13.5", admin).json();

    EXPECT_EQ(server.post("/delete", {{"Lat", 1}, {"Lng", 1}}, admin).json(), (json{{"error", "Property not found"}}));
    auto r = server.post("/delete", {{"Lat", 12.5}, {"Lng", 13.5}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(query("SELECT COUNT(*) FROM melk"), "0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM property_images"), "1");
    EXPECT_EQ(query("SELECT COUNT(*) FROM contracts"), "1");

    auto a = lastActivity();
    EXPECT_EQ(a["action"], "delete");
    EXPECT_EQ(a["entity_id"], "12.500000,13.500000");
    EXPECT_EQ(json::parse(a["old_values"].get<std::string>()), before);
    // Two lines for the one successful delete; the earlier attempt at (1, 1) must have scheduled
    // nothing.
    EXPECT_EQ(countLogLines({"sync scheduled", "reason=property_delete"}), 2);
}

TEST_F(PropertiesHttp, GetOneNeedsCoordinatesAndNamesTheCustomers) {
    // A missing coordinate, a word and "nan" all get the same 400, so a value that is no usable
    // number never reaches the look-up as a coordinate.
    for (const std::string q : {"", "?lat=1", "?lng=2", "?lat=x&lng=2", "?lat=1&lng=nan"}) {
        auto r = server.get("/properties/get" + q, admin);
        EXPECT_EQ(r.status, 400) << q;
        EXPECT_EQ(r.json(), (json{{"error", "lat and lng are required"}})) << q;
    }
    // Valid coordinates without a property give 404, which sets "nothing there" apart from "badly
    // asked".
    auto none = server.get("/properties/get?lat=1&lng=2", admin);
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.json(), (json{{"error", "Property not found"}}));

    // The ids are fixed by hand so that the property body can refer to them.
    exec("INSERT INTO customers (id, first_name, last_name, phone1, phone1_new) VALUES (7, 'Sara', 'Karimi', '1', '1')");
    exec("INSERT INTO customers (id, first_name, last_name, phone1, phone1_new) VALUES (8, 'Ali', 'Ahmadi', '2', '2')");
    auto body = property(3, 4);
    body["CustomerID"] = 7;
    body["SoldToCustomerID"] = 8;
    ASSERT_EQ(server.post("/create", body, admin).status, 200);
    auto got = server.get("/properties/get?lat=3&lng=4", admin).json();
    // The create body held only ids; the look-up adds the names, first and last joined by a space.
    EXPECT_EQ(got["CustomerName"], "Sara Karimi");
    EXPECT_EQ(got["SoldToName"], "Ali Ahmadi");
}

TEST_F(PropertiesHttp, PropertyTypesAreAddedEditedAndDeletedWithActivityRows) {
    EXPECT_EQ(server.get("/get_types", admin).json(), json::array());
    // The type manager sends lower-case names when adding.
    ASSERT_EQ(server.post("/add_type", {{"name", "آپارتمان"}, {"icon", "#3498db"}}, admin).status, 200);
    ASSERT_EQ(server.post("/add_type", {{"Name", "ویلا"}, {"Icon", "#ff0000"}}, admin).status, 200);
    auto list = server.get("/get_types", admin);
    // Ids follow the order of adding. The steps below rely on that: 2 is edited and 1 is deleted.
    EXPECT_EQ(list.body, R"([{"Id":1,"Name":"آپارتمان","Icon":"#3498db"},{"Id":2,"Name":"ویلا","Icon":"#ff0000"}])");
    auto a = lastActivity();
    EXPECT_EQ(a["action"], "create");
    EXPECT_EQ(a["entity_type"], "type");
    EXPECT_EQ(a["entity_id"], "2");
    // Compared as text, unlike the property records, so the member order counts here too.
    EXPECT_EQ(a["new_values"], R"({"Id":2,"Name":"ویلا","Icon":"#ff0000"})");

    auto e = server.post("/edit_types", {{"Id", 2}, {"Name", "باغ"}, {"Icon", "#00ff00"}}, admin);
    ASSERT_EQ(e.status, 200);
    a = lastActivity();
    EXPECT_EQ(a["action"], "update");
    EXPECT_EQ(a["old_values"], R"({"Id":2,"Name":"ویلا","Icon":"#ff0000"})");
    EXPECT_EQ(a["new_values"], R"({"Id":2,"Name":"باغ","Icon":"#00ff00"})");

    // An unknown id is reported as an error and does not create a type.
    EXPECT_EQ(server.post("/edit_types", {{"Id", 99}, {"Name", "x"}, {"Icon", "y"}}, admin).json(),
              (json{{"error", "type not found"}}));
    EXPECT_EQ(server.post("/delete_type", {{"Id", 99}, {"Name", ""}, {"Icon", ""}}, admin).status, 404);
    // Name and Icon are sent blank, yet the activity row below must show the stored ones: the old
    // record comes from the database, not from the request.
    ASSERT_EQ(server.post("/delete_type", {{"Id", 1}, {"Name", ""}, {"Icon", ""}}, admin).status, 200);
    EXPECT_EQ(server.get("/get_types", admin).body, R"([{"Id":2,"Name":"باغ","Icon":"#00ff00"}])");
    a = lastActivity();
    EXPECT_EQ(a["action"], "delete");
    EXPECT_EQ(a["old_values"], R"({"Id":1,"Name":"آپارتمان","Icon":"#3498db"})");

    // A number where the name's text belongs is refused, as with properties.
    auto bad = server.request("POST", "/add_type", R"({"Name": 5})", {{"Authorization", "Bearer " + admin}});
    EXPECT_EQ(bad.status, 400);
    // The secretary role may read types but not add them.
    std::string sec = addAgent("sec", "secretary");
    EXPECT_EQ(server.get("/get_types", sec).status, 200);
    EXPECT_EQ(server.post("/add_type", {{"Name", "x"}, {"Icon", "y"}}, sec).status, 403);
}

}  // namespace
}  // namespace dravo::officetest
