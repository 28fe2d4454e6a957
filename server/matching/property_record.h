#pragma once
// The property (listing) record as matching and the customer history send it.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

#include "db/database.h"

namespace dravo::matching {

struct Property {
    std::string type;  // the Type column: a property type id kept as text
    std::string metraj, dimension, address;
    double price = 0, lat = 0, lng = 0;
    std::string phone, desc;
    int64_t water = 0, gas = 0, electricity = 0, agentId = 0;
    std::string status;
    int64_t customerId = 0, soldToCustomerId = 0;
    double prepaidPrice = 0, monthlyRent = 0;
    std::string dealType;
    int64_t publishWeb = 0, shareCloud = 0;
    std::string divarPostId, customerName, soldToName;
};

// "Type, metraj, …, deal_type, publish_web, share_cloud" (21 columns), qualified by `alias.` when given.
std::string propertyColumns(const std::string& alias = {});
Property readProperty(const db::Statement& st, int firstColumn = 0);

// Property record: "Type" … "ShareCloud", then "DivarPostID", "CustomerName", "SoldToName" only when set.
nlohmann::ordered_json propertyJson(const Property& p);

}  // namespace dravo::matching
