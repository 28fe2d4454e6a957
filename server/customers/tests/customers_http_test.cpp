// Customers over HTTP: the stored record, the legacy columns, uniqueness, ownership, the archive guard and
// mirror, the activity rows, the list filters and the search.
#include <gtest/gtest.h>

#include "customers/tests/customer_fixture.h"

namespace dravo::custtest {
namespace {

using Customers = CustomerOffice;

// Collects the field names in the order the answer wrote them. ordered_json keeps that order,
// where plain nlohmann::json sorts its keys and would hide a change in it.
std::vector<std::string> orderedKeys(const std::string& body) {
    auto j = nlohmann::ordered_json::parse(body, nullptr, false);
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// Posts every field once and checks the result from both ends: the answer, which uses other names
// than the request (first comes back as First_name, note as Notes), and then the row itself
// through SQL, since the legacy columns are not part of the answer.
TEST_F(Customers, CreateAnswersTheStoredRecordAndFillsLegacyColumns) {
    nlohmann::json body = {{"first", "علی"}, {"last", "رضایی"}, {"phone1", "09121234567"}, {"phone2", ""},
                           {"national", "0012345678"}, {"email", "a@b.ir"}, {"address", "تهران"},
                           {"note", "VIP"}, {"budget_min", 1000000000}, {"budget_max", 2500000000.0},
                           {"desired_location", "ونک"}, {"desired_type", 3}, {"size_min", 80}, {"size_max", 120},
                           {"agent_id", 1}, {"prepaid_budget_min", 0}, {"prepaid_budget_max", 0},
                           {"monthly_rent_min", 0}, {"monthly_rent_max", 0}, {"desired_deal_type", "sale"},
                           {"unknown", "ignored"}};
    auto r = server.post("/create_customer", body, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // Comparing the whole list checks three things at once: no field is missing, the order is
    // kept, and the posted "unknown" key is not echoed.
    EXPECT_EQ(orderedKeys(r.body),
              (std::vector<std::string>{"id", "First_name", "Last_name", "Phone1", "Phone2", "National_id", "Email",
                                        "Notes", "Address", "budget_min", "budget_max", "desired_location",
                                        "desired_type", "size_min", "size_max", "agent_id", "prepaid_budget_min",
                                        "prepaid_budget_max", "monthly_rent_min", "monthly_rent_max",
                                        "desired_deal_type"}));
    auto c = r.json();
    EXPECT_EQ(c["First_name"], "علی");
    EXPECT_EQ(c["Phone1"], "09121234567");
    EXPECT_EQ(c["National_id"], "0012345678");
    EXPECT_EQ(c["Notes"], "VIP");
    EXPECT_EQ(c["desired_type"], 3);
    EXPECT_EQ(c["agent_id"], 1);
    // The raw text is searched because a parsed 1000000000 equals 1000000000.0, so a comparison of
    // values could not tell them apart. The comma in the searched text is what rules out a
    // fraction after the digits.
    EXPECT_NE(r.body.find("\"budget_min\":1000000000,"), std::string::npos) << r.body;  // no ".0"
    EXPECT_EQ(c["budget_max"], 2500000000.0);

    std::string id = std::to_string(c["id"].get<int64_t>());
    // Legacy columns: phone1 as given, an empty phone2 as NULL, a numeric national id as a number.
    EXPECT_EQ(query("SELECT phone1 FROM customers WHERE id=" + id), "09121234567");
    // typeof() separates a stored NULL from a stored empty string, which gives "text".
    EXPECT_EQ(query("SELECT typeof(phone2) FROM customers WHERE id=" + id), "null");
    // The number drops the two leading zeros, so 0012345678 reads 12345678 here. The text column
    // checked next is the one that keeps the id as it was given.
    EXPECT_EQ(query("SELECT national_id FROM customers WHERE id=" + id), "12345678");  // written as a number
    EXPECT_EQ(query("SELECT national_id_new FROM customers WHERE id=" + id), "0012345678");

    // A national id that is not a number stays text in the legacy column, and a customer created
    // without one gets NULL there. The phones differ from the first customer's so that uniqueness
    // does not refuse these two.
    auto second = server.post("/create_customer", customerBody("B", "0935", {{"national", "AB-12"}}), admin);
    ASSERT_EQ(second.status, 200);
    std::string id2 = std::to_string(second.json()["id"].get<int64_t>());
    EXPECT_EQ(query("SELECT typeof(national_id) || ':' || national_id FROM customers WHERE id=" + id2), "text:AB-12");
    auto third = server.post("/create_customer", customerBody("C", "0936"), admin);
    std::string id3 = std::to_string(third.json()["id"].get<int64_t>());
    EXPECT_EQ(query("SELECT typeof(national_id) FROM customers WHERE id=" + id3), "null");
}

// Runs bad bodies against create first, while the table is empty, so that one count afterwards
// shows that none of them left a row. The update is tried last because it needs a stored customer.
TEST_F(Customers, BadInputIsRefusedAndNothingIsStored) {
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    // An empty phone1 and an absent one get the same message. The last three bodies have a value
    // of the wrong JSON type: "3" is not taken as the number 3, nor 912 as the phone "912".
    const Case cases[] = {
        {"not json", 400, "invalid request"},
        {"[1,2]", 400, "invalid request"},
        {R"({"first":"A","phone1":""})", 400, "شماره تماس (phone1) الزامی است"},
        {R"({"first":"A"})", 400, "شماره تماس (phone1) الزامی است"},
        {R"({"first":"A","phone1":"0912","budget_min":"lots"})", 400, "invalid request"},
        {R"({"first":"A","phone1":"0912","desired_type":"3"})", 400, "invalid request"},
        {R"({"first":"A","phone1":912})", 400, "invalid request"},
    };
    for (const auto& c : cases) {
        // Sent as raw text through request(), since a body such as "not json" could not be built
        // as a JSON value.
        auto r = server.request("POST", "/create_customer", c.body, {{"Authorization", "Bearer " + admin}});
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.json()["error"], c.error) << c.body;
    }
    EXPECT_EQ(query("SELECT COUNT(*) FROM customers"), "0");
    int64_t id = addCustomer(customerBody("A", "0912"));
    // The body changes only the name and leaves the phone out. The refusal has to come before the
    // write: first_name must still read "A" afterwards.
    auto r = server.post("/update_customer/" + std::to_string(id), {{"first", "B"}}, admin);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "شماره تماس (phone1) الزامی است");
    EXPECT_EQ(query("SELECT first_name FROM customers"), "A");
}

// A holds a phone and a national id, B an empty national id and C none. The refused requests below
// each collide with A in a single field, so the message shows which check answered.
TEST_F(Customers, DuplicatePhoneOrNationalIdIsAConflict) {
    int64_t a = addCustomer(customerBody("A", "0912000", {{"national", "111"}}));
    int64_t b = addCustomer(customerBody("B", "0912111", {{"national", ""}}));
    // Two customers without a national id are fine.
    addCustomer(customerBody("C", "0912222"));

    // D repeats A's phone here. The next request has the unused phone 0912333 and repeats A's
    // national id 111, so it gets past the phone check and must be stopped by the other one.
    auto r = server.post("/create_customer", customerBody("D", "0912000"), admin);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json()["error"], "مشتری با این شماره تماس قبلاً ثبت شده است");
    r = server.post("/create_customer", customerBody("D", "0912333", {{"national", "111"}}), admin);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json()["error"], "مشتری با این کد ملی قبلاً ثبت شده است");

