// Contract templates, contracts and previews over HTTP, with every placeholder of a contract text.
#include <gtest/gtest.h>

#include <ctime>

#include "customers/tests/customer_fixture.h"
#include "jalali/jalali.h"

namespace dravo::custtest {
namespace {

// Fixture for the template and contract tests. It empties the template table on top of the shared
// office set-up, so a test can compare a listing with the exact ids it added itself.
class Contracts : public CustomerOffice {
protected:
    void SetUp() override {
        CustomerOffice::SetUp();
        exec("DELETE FROM contract_templates");  // the seeded defaults are not what these tests look at
    }
    // Creates a template through the HTTP route rather than by SQL, with type "sale". A refusal is
    // recorded by EXPECT without stopping the test, and a reply without an id gives 0.
    int64_t addTemplate(const std::string& name, const std::string& body, const std::string& category = "contract") {
        auto r = server.post("/create_contract_template",
                             {{"name", name}, {"type", "sale"}, {"category", category}, {"body", body}}, admin);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("id", int64_t{0});
    }
};

std::string todayJalali() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char buf[48];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The result, such as
    // 2025-03-09, is the form handed to jalaliDate.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return jalaliDate(buf);
}

TEST_F(Contracts, TemplatesAreStoredListedUpdatedAndDeleted) {
    auto r = server.post("/create_contract_template",
                         {{"name", "فروش"}, {"type", "sale"}, {"category", "contract"}, {"body", "<p>{{date}}</p>"}},
                         admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // ordered_json keeps keys in the order they stand in the reply, while plain nlohmann::json
    // sorts them by name. The comparison of keys below therefore checks field order too.
    auto t = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> keys;
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "type", "category", "body", "created_at", "updated_at"}));
    int64_t saleId = t["id"];
    int64_t smsId = addTemplate("sms", "hi", "sms");
    int64_t blankId = addTemplate("blank", "x", "");
    // Setting NULL by SQL makes the row lack a category whatever the route stored for the empty
    // string. The listings below depend on that.
    exec("UPDATE contract_templates SET category = NULL WHERE id = " + std::to_string(blankId));
    int64_t reportId = addTemplate("report", "r", "match_report");

    // Collects the ids in the order listed. A reply that is not an array gives an empty vector, so
    // the empty category below passes whether the server sends null or [].
    auto ids = [&](const std::string& path) {
        std::vector<int64_t> out;
        auto j = server.get(path, admin).json();
        if (j.is_array())
            for (const auto& x : j) out.push_back(x["id"]);
        return out;
    };
    // Newest first. This route gives contract templates and counts a NULL category as one, so the
    // sms and match_report rows are left out.
    EXPECT_EQ(ids("/get_all_contract_templates"), (std::vector<int64_t>{blankId, saleId}));
    // Without a category filter the four templates come back together, again newest first.
    EXPECT_EQ(ids("/get_templates"), (std::vector<int64_t>{reportId, blankId, smsId, saleId}));
    EXPECT_EQ(ids("/get_templates?category=match_report"), (std::vector<int64_t>{reportId}));
    EXPECT_EQ(ids("/get_templates?category=invoice"), std::vector<int64_t>{});
    // Asking for a page changes the reply from an array to an object: total counts the 4 matching
    // templates while data holds the 3 of this page.
    auto page = server.get("/get_templates?page=1&page_size=3", admin).json();
    EXPECT_EQ(page["total"], 4);
    EXPECT_EQ(page["data"].size(), 3u);

    std::string path = "/update_contract_template/" + std::to_string(saleId);
    r = server.post(path, {{"name", "new"}, {"type", "rental"}, {"category", "contract"}, {"body", "B"}}, admin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), (nlohmann::json{{"status", "ok"}}));
    EXPECT_EQ(query("SELECT name || '|' || type || '|' || body FROM contract_templates WHERE id=" + std::to_string(saleId)),
              "new|rental|B");
    r = server.post("/update_contract_template/999", {{"name", "x"}}, admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "template not found");
    r = server.del("/delete_contract_template/" + std::to_string(smsId), admin);
    EXPECT_EQ(r.status, 200);
    // The same delete again must answer 404, because the row went with the first one.
    r = server.del("/delete_contract_template/" + std::to_string(smsId), admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "template not found");
    // The inner SELECT sorts by log id before group_concat joins the actions, so the text shows
    // the order in which they were logged.
    EXPECT_EQ(query("SELECT group_concat(action, ',') FROM (SELECT action FROM activity_log WHERE "
                    "entity_type='contract_template' AND entity_id='" + std::to_string(saleId) + "' ORDER BY id)"),
              "create,update");
    // The delete entry keeps the row as it was before removal. Its name and body are those given
    // to addTemplate for the sms template.
    auto old = nlohmann::json::parse(query("SELECT old_values FROM activity_log WHERE action='delete' AND "
                                           "entity_type='contract_template'"));
    EXPECT_EQ(old["name"], "sms");
    EXPECT_EQ(old["body"], "hi");
}

