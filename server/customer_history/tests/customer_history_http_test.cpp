// The customer history file over HTTP: every section, the summary, the accounting gate and the refusals.
#include <gtest/gtest.h>

#include "customers/tests/customer_fixture.h"

namespace dravo::custtest {
namespace {

// Two customers who deal with each other: `me`, whose file is asked for, and `other`, who owns
// rows that must stay out of that file. Each kind of row is set up with values that make a wrong
// match or a wrong sum show.
class History : public CustomerOffice {
protected:
    void SetUp() override {
        // The helpers used below come from the base class, so its set-up has to run first.
        CustomerOffice::SetUp();
        me = addCustomer(customerBody("Nima", "0911", {{"phone2", "0922"}}));
        other = addCustomer(customerBody("Omid", "0933"));
        Listing l;
        // Owned: one still held, one sold to Omid, one archived, one rented out to Omid.
        l.customerId = me;
        // The same object is changed and added again, so fields carry over from one listing to the
        // next. Latitude 2 is added before latitude 1 on purpose useful to the order check: the
        // answer must sort by coordinates, not by insertion.
        addListing(2, 1, l);
        l.status = "sold";
        l.soldTo = other;
        addListing(1, 1, l);
        l.status = "archived";
        // Cleared because the sold listing before it left Omid here; the archived one has no
        // counterparty.
        l.soldTo = 0;
        addListing(3, 1, l);
        l.status = "rented";
        l.dealType = "rental";
        l.soldTo = other;
        addListing(4, 1, l);
        // Acquired: bought from Omid, rented from Omid (active).
        Listing a;
        // The roles are turned round: Omid owns these listings and `me` is the one who bought or
        // rents them.
        a.customerId = other;
        a.soldTo = me;
        a.status = "sold";
        a.address = "Bought";
        addListing(5, 1, a);
        a.status = "rented";
        a.dealType = "rental";
        addListing(6, 1, a);

        std::string m = std::to_string(me);
        exec("INSERT INTO transaction_categories (id, name, type) VALUES (1, 'Commission', 'income')");
        exec("INSERT INTO bank_accounts (id, name) VALUES (1, 'Melli')");
        // Rows 1 and 2 make the total of 1000 - 300 = 700. Row 3 is a draft, listed but not
        // summed, and row 4 belongs to Omid and must not appear at all.
        exec("INSERT INTO transactions (id, type, category_id, amount, transaction_date, customer_id, bank_account_id, "
             "status) VALUES (1, 'income', 1, 1000, '2025-01-01', " + m + ", 1, 'confirmed'), (2, 'expense', 0, 300, "
             "'2025-02-01', " + m + ", 0, 'confirmed'), (3, 'income', 0, 5000, '2025-03-01', " + m + ", 0, 'draft'), "
             "(4, 'income', 0, 7, '2025-03-01', " + std::to_string(other) + ", 0, 'confirmed')");
        // The customer's two invoices add up to 1500 with 900 paid; Omid's 9 would show in the sum
        // if it slipped in.
        exec("INSERT INTO invoices (id, invoice_number, customer_id, issue_date, total_amount, paid_amount, status) "
             "VALUES (1, 'INV-1', " + m + ", '2025-01-05', 1000, 400, 'issued'), (2, 'INV-2', " + m +
             ", '2025-02-05', 500, 500, 'paid'), (3, 'INV-3', " + std::to_string(other) + ", '2025-02-05', 9, 0, 'draft')");
        // Commission 3 hangs on Omid's invoice, so it tests that commissions are picked through
        // the invoice's customer.
        exec("INSERT INTO commissions (id, agent_id, invoice_id, deal_type, commission_amount, status, created_at) VALUES "
             "(1, 1, 1, 'sale', 100, 'pending', '2025-01-06 10:00:00'), (2, 1, 2, 'sale', 50, 'paid', '2025-02-06 "
             "10:00:00'), (3, 1, 3, 'sale', 1, 'pending', '2025-02-06 10:00:00')");
        // Only commission 2 gets a paid date, so the test meets both a filled and an absent one.
        exec("UPDATE commissions SET paid_date = '2025-02-07' WHERE id = 2");
        // Contracts are matched by coordinates: (2, 1) is an owned listing, (6, 1) an acquired
        // one, and at (9, 9) there is no listing.
        exec("INSERT INTO contracts (id, template_id, property_lat, property_lng, content, created_at) VALUES "
             "(1, 0, 2, 1, 'owned', '2025-01-01 00:00:00'), (2, 0, 6, 1, 'rented', '2025-03-01 00:00:00'), "
             "(3, 0, 9, 9, 'unrelated', '2025-04-01 00:00:00')");
        // One message goes to each of the customer's two phones and one to Omid's.
        exec("INSERT INTO sms_log (recipient, text, status) VALUES ('0911', 'a', 'sent'), ('0922', 'b', 'failed'), "
             "('0933', 'c', 'sent')");
    }
    int64_t me = 0, other = 0;
};

TEST_F(History, EverySectionAndTheSummary) {
    // Saving the same values again adds a second activity entry, and it shows that a customer's
    // own phone does not count as already in use.
    ASSERT_EQ(server.post("/update_customer/" + std::to_string(me), customerBody("Nima", "0911", {{"phone2", "0922"}}),
                          admin).status, 200);
    auto r = server.get("/api/customers/" + std::to_string(me) + "/history", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The order of the keys is part of the check, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"customer", "summary", "owned", "acquired", "transactions", "invoices",
                                              "commissions", "contracts", "activity", "sms", "visits", "has_accounting"}));
    EXPECT_EQ(j["customer"]["First_name"], "Nima");
    // The two owned are the held and the rented listing; the sold one is the sale, and the
    // archived one counts nowhere.
    EXPECT_EQ(j["summary"], nlohmann::ordered_json::parse(R"({"properties_owned":2,"properties_acquired":2,
        "active_rentals":1,"buys":1,"sales":1,"total_invoiced":1500,"total_paid":900,"outstanding":600,
        "total_transactions":700})"));