    // Update: another customer's values conflict, the customer's own values do not.
    std::string path = "/update_customer/" + std::to_string(b);
    // Update words its conflicts differently from create: the message speaks of another customer,
    // so the two texts are checked separately.
    r = server.post(path, customerBody("B", "0912000"), admin);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json()["error"], "مشتری دیگر با این شماره تماس قبلاً ثبت شده است");
    r = server.post(path, customerBody("B", "0912111", {{"national", "111"}}), admin);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json()["error"], "مشتری دیگر با این کد ملی قبلاً ثبت شده است");
    // A sends its own phone and national id back with a new name. This passes only if the
    // duplicate check leaves out the row being updated; otherwise no customer could be saved
    // without changing both.
    r = server.post("/update_customer/" + std::to_string(a), customerBody("A2", "0912000", {{"national", "111"}}), admin);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (nlohmann::json{{"status", "ok"}}));
    // Only A, B and C remain, so neither refused create left a row behind.
    EXPECT_EQ(query("SELECT COUNT(*) FROM customers"), "3");
}

// The customer starts with budget_min 5 and desired_type 2, which the update does not pass on.
// Both read back as 0 below, so old values do not survive an update that fails to repeat them.
TEST_F(Customers, UpdateOverwritesCurrentColumnsAndLeavesLegacyOnes) {
    int64_t id = addCustomer(customerBody("A", "0912", {{"budget_min", 5}, {"desired_type", 2}}));
    auto r = server.post("/update_customer/" + std::to_string(id),
                         customerBody("Z", "0999", {{"phone2", "0888"}, {"national", "77"}, {"size_max", 90},
                                                    {"desired_deal_type", "rental"}, {"monthly_rent_max", 7}}),
                         admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // Update answers with a status and not the record, so the new values are read back through the
    // list.
    auto list = server.get("/get_all_customers", admin).json();
    // An ASSERT, because list[0] below needs a row to be there.
    ASSERT_EQ(list.size(), 1u);
    auto c = list[0];
    EXPECT_EQ(c["First_name"], "Z");
    EXPECT_EQ(c["Phone1"], "0999");
    EXPECT_EQ(c["Phone2"], "0888");
    EXPECT_EQ(c["National_id"], "77");
    EXPECT_EQ(c["budget_min"], 0);
    EXPECT_EQ(c["desired_type"], 0);
    EXPECT_EQ(c["size_max"], 90);
    EXPECT_EQ(c["monthly_rent_max"], 7);
    EXPECT_EQ(c["desired_deal_type"], "rental");
    EXPECT_EQ(query("SELECT phone1 FROM customers"), "0912");  // legacy column only written on insert
}

// Tells two failures apart: 999 is a well-formed id with no row and gives 404, while "abc" is no
// id at all and gives 400. The update carries a valid body, so its 404 is about the id and not the
// input.
TEST_F(Customers, MissingCustomersAndBadIds) {
    auto r = server.post("/update_customer/999", customerBody("A", "0912"), admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "customer not found");
    r = server.del("/delete_customer/999", admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "customer not found");
    r = server.del("/delete_customer/abc", admin);
    EXPECT_EQ(r.status, 400);
}

// Follows one agent and two customers, one carrying the agent's id and one created without it. The
// steps build on each other: both rows must survive the refused requests so that the last two
// deletes can empty the table.
TEST_F(Customers, AgentsChangeOnlyTheirOwnCustomers) {
    int64_t agentId = 0;
    std::string agent = addAgent("sara", "agent", &agentId);
    ASSERT_FALSE(agent.empty());
    int64_t mine = addCustomer(customerBody("Mine", "0911", {{"agent_id", agentId}}));
    int64_t nobodys = addCustomer(customerBody("Nobody", "0922"));

    auto r = server.post("/update_customer/" + std::to_string(nobodys), customerBody("X", "0922"), agent);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json(), (nlohmann::json{{"status", "forbidden"}, {"error", "You can only edit your own customers"}}));
    // The body repeats agent_id so that the customer stays the agent's own, which the delete by
    // the same agent further down relies on.
    r = server.post("/update_customer/" + std::to_string(mine), customerBody("Mine2", "0911", {{"agent_id", agentId}}),
                    agent);
    EXPECT_EQ(r.status, 200) << r.body;

    // Deleting needs customer:delete, which an agent lacks by default; with it, ownership still holds.
    r = server.del("/delete_customer/" + std::to_string(mine), agent);
    // Two different refusals share status 403. This one is about the missing permission, with a
    // Persian message; the ownership refusal below has a "forbidden" status and an English text,
    // so the body shows which check stopped the request.
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"], "شما دسترسی به این عملیات را ندارید");
    // The agent goes on with the same token after the grant, so the new permission has to count
    // without another login.
    auto grant = server.post("/agents/" + std::to_string(agentId) + "/permissions",
                             {{"permissions", {"customer:delete", "customer:edit"}}}, admin);
    ASSERT_EQ(grant.status, 200);
    r = server.del("/delete_customer/" + std::to_string(nobodys), agent);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json(), (nlohmann::json{{"status", "forbidden"}, {"error", "You can only delete your own customers"}}));
    r = server.del("/delete_customer/" + std::to_string(mine), agent);
    EXPECT_EQ(r.status, 200);
    // A manager may delete anybody's.
    r = server.del("/delete_customer/" + std::to_string(nobodys), admin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(query("SELECT COUNT(*) FROM customers"), "0");
}