TEST_F(Contracts, EveryPlaceholderIsFilled) {
    // Id 4 is what the property's Type column holds as the text '4'. The link between them lets
    // {{property.type_name}} give this name.
    exec("INSERT INTO types (id, name, icon) VALUES (4, 'آپارتمان', 'home')");
    int64_t seller = addCustomer(customerBody("Hasan", "0911", {{"national", "123"}, {"address", "Seller St"}}));
    // The ampersand and angle brackets are there to show that customer data is HTML-escaped when
    // it goes into the text.
    int64_t buyer = addCustomer(customerBody("Maryam", "0922", {{"national", "456"}, {"address", "Buyer & <Co>"}}));
    int64_t agentId = 0;
    addAgent("reza", "agent", &agentId);
    exec("UPDATE agents SET phone = '0933', branch = 'Kerman' WHERE id = " + std::to_string(agentId));
    // Each column feeds a placeholder: customer_id is the seller, sold_to_customer_id the buyer.
    // The price has a fraction to show rounding, 2500000000.4 becoming 2500000000, and the flags
    // 1, 0, 1 must read as has, has not, has.
    exec("INSERT INTO melk (Type, metraj, dimension, address, price, lat, lng, phone, desc, water, gas, electricity, "
         "agent_id, status, customer_id, sold_to_customer_id, prepaid_price, monthly_rent, deal_type) VALUES ('4', "
         "'120', '10x12', 'Vanak <b>5</b>', 2500000000.4, 35.7, 51.4, '021', 'sunny', 1, 0, 1, " +
         std::to_string(agentId) + ", 'sold', " + std::to_string(seller) + ", " + std::to_string(buyer) +
         ", 300000000, 15000000, 'sale')");
    // {{date}} stands twice to show that a repeated placeholder is filled in both places, and
    // {{unknown}} shows that a name the server does not know stays in the text as written.
    const std::string placeholders =
        "{{property.address}}|{{property.metraj}}|{{property.dimension}}|{{property.phone}}|{{property.desc}}|"
        "{{property.status}}|{{property.price}}|{{property.prepaid_price}}|{{property.monthly_rent}}|"
        "{{property.type_name}}|{{water_label}}|{{gas_label}}|{{electricity_label}}|"
        "{{seller.first_name}}|{{seller.last_name}}|{{seller.phone}}|{{seller.national_id}}|{{seller.address}}|"
        "{{buyer.first_name}}|{{buyer.last_name}}|{{buyer.phone}}|{{buyer.national_id}}|{{buyer.address}}|"
        "{{agent.first_name}}|{{agent.last_name}}|{{agent.phone}}|{{agent.role}}|{{agent.branch}}|"
        "{{date}}|{{contract_id}}|{{unknown}}|{{date}}";
    int64_t tpl = addTemplate("all", placeholders);
    // The expected text is built in two parts because the contract id between them differs: 0 in a
    // preview, the row's own id in a created contract.
    const std::string expectedTail = "|" + todayJalali();
    // The parts follow the order of the placeholders exactly. "Test" and "Agent" are the last
    // names that the fixture's helpers give to customers and agents.
    const std::string expectedHead =
        "Vanak &lt;b&gt;5&lt;/b&gt;|120|10x12|021|sunny|sold|2500000000|300000000|15000000|آپارتمان|دارد|ندارد|دارد|"
        "Hasan|Test|0911|123|Seller St|Maryam|Test|0922|456|Buyer &amp; &lt;Co&gt;|reza|Agent|0933|agent|Kerman|" +
        todayJalali() + "|";

    // The property is found by its coordinates, so they must match the inserted lat and lng.
    auto preview = server.post("/resolve_contract_preview", {{"template_id", tpl}, {"property_lat", 35.7}, {"property_lng", 51.4}}, admin);
    ASSERT_EQ(preview.status, 200) << preview.body;
    // A preview stores no row and so has no id to show; {{contract_id}} becomes 0. The count below
    // confirms that nothing was written.
    EXPECT_EQ(preview.json()["content"], expectedHead + "0|{{unknown}}" + expectedTail);
    EXPECT_EQ(query("SELECT COUNT(*) FROM contracts"), "0");

    auto created = server.post("/create_contract", {{"template_id", tpl}, {"property_lat", 35.7}, {"property_lng", 51.4}}, admin);
    ASSERT_EQ(created.status, 200) << created.body;
    int64_t id = created.json()["id"];
    EXPECT_EQ(created.json()["status"], "ok");
    // The text contains the id of the very row that holds it, so the server has to know the id
    // before the final content is stored. The next check compares the stored text with the reply.
    EXPECT_EQ(created.json()["content"], expectedHead + std::to_string(id) + "|{{unknown}}" + expectedTail);
    EXPECT_EQ(query("SELECT content FROM contracts WHERE id=" + std::to_string(id)), created.json()["content"]);
}

