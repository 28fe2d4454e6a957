// Rental contracts over HTTP: date rules, the default template, update instead of a second insert, and the
// expiring lists.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "contracts/contract_text.h"
#include "customers/tests/customer_fixture.h"

namespace dravo::custtest {
namespace {

using contracts::addDays;
using contracts::formatDay;
using contracts::today;

// Fixture with one rented property at 35/51 whose buyer is the tenant Mina. The rental tests
// register contracts against it, so they can leave the coordinates out.
class Rentals : public CustomerOffice {
protected:
    void SetUp() override {
        CustomerOffice::SetUp();
        Listing l;
        l.address = "Vanak 5";
        l.status = "rented";
        l.dealType = "rental";
        // The tenant is created before the listing because the listing records the customer's id.
        tenant = addCustomer(customerBody("Mina", "0911"));
        l.soldTo = tenant;
        addListing(35, 51, l);
    }
    // Takes the body by value so that it can fill in the fixture's coordinates. Coordinates
    // already in the body are kept, which lets a test send 0/0 or a place with no property.
    HttpResult createRental(nlohmann::json body) {
        if (!body.contains("property_lat")) body["property_lat"] = 35;
        if (!body.contains("property_lng")) body["property_lng"] = 51;
        return server.post("/api/rental-contracts", body, admin);
    }
    // Id of the customer set as soldTo on the property, the person whose name appears as
    // {{buyer.first_name}} and tenant_name.
    int64_t tenant = 0;
};

TEST_F(Rentals, DatesFollowTheirRules) {
    const std::string todayText = formatDay(today());
    struct Case {
        nlohmann::json body;
        std::string start, end;
        int64_t duration, notify;
    };
    // The end is start plus duration: 2026-01-01 plus 365 days is 2027-01-01, and 2024-02-29 plus
    // 1 is 2024-03-01, with the time of day dropped. A duration that is 0 or missing becomes 365,
    // and a lead that is negative or missing becomes 30. An empty start, the impossible 2025-02-30
    // and the slashed 1404/01/01 fall back to today.
    const Case cases[] = {
        {{{"rent_start_date", "2026-01-01"}, {"rent_duration_days", 365}, {"notification_days_before", 10}},
         "2026-01-01", "2027-01-01", 365, 10},
        {{{"rent_start_date", "2024-02-29 10:30:00"}, {"rent_duration_days", 1}}, "2024-02-29", "2024-03-01", 1, 30},
        {{{"rent_start_date", "2025-01-01"}, {"rent_duration_days", 0}, {"notification_days_before", -3}},
         "2025-01-01", "2026-01-01", 365, 30},
        {{{"rent_start_date", ""}, {"rent_duration_days", 10}}, todayText, formatDay(addDays(today(), 10)), 10, 30},
        {{{"rent_start_date", "2025-02-30"}, {"rent_duration_days", 10}}, todayText, formatDay(addDays(today(), 10)), 10, 30},
        {{{"rent_start_date", "1404/01/01"}}, todayText, formatDay(addDays(today(), 365)), 365, 30},
    };
    for (const auto& c : cases) {
        auto r = createRental(c.body);
        ASSERT_EQ(r.status, 200) << r.body;
        auto j = r.json();
        EXPECT_EQ(j["status"], "ok");
        EXPECT_EQ(j["rent_start_date"], c.start) << c.body.dump();
        EXPECT_EQ(j["rent_end_date"], c.end) << c.body.dump();
        EXPECT_EQ(j["rent_duration_days"], c.duration);
        EXPECT_EQ(j["notification_days_before"], c.notify);
        EXPECT_EQ(j["template_id"], 0);
        // Looked up by the id in the reply, to show that the stored end is the computed one. The
        // cases share one property, so a later case may be updating an earlier row.
        EXPECT_EQ(query("SELECT rent_end_date FROM contracts WHERE id=" + std::to_string(j["id"].get<int64_t>())), c.end);
    }
}

TEST_F(Rentals, ASecondRegistrationUpdatesTheFirst) {
    auto first = createRental({{"rent_start_date", "2025-01-01"}, {"content", "<p>signed</p>"}});
    ASSERT_EQ(first.status, 200) << first.body;
    // Same property, no content this time. June has 30 days, so the new end is 2025-07-01, and the
    // signed text of the first registration must survive.
    auto second = createRental({{"rent_start_date", "2025-06-01"}, {"rent_duration_days", 30}});
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.json()["id"], first.json()["id"]);
    EXPECT_EQ(query("SELECT COUNT(*) FROM contracts"), "1");
    EXPECT_EQ(query("SELECT rent_end_date || '|' || content FROM contracts"), "2025-07-01|<p>signed</p>");
    std::string id = std::to_string(first.json()["id"].get<int64_t>());
    // The second POST is logged as an update of the same contract although it came through the
    // create route.
    EXPECT_EQ(query("SELECT group_concat(action, ',') FROM (SELECT action FROM activity_log WHERE "
                    "entity_type='rental_contract' AND entity_id='" + id + "' ORDER BY id)"),
              "create,update");
}

TEST_F(Rentals, TheDefaultTemplateFillsTheText) {
    exec("DELETE FROM contract_templates");
    auto t = server.post("/create_contract_template",
                         {{"name", "rent"}, {"type", "rental"}, {"category", "contract"},
                          {"body", "#{{contract_id}} {{property.address}} {{buyer.first_name}}"}},
                         admin)
                 .json();
    int64_t tpl = t["id"];
    // Names the template that the server uses when a rental request gives none.
    ASSERT_EQ(server.put("/api/settings", {{"default_rental_template_id", tpl}}, admin).status, 200);
    // A template id of 0 counts as not given, so the configured default applies and the reply
    // reports its id.
    auto r = createRental({{"template_id", 0}, {"rent_start_date", "2025-01-01"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["template_id"], tpl);
    std::string id = std::to_string(r.json()["id"].get<int64_t>());
    // The text carries the new contract's own id, the property's address and the tenant, who fills
    // the buyer placeholders.
    EXPECT_EQ(query("SELECT content FROM contracts WHERE id=" + id), "#" + id + " Vanak 5 Mina");
    // Given text wins over the template.
    exec("DELETE FROM contracts");
    r = createRental({{"template_id", tpl}, {"content", "mine"}});
    EXPECT_EQ(query("SELECT content FROM contracts"), "mine");
}

TEST_F(Rentals, RefusalsAndUpdates) {
    // Coordinates of 0/0 count as not given and get 400, while 1/2 below is a proper place without
    // a property and gets 404.
    auto r = createRental({{"property_lat", 0}, {"property_lng", 0}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "مشخصات ملک الزامی است");
    r = createRental({{"property_lat", 1}, {"property_lng", 2}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "ملک یافت نشد");
    r = createRental({{"rent_duration_days", "long"}});
    EXPECT_EQ(r.status, 400);
    // None of the three refusals may leave a row behind.
    EXPECT_EQ(query("SELECT COUNT(*) FROM contracts"), "0");

    r = server.put("/api/rental-contracts/999", {{"rent_start_date", "2025-01-01"}}, admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "قرارداد یافت نشد");

    std::string id = std::to_string(createRental({{"rent_start_date", "2025-01-01"}}).json()["id"].get<int64_t>());
    // March has 31 days, so the end moves to 2025-04-01. The lead of 0 is replaced by 30, as at
    // registration.
    r = server.put("/api/rental-contracts/" + id,
                   {{"rent_start_date", "2025-03-01"}, {"rent_duration_days", 31}, {"notification_days_before", 0}},
                   admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // stoll turns the id back into a number, because JSON equality treats 5 and "5" as different.
    EXPECT_EQ(r.json(), (nlohmann::json{{"status", "ok"}, {"id", std::stoll(id)}, {"rent_start_date", "2025-03-01"},
                                        {"rent_end_date", "2025-04-01"}, {"rent_duration_days", 31},
                                        {"notification_days_before", 30}}));
    // One entry, from the successful PUT; the one for contract 999 left none.
    EXPECT_EQ(query("SELECT COUNT(*) FROM activity_log WHERE entity_type='rental_contract' AND action='update'"), "1");
}

// Whole days from now to local midnight of the date `offset` days from today, truncated toward zero.
int64_t expectedDays(int offset) {
    auto d = addDays(today(), offset);
    std::tm t{};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day;
    // A negative value lets mktime work out whether summer time applies on that date.
    t.tm_isdst = -1;
    // At noon, offset 5 is 4.5 days away and gives 4, offset 0 gives -0.5 and so 0, and offset -2
    // gives -2.5 and so -2.
    return static_cast<int64_t>(std::trunc(std::difftime(std::mktime(&t), std::time(nullptr)) / 3600.0 / 24.0));
}

TEST_F(Rentals, ExpiryWindows) {
    // Contracts ending at several distances from today, inserted directly (the end date is all that counts).
    const int offsets[] = {40, -2, 31, 0, 5};
    // The offsets are out of order so that the sorting is tested, and the contract five days away
    // gets a lead of 0.
    for (int off : offsets)
        exec("INSERT INTO contracts (template_id, property_lat, property_lng, content, rent_start_date, rent_end_date, "
             "rent_duration_days, notification_days_before) VALUES (0, 35, 51, 'c', '2020-01-01', '" +
             formatDay(addDays(today(), off)) + "', 100, " + (off == 5 ? "0" : "30") + ")");
    // This contract has no end date and the next has one that cannot be read. Neither may appear
    // in the rental list, which leaves the five from the loop.
    exec("INSERT INTO contracts (template_id, property_lat, property_lng, content) VALUES (0, 35, 51, 'sale')");
    exec("INSERT INTO contracts (template_id, property_lat, property_lng, content, rent_end_date) VALUES (0, 35, 51, "
         "'bad', 'someday')");

    auto r = server.get("/api/rental-contracts", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    auto list = r.json();
    ASSERT_EQ(list.size(), 5u);
    std::vector<int64_t> days;
    for (const auto& c : list) days.push_back(c["days_remaining"]);
    // Sorted by end date, soonest first, with contracts that have already ended at the front.
    EXPECT_EQ(days, (std::vector<int64_t>{expectedDays(-2), expectedDays(0), expectedDays(5), expectedDays(31),
                                          expectedDays(40)}));
    EXPECT_EQ(days[0], -2);
    EXPECT_EQ(list[0]["expiring_soon"], true);   // ended: still warned about
    EXPECT_EQ(list[2]["expiring_soon"], true);   // a lead of 0 counts as 30
    EXPECT_EQ(list[4]["expiring_soon"], false);
    auto first = nlohmann::ordered_json::parse(r.body)[0];
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "template_id", "property_lat", "property_lng", "content",
                                              "created_at", "rent_start_date", "rent_end_date", "rent_duration_days",
                                              "notification_days_before", "customer_name", "property_address",
                                              "tenant_name", "days_remaining", "expiring_soon"}));
    EXPECT_EQ(first["property_address"], "Vanak 5");
    EXPECT_EQ(first["tenant_name"], "Mina Test");

    // Five contracts in pages of two make three pages. The second starts at the third contract,
    // the one ending in five days.
    auto page = server.get("/api/rental-contracts?page=2&page_size=2", admin).json();
    EXPECT_EQ(page["total"], 5);
    EXPECT_EQ(page["total_pages"], 3);
    ASSERT_EQ(page["data"].size(), 2u);
    EXPECT_EQ(page["data"][0]["days_remaining"], expectedDays(5));

    auto within = [&](const std::string& q) {
        std::vector<int64_t> out;
        for (const auto& c : server.get("/api/rental-contracts/expiring" + q, admin).json()) out.push_back(c["days_remaining"]);
        return out;
    };
    // The ended contract is left out and so is the one 40 days away. The one at offset 31 counts
    // as 30 days during the day, since the part day is cut off, and is still inside the default
    // window.
    EXPECT_EQ(within(""), (std::vector<int64_t>{expectedDays(0), expectedDays(5), expectedDays(31)}));
    // Offset 5 falls in a window of 4 for the same reason: less than five full days remain until
    // that midnight.
    EXPECT_EQ(within("?days=4"), (std::vector<int64_t>{expectedDays(0), expectedDays(5)}));
    // A negative window excludes even a contract ending today, whose count is 0. Iterating a null
    // reply would also give an empty vector.
    EXPECT_EQ(within("?days=-1"), std::vector<int64_t>{});

    auto check = server.get("/api/rental-contracts/check-expiring", admin).json();
    // Four of the five: unlike the list above, this check includes the contract that has already
    // ended. Offset 40 is beyond its lead of 30.
    EXPECT_EQ(check["count"], 4);
    EXPECT_EQ(check["expiring"].size(), 4u);
}

TEST_F(Rentals, PagesCutTheWholeListAndKeepSameDayEndsInOneOrder) {
    // Ends on three days, most on one, inserted out of id order, with ends no date reader takes and none at all.
    const std::string soon = formatDay(addDays(today(), 3)), later = formatDay(addDays(today(), 40)),
                      past = formatDay(addDays(today(), -5));
    // Of these 13 rows, ids 9, 11 and 25 have ends that cannot be read as dates, which leaves the
    // 10 that the totals below expect.
    const std::pair<int, std::string> rows[] = {
        {30, later}, {4, soon}, {22, soon}, {9, "someday"}, {15, soon}, {2, past}, {27, soon}, {11, ""},
        {6, later}, {18, soon}, {25, "2025-02-30"}, {13, soon}, {8, soon},
    };
    // The lead is taken from the id, id % 3 * 10: id 30 gets 0, id 4 gets 10 and id 8 gets 20.
    // Records thus differ in their warning as well as in their end.
    for (const auto& [id, end] : rows)
        exec("INSERT INTO contracts (id, template_id, property_lat, property_lng, content, rent_end_date, "
             "notification_days_before) VALUES (" + std::to_string(id) + ", 0, 35, 51, 'c" + std::to_string(id) +
             "', '" + end + "', " + std::to_string(id % 3 * 10) + ")");
    exec("INSERT INTO contracts (id, template_id, property_lat, property_lng, content) VALUES (40, 0, 35, 51, 'sale')");

    auto whole = nlohmann::ordered_json::parse(server.get("/api/rental-contracts", admin).body);
    std::vector<int64_t> ids;
    for (const auto& c : whole) ids.push_back(c["id"]);
    // Soonest end first; contracts ending on one day by id.
    ASSERT_EQ(ids, (std::vector<int64_t>{2, 4, 8, 13, 15, 18, 22, 27, 6, 30}));

    for (int size : {1, 3, 4, 10, 50}) {
        nlohmann::ordered_json joined = nlohmann::ordered_json::array();
        // Rounded up: 10 contracts in pages of 4 give (10 + 3) / 4 = 3 pages. The loop then asks
        // for one more, which must have null data.
        const int pages = (10 + size - 1) / size;
        for (int page = 1; page <= pages + 1; ++page) {
            auto r = server.get("/api/rental-contracts?page=" + std::to_string(page) + "&page_size=" + std::to_string(size),
                                admin);
            ASSERT_EQ(r.status, 200) << r.body;
            auto j = nlohmann::ordered_json::parse(r.body);
            EXPECT_EQ(j["total"], 10) << size;
            EXPECT_EQ(j["total_pages"], pages) << size;
            EXPECT_EQ(j["page"], page);
            if (page > pages) {
                EXPECT_TRUE(j["data"].is_null()) << j.dump();
                continue;
            }
            for (const auto& c : j["data"]) joined.push_back(c);
        }
        // Every record whole, its days and warning included, as the unpaged list gives it.
        EXPECT_EQ(joined, whole) << "pages of " << size;
    }

    // What the pages are cut from follows another program's writes at once: a new contract, an end no longer
    // readable, a contract gone.
    auto firstIds = [&] {
        std::vector<int64_t> out;
        auto j = server.get("/api/rental-contracts?page=1&page_size=50", admin).json();
        for (const auto& c : j["data"]) out.push_back(c["id"]);
        EXPECT_EQ(j["total"], out.size());
        return out;
    };
    // Added last but with id 3, so it must take its place between 2 and 4: first by end date, then
    // by id among the contracts ending on the same day.
    exec("INSERT INTO contracts (id, template_id, property_lat, property_lng, content, rent_end_date) VALUES "
         "(3, 0, 35, 51, 'new', '" + soon + "')");
    EXPECT_EQ(firstIds(), (std::vector<int64_t>{2, 3, 4, 8, 13, 15, 18, 22, 27, 6, 30}));
    // Month 13 cannot be read as a date, so contract 13 must leave the list and the total though
    // its row still exists.
    exec("UPDATE contracts SET rent_end_date = '2025-13-01' WHERE id = 13");
    EXPECT_EQ(firstIds(), (std::vector<int64_t>{2, 3, 4, 8, 15, 18, 22, 27, 6, 30}));
    exec("DELETE FROM contracts WHERE id = 2");
    EXPECT_EQ(firstIds(), (std::vector<int64_t>{3, 4, 8, 15, 18, 22, 27, 6, 30}));
}

}  // namespace
}  // namespace dravo::custtest