// The customer exists and the body would be valid for the office, with an unused phone, so the
// archive header is the only reason left for a 403. Without that, a 404 or 409 could get in the
// way.
TEST_F(Customers, WritesAreRefusedOnTheArchive) {
    int64_t id = addCustomer(customerBody("A", "0912"));
    struct Case {
        std::string method, path;
    };
    const Case cases[] = {{"POST", "/create_customer"},
                          {"POST", "/update_customer/" + std::to_string(id)},
                          {"DELETE", "/delete_customer/" + std::to_string(id)}};
    for (const auto& c : cases) {
        auto r = server.request(c.method, c.path, customerBody("B", "0913").dump(),
                                {{"Authorization", "Bearer " + admin}, {"X-Database", "archive"}});
        EXPECT_EQ(r.status, 403) << c.path;
        EXPECT_EQ(r.json()["code"], "archive_read_only") << c.path;
        EXPECT_EQ(r.json()["error"], "این عملیات در حالت بایگانی غیرفعال است");
    }
    // Reading the archive is allowed.
    EXPECT_EQ(server.get("/get_all_customers", admin, kArchive).status, 200);
}

// Follows one customer through three states of the archive: copied on create, left alone while a
// copy exists, and copied again once the copy is gone.
TEST_F(Customers, CreatedCustomersAreMirroredIntoTheArchiveOnce) {
    int64_t id = addCustomer(customerBody("A", "0912", {{"national", "55"}, {"budget_max", 9}}));
    std::string sid = std::to_string(id);
    // In SQL, || gives NULL as soon as one part is NULL, so this one string shows that all five
    // columns were filled, the legacy phone1 among them. The budget 9 reads as 9.0 because it is
    // stored as a real number.
    EXPECT_EQ(query("SELECT first_name || '|' || phone1_new || '|' || national_id_new || '|' || budget_max || '|' || "
                    "phone1 FROM customers WHERE id=" + sid, archiveDb()),
              "A|0912|55|9.0|0912");
    // An update reaches the archive only when it has no copy yet.
    ASSERT_EQ(server.post("/update_customer/" + sid, customerBody("B", "0912"), admin).status, 200);
    // The office row is called B by now, yet the archive still says A.
    EXPECT_EQ(query("SELECT first_name FROM customers WHERE id=" + sid, archiveDb()), "A");
    // Removing the copy by hand makes the next update find none, so C arrives in the archive
    // without ever having been created under that name.
    exec("DELETE FROM customers WHERE id=" + sid, archiveDb());
    ASSERT_EQ(server.post("/update_customer/" + sid, customerBody("C", "0912"), admin).status, 200);
    EXPECT_EQ(query("SELECT first_name FROM customers WHERE id=" + sid, archiveDb()), "C");

    // A conflicting archive row leaves the archive alone and does not fail the create.
    exec("INSERT INTO customers (id, first_name, phone1, phone1_new) VALUES (500, 'Old', '0700', '0700')", archiveDb());
    // The phone 0700 is free in the office and taken only in the archive, so the create itself has
    // no conflict to report.
    auto r = server.post("/create_customer", customerBody("New", "0700"), admin);
    EXPECT_EQ(r.status, 200) << r.body;
    // group_concat would list both names had the mirror added a second row, and "New" had it
    // overwritten the old one.
    EXPECT_EQ(query("SELECT group_concat(first_name) FROM customers WHERE phone1_new='0700'", archiveDb()), "Old");
}

