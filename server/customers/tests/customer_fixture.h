#pragma once
// A running server with the helpers the customer, matching, agent and contract tests share: direct SQL on
// the office files, customers and listings as fixtures, and extra agents with their own logins.
#include <gtest/gtest.h>

#include <string>

#include "tests/test_server.h"

namespace dravo::custtest {

using testing::HeaderList;
using testing::HttpResult;
using testing::TestServer;

inline const HeaderList kArchive = {{"X-Database", "archive"}};

class CustomerOffice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.lastError();
        admin = server.loginAdmin();
        ASSERT_FALSE(admin.empty());
    }

    std::string mainDb() const { return server.file("database.db"); }
    std::string archiveDb() const { return server.file("archive.db"); }
    void exec(const std::string& sql, const std::string& file = {}) {
        std::string err;
        ASSERT_TRUE(testing::execSql(file.empty() ? mainDb() : file, sql, &err)) << sql << ": " << err;
    }
    std::string query(const std::string& sql, const std::string& file = {}) {
        return testing::querySql(file.empty() ? mainDb() : file, sql);
    }

    static nlohmann::json customerBody(const std::string& first, const std::string& phone1,
                                       nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json b = {{"first", first}, {"last", "Test"}, {"phone1", phone1}};
        for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
        return b;
    }
    // Creates a customer through the API and returns its id.
    int64_t addCustomer(const nlohmann::json& body, const std::string& token = {}) {
        auto r = server.post("/create_customer", body, token.empty() ? admin : token);
        EXPECT_EQ(r.status, 200) << r.body;
        auto j = r.json();
        return j.is_object() && j.contains("id") ? j["id"].get<int64_t>() : 0;
    }

    struct Listing {
        std::string type = "1";
        std::string metraj = "100";
        std::string address = "Tehran";
        double price = 0, prepaid = 0, monthly = 0;
        std::string dealType = "sale";
        std::string status = "available";
        int64_t customerId = 0, soldTo = 0, agentId = 0;
    };
    // Inserts a listing row directly (the property routes are not what these tests are about).
    void addListing(double lat, double lng, const Listing& l) {
        exec("INSERT INTO melk (Type, metraj, dimension, address, price, lat, lng, phone, desc, water, gas, "
             "electricity, agent_id, status, customer_id, sold_to_customer_id, prepaid_price, monthly_rent, "
             "deal_type) VALUES ('" + l.type + "', '" + l.metraj + "', '10x10', '" + l.address + "', " +
             std::to_string(l.price) + ", " + std::to_string(lat) + ", " + std::to_string(lng) + ", '021', 'd', 1, 0, 1, " +
             std::to_string(l.agentId) + ", '" + l.status + "', " + std::to_string(l.customerId) + ", " +
             std::to_string(l.soldTo) + ", " + std::to_string(l.prepaid) + ", " + std::to_string(l.monthly) + ", '" +
             l.dealType + "')");
    }

    // A new agent through the API; returns its login token.
    std::string addAgent(const std::string& username, const std::string& role, int64_t* idOut = nullptr) {
        auto r = server.post("/create_agent",
                             {{"first_name", username}, {"last_name", "Agent"}, {"role", role},
                              {"username", username}, {"password", "pw-" + username}, {"is_active", 1}},
                             admin);
        EXPECT_EQ(r.status, 200) << r.body;
        if (idOut) *idOut = r.json().value("id", int64_t{0});
        return server.login(username, "pw-" + username);
    }

    TestServer server;
    std::string admin;
};

}  // namespace dravo::custtest