TEST_F(Contracts, MissingTemplateOrProperty) {
    Listing l;
    addListing(35, 51, l);
    int64_t tpl = addTemplate("t", "{{property.address}}");
    struct Case {
        std::string path;
        nlohmann::json body;
        int status;
        // Compared as a prefix, since the property message goes on after its colon with detail
        // that this test does not fix.
        std::string errorPrefix;
    };
    // In the first two cases the property at 35/51 exists and the template does not; in the next
    // two it is the other way round. The last sends text where a numeric id belongs and must get
    // 400 rather than 404.
    const Case cases[] = {
        {"/create_contract", {{"template_id", 999}, {"property_lat", 35}, {"property_lng", 51}}, 404, "template not found"},
        {"/resolve_contract_preview", {{"template_id", 999}, {"property_lat", 35}, {"property_lng", 51}}, 404, "template not found"},
        {"/create_contract", {{"template_id", tpl}, {"property_lat", 1}, {"property_lng", 2}}, 404, "property not found: "},
        {"/resolve_contract_preview", {{"template_id", tpl}, {"property_lat", 1}, {"property_lng", 2}}, 404, "property not found: "},
        {"/create_contract", {{"template_id", "one"}}, 400, "invalid request"},
    };
    for (const auto& c : cases) {
        auto r = server.post(c.path, c.body, admin);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.dump();
        // rfind with start position 0 can match only at the beginning, so a result of 0 means the
        // message starts with the prefix.
        EXPECT_EQ(r.json()["error"].get<std::string>().rfind(c.errorPrefix, 0), 0u) << r.body;
    }
    EXPECT_EQ(query("SELECT COUNT(*) FROM contracts"), "0");
}