// Makes one write of each kind to the same customer, changing name and phone in between, so that
// each logged value can be traced to the moment it was taken.
TEST_F(Customers, WritesLeaveActivityRows) {
    int64_t id = addCustomer(customerBody("A", "0912"));
    std::string sid = std::to_string(id);
    ASSERT_EQ(server.post("/update_customer/" + sid, customerBody("B", "0913"), admin).status, 200);
    ASSERT_EQ(server.del("/delete_customer/" + sid, admin).status, 200);
    // The inner query sorts by id because group_concat promises no order of its own. For customer
    // 1 the result is "create:customer:1 update:customer:1 delete:customer:1".
    EXPECT_EQ(query("SELECT group_concat(action || ':' || entity_type || ':' || entity_id, ' ') FROM "
                    "(SELECT * FROM activity_log ORDER BY id)"),
              "create:customer:" + sid + " update:customer:" + sid + " delete:customer:" + sid);
    auto created = nlohmann::json::parse(query("SELECT new_values FROM activity_log WHERE action='create'"));
    EXPECT_EQ(created["Phone1"], "0912");
    EXPECT_EQ(created["id"], id);
    // An update keeps both sides: the row before it, named A, and the row after it, named B.
    auto updOld = nlohmann::json::parse(query("SELECT old_values FROM activity_log WHERE action='update'"));
    auto updNew = nlohmann::json::parse(query("SELECT new_values FROM activity_log WHERE action='update'"));
    EXPECT_EQ(updOld["First_name"], "A");
    EXPECT_EQ(updNew["First_name"], "B");
    auto deleted = nlohmann::json::parse(query("SELECT old_values FROM activity_log WHERE action='delete'"));
    // The deleted row is logged as it stood just before the delete, with the updated phone 0913
    // and not the 0912 it was created with.
    EXPECT_EQ(deleted["Phone1"], "0913");
    // Any row will do here, since the same admin made all three writes.
    EXPECT_EQ(query("SELECT agent_name FROM activity_log LIMIT 1"), "مدیر سیستم");
}

