// Matching over HTTP: one customer, all customers with their order, and the customers dashboard.
#include <gtest/gtest.h>

#include "customers/tests/customer_fixture.h"

namespace dravo::custtest {
namespace {

using Matching = CustomerOffice;

std::vector<double> lats(const nlohmann::json& list) {
    std::vector<double> out;
    if (list.is_array())
        for (const auto& p : list) out.push_back(p["Lat"].get<double>());
    return out;
}

TEST_F(Matching, BudgetIsWidenedByTenPercentOnEachSide) {
    Listing l;
    l.price = 899999999;
    addListing(1, 1, l);
    l.price = 900000000;
    addListing(2, 1, l);
    l.price = 1100000000;
    addListing(3, 1, l);
    l.price = 1100000001;
    addListing(4, 1, l);
    l.price = 1000000000;
    l.dealType = "rental";
    addListing(5, 1, l);  // rentals never meet a sale budget
    l.dealType = "sale";
    l.status = "sold";
    addListing(6, 1, l);  // only available listings
    int64_t id = addCustomer(customerBody("A", "0911", {{"budget_min", 1000000000}}));
    auto r = server.get("/match_melk/" + std::to_string(id), admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(lats(r.json()), (std::vector<double>{2, 3}));
    auto p = r.json()[0];
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.size(), 21u);
    EXPECT_EQ(p["Type"], 1);
    EXPECT_EQ(p["Price"], 900000000);
    EXPECT_EQ(p["DealType"], "sale");
    EXPECT_EQ(p["Status"], "available");
    EXPECT_FALSE(p.contains("DivarPostID"));
}

TEST_F(Matching, ZeroMeansNoLimitAndDealKindsFilter) {
    Listing sale;
    sale.price = 500;
    sale.metraj = "120 متر";
    addListing(1, 1, sale);
    sale.price = 5000;
    sale.metraj = "60";
    addListing(2, 1, sale);
    Listing rental;
    rental.dealType = "rental";
    rental.prepaid = 100;
    rental.monthly = 10;
    rental.metraj = "90";
    addListing(3, 1, rental);
    rental.prepaid = 300;
    addListing(4, 1, rental);
    exec("UPDATE melk SET deal_type = NULL WHERE lat = 2");  // no deal type counts as a sale, but is no "sale"

    struct Case {
        const char* name;
        nlohmann::json criteria;
        std::vector<double> lats;
    };
    const Case cases[] = {
        {"no criteria: every available listing", nlohmann::json::object(), {1, 2, 3, 4}},
        {"only a maximum: from zero", {{"budget_max", 1000}}, {1}},
        {"only a maximum size: from zero", {{"size_max", 100}}, {2, 3, 4}},
        {"metraj read as its leading number", {{"size_min", 120}}, {1}},
        {"deal kind sale", {{"desired_deal_type", "sale"}}, {1}},
        {"deal kind rental", {{"desired_deal_type", "rental"}}, {3, 4}},
        {"'both' means any", {{"desired_deal_type", "both"}}, {1, 2, 3, 4}},
        {"deposit range", {{"prepaid_budget_min", 100}}, {3}},
        {"monthly range, zero minimum", {{"monthly_rent_max", 10}}, {3, 4}},
        {"sale budget or rental range", {{"budget_max", 600}, {"prepaid_budget_min", 300}}, {1, 4}},
        {"negative values are unset", {{"budget_min", -5}, {"size_max", -1}}, {1, 2, 3, 4}},
    };
    int n = 0;
    for (const auto& c : cases) {
        int64_t id = addCustomer(customerBody("C" + std::to_string(n), "09" + std::to_string(n), c.criteria));
        ++n;
        auto r = server.get("/match_melk/" + std::to_string(id), admin);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(lats(r.json()), c.lats) << c.name;
    }
}

TEST_F(Matching, TypeAndLocation) {
    Listing l;
    l.type = "2";
    l.address = "Tehran, VANAK square";
    addListing(1, 1, l);
    l.type = "3";
    addListing(2, 1, l);
    l.address = "ونک، خیابان ملاصدرا";
    addListing(3, 1, l);
    l.type = "2";
    l.address = "كوي نصر، خيابان علي‌آباد";  // typed on an Arabic keyboard, with its non-joiner
    addListing(4, 1, l);
    struct Case {
        nlohmann::json criteria;
        std::vector<double> lats;
    };
    const Case cases[] = {
        {{{"desired_type", 3}}, {2, 3}},
        {{{"desired_location", "vanak"}}, {1, 2}},
        {{{"desired_location", "ونک"}, {"desired_type", 3}}, {3}},
        {{{"desired_location", "nowhere"}}, {}},
        // Spelling variants fold on both sides: Persian letters find Arabic ones, a missing non-joiner is no miss.
        {{{"desired_location", "کوی نصر"}}, {4}},
        {{{"desired_location", "علیآباد"}}, {4}},
        {{{"desired_location", "ونك"}, {"desired_type", 3}}, {3}},
    };
    int n = 0;
    for (const auto& c : cases) {
        int64_t id = addCustomer(customerBody("T", "07" + std::to_string(n++), c.criteria));
        EXPECT_EQ(lats(server.get("/match_melk/" + std::to_string(id), admin).json()), c.lats) << c.criteria.dump();
    }
    auto r = server.get("/match_melk/999", admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "Customer not found");
}

TEST_F(Matching, MatchAllOrdersCustomersAndCountsThem) {
    Listing l;
    for (int i = 0; i < 3; ++i) {
        l.price = 1000 + i;
        addListing(10 + i, 1, l);
    }
    Listing rental;
    rental.dealType = "rental";
    rental.prepaid = 100;
    addListing(20, 1, rental);
    addCustomer(customerBody("Zed", "01"));                                    // no criteria
    addCustomer(customerBody("Amir", "02"));                                   // no criteria
    addCustomer(customerBody("One", "03", {{"budget_min", 1000}, {"budget_max", 1000}}));  // 3 matches (±10 %)
    addCustomer(customerBody("Nope", "04", {{"budget_min", 50}}));             // criteria, nothing found
    addCustomer(customerBody("Two", "05", {{"desired_type", 1}, {"desired_location", "Teh"},
                                           {"desired_deal_type", "rental"}}));  // 1 match
    addCustomer(customerBody("Deposit", "06", {{"prepaid_budget_min", 100}}));  // no criteria by the match-all rule

    auto r = server.get("/match_all", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> top;
    for (auto it = j.begin(); it != j.end(); ++it) top.push_back(it.key());
    EXPECT_EQ(top, (std::vector<std::string>{"total_customers", "customers_with_criteria", "customers_with_matches",
                                             "total_matches", "results"}));
    EXPECT_EQ(j["total_customers"], 6);
    EXPECT_EQ(j["customers_with_criteria"], 3);
    EXPECT_EQ(j["customers_with_matches"], 2);
    EXPECT_EQ(j["total_matches"], 4);
    std::string order;
    for (const auto& res : j["results"]) {
        order += res["customer"]["First_name"].get<std::string>() + ":" + std::to_string(res["match_count"].get<int>()) +
                 (res["has_criteria"].get<bool>() ? "+" : "-") + " ";
        EXPECT_EQ(res["matches"].size(), res["match_count"].get<size_t>());
    }
    EXPECT_EQ(order, "One:3+ Two:1+ Nope:0+ Amir:0- Deposit:0- Zed:0- ");
    std::vector<std::string> resultKeys;
    for (auto it = j["results"][0].begin(); it != j["results"][0].end(); ++it) resultKeys.push_back(it.key());
    EXPECT_EQ(resultKeys, (std::vector<std::string>{"customer", "matches", "match_count", "has_criteria"}));
    EXPECT_EQ(j["results"][1]["matches"][0]["Lat"], 20);
}

TEST_F(Matching, DashboardSummarisesCustomers) {
    Listing l;
    l.price = 1000;
    addListing(1, 1, l);
    addListing(2, 1, l);
    int64_t a7 = 0;
    addAgent("seven", "agent", &a7);
    addCustomer(customerBody("A", "01", {{"agent_id", a7}}));
    addCustomer(customerBody("B", "02", {{"agent_id", a7}, {"budget_min", 1000}}));
    addCustomer(customerBody("C", "03", {{"desired_location", "nowhere"}}));
    int64_t last = 0;
    for (int i = 0; i < 5; ++i) last = addCustomer(customerBody("R" + std::to_string(i), "1" + std::to_string(i)));

    auto r = server.get("/api/customers/dashboard", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"total_customers", "customers_with_criteria", "customers_with_matches",
                                              "total_matches", "customers_by_agent", "recent_activity", "top_matches",
                                              "followups", "recent_customers"}));
    EXPECT_EQ(j["total_customers"], 8);
    EXPECT_EQ(j["customers_with_criteria"], 2);
    EXPECT_EQ(j["customers_with_matches"], 1);
    EXPECT_EQ(j["total_matches"], 2);
    EXPECT_EQ(j["customers_by_agent"], (nlohmann::ordered_json{{std::to_string(a7), 2}}));
    ASSERT_EQ(j["recent_activity"].size(), 8u);
    EXPECT_EQ(j["recent_activity"][0]["entity_id"], std::to_string(last));
    EXPECT_EQ(j["recent_activity"][0]["action"], "create");
    ASSERT_EQ(j["top_matches"].size(), 1u);
    EXPECT_EQ(j["top_matches"][0]["customer"]["First_name"], "B");
    EXPECT_EQ(j["top_matches"][0]["match_count"], 2);
    // Followups: the criteria that found nothing first, then the rest by name.
    ASSERT_EQ(j["followups"].size(), 7u);
    EXPECT_EQ(j["followups"][0]["First_name"], "C");
    EXPECT_EQ(j["followups"][1]["First_name"], "A");
    ASSERT_EQ(j["recent_customers"].size(), 5u);
    EXPECT_EQ(j["recent_customers"][0]["id"], last);

    // More than ten customers keep the lists at ten.
    for (int i = 0; i < 12; ++i) addCustomer(customerBody("M" + std::to_string(i), "2" + std::to_string(i), {{"budget_max", 1000}}));
    j = server.get("/api/customers/dashboard", admin).json();
    EXPECT_EQ(j["top_matches"].size(), 10u);
    EXPECT_EQ(j["followups"].size(), 7u);
    EXPECT_EQ(j["recent_activity"].size(), 10u);
}

}  // namespace
}  // namespace dravo::custtest