    ASSERT_EQ(j["owned"].size(), 4u);
    EXPECT_EQ(j["owned"][0]["Lat"], 1);  // ordered by coordinates
    EXPECT_EQ(j["owned"][0]["counterparty_name"], "Omid Test");
    EXPECT_EQ(j["owned"][0]["counterparty_id"], other);
    // The listing at latitude 2 has no buyer, so the key is missing and not sent as 0.
    EXPECT_FALSE(j["owned"][1].contains("counterparty_id"));
    ASSERT_EQ(j["acquired"].size(), 2u);
    EXPECT_EQ(j["acquired"][0]["Address"], "Bought");
    EXPECT_EQ(j["acquired"][0]["counterparty_name"], "Omid Test");

    // The draft is in the list although the summary leaves it out.
    ASSERT_EQ(j["transactions"].size(), 3u);
    EXPECT_EQ(j["transactions"][0]["id"], 3);  // newest date first
    EXPECT_EQ(j["transactions"][2]["category_name"], "Commission");
    EXPECT_EQ(j["transactions"][2]["bank_account_name"], "Melli");
    // Transaction 3 was stored with category 0, which means no category name is sent.
    EXPECT_FALSE(j["transactions"][0].contains("category_name"));
    ASSERT_EQ(j["invoices"].size(), 2u);
    EXPECT_EQ(j["invoices"][0]["invoice_number"], "INV-2");
    ASSERT_EQ(j["commissions"].size(), 2u);
    EXPECT_EQ(j["commissions"][0]["id"], 2);
    // A date that may be absent is sent as an object with "String" and "Valid", and an absent one
    // as an empty text with false.
    EXPECT_EQ(j["commissions"][0]["paid_date"], (nlohmann::ordered_json{{"String", "2025-02-07"}, {"Valid", true}}));
    EXPECT_EQ(j["commissions"][1]["paid_date"], (nlohmann::ordered_json{{"String", ""}, {"Valid", false}}));
    EXPECT_EQ(j["commissions"][0]["agent_name"], "مدیر سیستم");

    ASSERT_EQ(j["contracts"].size(), 2u);
    // Latest first: the March contract on the rented listing comes before the January one.
    EXPECT_EQ(j["contracts"][0]["content"], "rented");
    EXPECT_EQ(j["contracts"][1]["property_address"], "Tehran");

    // One entry is from the creation in SetUp and one from the update above, the later one first.
    ASSERT_EQ(j["activity"].size(), 2u);
    EXPECT_EQ(j["activity"][0]["action"], "update");
    EXPECT_EQ(j["activity"][1]["action"], "create");
    ASSERT_EQ(j["sms"].size(), 2u);
    // Messages are ordered by id downwards, so the one inserted second comes first.
    EXPECT_EQ(j["sms"][0]["recipient"], "0922");
    EXPECT_EQ(j["has_accounting"], true);
}

TEST_F(History, AccountingSectionsNeedAccountingRead) {
    std::string agent = addAgent("sara", "agent");
    auto j = server.get("/api/customers/" + std::to_string(me) + "/history", agent).json();
    // The rows are there, as the first test shows, so empty lists and sums of 0 come from the
    // missing permission alone. The listings are not behind that gate and stay complete.
    EXPECT_EQ(j["has_accounting"], false);
    EXPECT_TRUE(j["transactions"].empty());
    EXPECT_TRUE(j["invoices"].empty());
    EXPECT_TRUE(j["commissions"].empty());
    EXPECT_EQ(j["summary"]["total_invoiced"], 0);
    EXPECT_EQ(j["summary"]["total_transactions"], 0);
    EXPECT_EQ(j["owned"].size(), 4u);
}

TEST_F(History, RefusalsAndABrokenSection) {
    // A path that is not a number is refused before a customer is looked up, with 400 and not 404.
    auto r = server.get("/api/customers/abc/history", admin);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "شناسه مشتری نامعتبر است");
    r = server.get("/api/customers/999/history", admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "مشتری یافت نشد");

    // A section whose table is gone is left empty; the file is still answered.
    exec("DROP TABLE sms_log");
    r = server.get("/api/customers/" + std::to_string(me) + "/history", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json()["sms"].empty());
    EXPECT_EQ(r.json()["owned"].size(), 4u);
    // A customer without phones gets no SMS section rows either.
    exec("UPDATE customers SET phone1_new = '', phone2_new = '' WHERE id = " + std::to_string(other));
    // The phones were emptied straight in the table because the update route refuses an empty
    // phone1.
    EXPECT_TRUE(server.get("/api/customers/" + std::to_string(other) + "/history", admin).json()["sms"].empty());
}

}  // namespace
}  // namespace dravo::custtest