// Ali has low ranges and Bahar high ones, so one bound can part them. Cyrus has only a name and a
// phone and shows how unset fields behave under each filter.
TEST_F(Customers, ListFiltersAndPages) {
    addCustomer(customerBody("Ali", "0911", {{"desired_type", 2}, {"desired_deal_type", "sale"}, {"budget_min", 100},
                                             {"budget_max", 200}, {"size_min", 50}, {"size_max", 80},
                                             {"desired_location", "Vanak"}, {"agent_id", 7}}));
    addCustomer(customerBody("Bahar", "0922", {{"phone2", "0555"}, {"desired_type", 3},
                                               {"desired_deal_type", "rental"}, {"budget_min", 500},
                                               {"budget_max", 900}, {"size_min", 100}, {"size_max", 150},
                                               {"desired_location", "Tajrish"}}));
    addCustomer(customerBody("Cyrus", "0933"));
    // Joins the first names in the order received, a space after each. An answer that is not an
    // array gives "", which is what a search without matches expects.
    auto names = [&](const std::string& q) {
        auto j = server.get("/get_all_customers" + q, admin).json();
        std::string out;
        if (j.is_array())
            for (const auto& c : j) out += c["First_name"].get<std::string>() + " ";
        return out;
    };
    struct Case {
        std::string query, names;
    };
    // The newest customer comes first. A maximum is held against the lower end of a range:
    // max_budget=150 keeps Ali, whose 100 to 200 begins below it, and Cyrus, whose unset budget
    // counts as 0, but drops Bahar, who starts at 500. desired_type=0 is a real filter and finds
    // Cyrus, not everybody.
    const Case cases[] = {
        {"", "Cyrus Bahar Ali "},
        {"?q=ah", "Bahar "},
        {"?q=0933", "Cyrus "},
        {"?q=0555", "Bahar "},
        {"?desired_type=2", "Ali "},
        {"?desired_type=0", "Cyrus "},
        {"?deal_type=rental", "Bahar "},
        {"?min_budget=300", "Bahar "},
        {"?max_budget=150", "Cyrus Ali "},
        {"?min_size=90", "Bahar "},
        {"?max_size=60", "Cyrus Ali "},
        {"?phone=055", "Bahar "},
        {"?location=vanak", "Ali "},
        {"?agent_id=7", "Ali "},
        {"?q=nobody", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.query), c.names) << c.query;
    // No match is answered with null and not an empty array. names() turns both into "", so it
    // needs a check of its own.
    EXPECT_TRUE(server.get("/get_all_customers?q=nobody", admin).json().is_null());

    // Asking for a page changes the answer from a bare array to an object with totals. Three
    // customers at two a page make two pages, and the second holds only the oldest, Ali.
    auto page = server.get("/get_all_customers?page=2&page_size=2", admin).json();
    EXPECT_EQ(page["total"], 3);
    EXPECT_EQ(page["page"], 2);
    EXPECT_EQ(page["page_size"], 2);
    EXPECT_EQ(page["total_pages"], 2);
    ASSERT_EQ(page["data"].size(), 1u);
    EXPECT_EQ(page["data"][0]["First_name"], "Ali");
}