TEST_F(Contracts, ContractsAreReadUpdatedAndDeleted) {
    int64_t owner = addCustomer(customerBody("Owner", "0911"));
    Listing l;
    l.address = "Vanak 5";
    l.customerId = owner;
    addListing(35, 51, l);
    int64_t tpl = addTemplate("t", "<p>{{property.address}}</p>");
    // The two contracts differ in that the first has no rental fields and the second has the full
    // set. The checks below rely on this contrast.
    auto c1 = server.post("/create_contract", {{"template_id", tpl}, {"property_lat", 35}, {"property_lng", 51}}, admin).json();
    auto c2 = server.post("/create_contract",
                          {{"template_id", tpl}, {"property_lat", 35}, {"property_lng", 51},
                           {"rent_start_date", "2025-01-01"}, {"rent_end_date", "2026-01-01"},
                           {"rent_duration_days", 365}, {"notification_days_before", 20}},
                          admin)
                  .json();
    std::string id1 = std::to_string(c1["id"].get<int64_t>()), id2 = std::to_string(c2["id"].get<int64_t>());

    auto got = server.get("/get_contract/" + id2, admin);
    ASSERT_EQ(got.status, 200);
    auto g = nlohmann::ordered_json::parse(got.body);
    std::vector<std::string> keys;
    for (auto it = g.begin(); it != g.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "template_id", "property_lat", "property_lng", "content",
                                              "created_at", "rent_start_date", "rent_end_date", "rent_duration_days",
                                              "notification_days_before", "property_address", "customer_name"}));
    // Neither value is sent when the contract is created. The address comes from the property and
    // the name from the customer who owns it.
    EXPECT_EQ(g["property_address"], "Vanak 5");
    EXPECT_EQ(g["customer_name"], "Owner Test");
    auto plain = server.get("/get_contract/" + id1, admin).json();
    // Rental fields that were not given are left out of the reply rather than sent as null, but
    // the notification lead still appears, with its default of 30.
    EXPECT_FALSE(plain.contains("rent_start_date"));
    EXPECT_FALSE(plain.contains("rent_duration_days"));
    EXPECT_EQ(plain["notification_days_before"], 30);

    auto list = server.get("/get_all_contracts", admin).json();
    ASSERT_EQ(list.size(), 2u);
    // Newest first: the second contract leads the list.
    EXPECT_EQ(list[0]["id"], c2["id"]);
    EXPECT_EQ(server.get("/get_all_contracts?page=1", admin).json()["total"], 2);

    // Changing only the text keeps the rental period.
    auto r = server.put("/update_contract/" + id2, {{"content", "<p>edited</p>"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["content"], "<p>edited</p>");
    EXPECT_EQ(r.json()["rent_end_date"], "2026-01-01");
    EXPECT_EQ(r.json()["notification_days_before"], 20);
    r = server.put("/update_contract/" + id2,
                   {{"content", "c"}, {"rent_start_date", "2025-02-01"}, {"rent_end_date", "2025-03-01"},
                    {"rent_duration_days", 28}, {"notification_days_before", 5}},
                   admin);
    // Comparing the whole object also fails on an extra or missing field. 2025-02-01 to 2025-03-01
    // is 28 days, so the three period values agree with each other.
    EXPECT_EQ(r.json(), (nlohmann::json{{"status", "ok"}, {"content", "c"}, {"rent_start_date", "2025-02-01"},
                                        {"rent_end_date", "2025-03-01"}, {"rent_duration_days", 28},
                                        {"notification_days_before", 5}}));
    // The newest update entry must hold the content from before that update: the edited text of
    // the first PUT, not the "c" that replaced it.
    auto act = nlohmann::json::parse(query("SELECT old_values FROM activity_log WHERE action='update' AND "
                                           "entity_type='contract' ORDER BY id DESC LIMIT 1"));
    EXPECT_EQ(act["content"], "<p>edited</p>");

    r = server.get("/get_contract/999", admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "contract not found");
    r = server.put("/update_contract/999", {{"content", "x"}}, admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "contract not found");
    EXPECT_EQ(server.del("/delete_contract/" + id1, admin).status, 200);
    r = server.del("/delete_contract/" + id1, admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "contract not found");
    // Five entries in log order: two creates, two updates of the second contract, one delete. The
    // update of 999 and the repeated delete, both answered 404, leave no entry.
    EXPECT_EQ(query("SELECT group_concat(action || ':' || entity_id, ' ') FROM (SELECT * FROM activity_log WHERE "
                    "entity_type='contract' ORDER BY id)"),
              "create:" + id1 + " create:" + id2 + " update:" + id2 + " update:" + id2 + " delete:" + id1);
}

TEST_F(Contracts, PermissionsApply) {
    std::string secretary = addAgent("sec", "secretary");
    int64_t tpl = addTemplate("t", "x");
    EXPECT_EQ(server.get("/get_all_contracts", secretary).status, 200);
    auto r = server.del("/delete_contract_template/" + std::to_string(tpl), secretary);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"], "شما دسترسی به این عملیات را ندارید");
    // No contract has been created in this test, yet the answer is 403 and not 404: permission is
    // checked before the contract is looked up.
    EXPECT_EQ(server.put("/update_contract/1", {{"content", "x"}}, secretary).status, 403);
    EXPECT_EQ(server.put("/api/rental-contracts/1", nlohmann::json::object(), secretary).status, 403);
}

TEST_F(Contracts, ContractPagesCutTheWholeListFromEitherEnd) {
    // Ids with gaps, so a page's place is not its ids' arithmetic; pages past the middle are found from the end.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 23) "
         "INSERT INTO contracts (id, template_id, property_lat, property_lng, content, rent_end_date) "
         "SELECT i * 4 + (i % 3), 0, 35, 51, 'text ' || i, CASE WHEN i % 2 = 1 THEN '2026-01-01' END FROM n");
    // Ids 10 and 24 come from i = 2 and i = 6. Removing them widens the gaps and leaves 21 of the
    // 23 rows.
    exec("DELETE FROM contracts WHERE id IN (10, 24)");
    auto whole = nlohmann::ordered_json::parse(server.get("/get_all_contracts", admin).body);
    ASSERT_EQ(whole.size(), 21u);
    for (int size : {1, 4, 5, 21, 100}) {
        nlohmann::ordered_json joined = nlohmann::ordered_json::array();
        // Division rounded up: 21 rows in pages of 4 give (21 + 3) / 4 = 6 pages, and in pages of
        // 100 give 120 / 100 = 1.
        const int pages = (21 + size - 1) / size;
        // The loop goes one page past the last, where data must be null while total and
        // total_pages stay the same.
        for (int page = 1; page <= pages + 1; ++page) {
            auto j = nlohmann::ordered_json::parse(
                server.get("/get_all_contracts?page=" + std::to_string(page) + "&page_size=" + std::to_string(size), admin)
                    .body);
            EXPECT_EQ(j["total"], 21);
            EXPECT_EQ(j["total_pages"], pages);
            if (page > pages) EXPECT_TRUE(j["data"].is_null()) << j.dump();
            else
                for (const auto& c : j["data"]) joined.push_back(c);
        }
        // Equality with the unpaged list means that no row is lost, repeated, reordered or shaped
        // differently at any page size.
        EXPECT_EQ(joined, whole) << "pages of " << size;
    }
}

}  // namespace
}  // namespace dravo::custtest