// Names and phones reach the office in several spellings; the list and the search find every one of
// them whichever spelling is typed.
TEST_F(Customers, SearchesFoldPersianSpellings) {
    int64_t ali = addCustomer(customerBody("علي", "09121234567", {{"last", "كاظمي"}}));
    int64_t sara = addCustomer(customerBody("سارا", "0935", {{"phone2", "02188"}, {"desired_location", "شهرک‌های غرب"}}));
    // A phone stored as typed on a Persian keyboard.
    exec("UPDATE customers SET phone1_new = '۰۹۴۴۵۵۵' WHERE id = " + std::to_string(sara));
    // The expected strings are built the way ids() builds its result. Sara was added later, so a
    // query matching both expects s before a.
    const std::string a = std::to_string(ali) + " ", s = std::to_string(sara) + " ";
    auto ids = [&](const std::string& path) {
        auto j = server.get(path, admin).json();
        std::string out;
        if (j.is_array())
            for (const auto& c : j) out += std::to_string(c["id"].get<int64_t>()) + " ";
        return out;
    };
    struct Case {
        std::string query, ids;
    };
    // The location with %20 in it has a leading and a doubled space, and must still find the
    // stored text, which has a single space between its words.
    const Case cases[] = {
        {"q=علی", a},              // stored with Arabic yeh
        {"q=کاظمی", a},            // Arabic kaf and yeh
        {"q=علي", a},              // as stored
        {"q=۰۹۱۲", a},             // Persian digits find an ASCII phone
        {"q=٠٩١٢", a},             // Arabic-Indic digits
        {"q=0944", s},             // ASCII digits find a phone stored in Persian digits
        {"phone=۰۲۱۸", s},         // the second phone
        {"location=شهرکهای", s},  // typed without the non-joiner
        {"location=%20شهرک‌های%20%20غرب", s},
        {"q=%E2%80%8C", s + a},    // folds to nothing: no condition
        {"q=رضا", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids("/get_all_customers?" + c.query), c.ids) << c.query;
        // The q cases also run against the search endpoint, which must give the same customers in
        // the same order. The phone and location cases are checked on the list alone.
        if (c.query.rfind("q=", 0) == 0) EXPECT_EQ(ids("/customers/search?" + c.query), c.ids) << c.query;
    }
}

TEST_F(Customers, SearchByIdOrTextWithALimit) {
    int64_t first = addCustomer(customerBody("Reza", "0911"));
    // Adds Reza0 to Reza24, which with the first makes 26 matches, more than the default limit.
    // Each phone ends in the loop number, so none collides.
    for (int i = 0; i < 25; ++i) addCustomer(customerBody("Reza" + std::to_string(i), "093" + std::to_string(i)));
    // The id decides alone: q matches nobody, yet the customer is found.
    auto r = server.get("/customers/search?id=" + std::to_string(first) + "&q=nothing-like-this", admin);
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.json().size(), 1u);
    EXPECT_EQ(r.json()[0]["First_name"], "Reza");

    struct Case {
        std::string query;
        size_t count;
    };
    // Without a limit, or with 0, at most 20 come back. A limit of 500 lets all 26 through.
    // "Reza1" matches itself and Reza10 to Reza19, which makes 11.
    const Case cases[] = {{"?q=Reza", 20}, {"?q=Reza&limit=5", 5}, {"?q=Reza&limit=0", 20},
                          {"?q=Reza&limit=500", 26}, {"?q=Reza1", 11}, {"", 20}};
    for (const auto& c : cases) {
        auto j = server.get("/customers/search" + c.query, admin).json();
        EXPECT_EQ(j.size(), c.count) << c.query;
    }
    // With room for one row, the limit must cut after sorting newest first, which leaves the last
    // one added.
    auto newest = server.get("/customers/search?q=Reza&limit=1", admin).json();
    EXPECT_EQ(newest[0]["First_name"], "Reza24");
    EXPECT_TRUE(server.get("/customers/search?id=99999", admin).json().is_null());
}

}  // namespace
}  // namespace dravo::custtest
