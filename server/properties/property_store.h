#pragma once
// A property (a row of melk, identified by its exact coordinates): decoding the wire record, building it,
// reading and inserting rows. Shared by the property routes and the activity revert.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "db/database.h"

namespace dravo::properties {

struct Property {
    int64_t type = 0;
    std::string metraj, dimension, address;
    double price = 0, lat = 0, lng = 0;
    std::string phone, desc;
    int64_t water = 0, gas = 0, electricity = 0;
    int64_t agentId = 0;
    std::string status;
    int64_t customerId = 0, soldToCustomerId = 0;
    double prepaidPrice = 0, monthlyRent = 0;
    std::string dealType;
    int64_t publishWeb = 0;
    std::optional<int64_t> shareCloud;  // absent in a request: keep the stored value (1 for a new row)
    std::string divarPostId;
    // Read side only (joined from customers).
    std::string customerName, soldToName;
};

// A Property request; false when a member has the wrong kind.
bool decodeProperty(const nlohmann::json& body, Property& out);
// The Property record, members in wire order; "DivarPostID", "CustomerName" and "SoldToName" left out when
// empty, "ShareCloud" 1 when unknown.
nlohmann::ordered_json propertyRecord(const Property& p);

enum class Found { Yes, No, Error };

// The row at exactly (lat, lng). Owner and buyer names are joined when `withNames`.
Found loadProperty(db::Database& database, db::Connection& conn, double lat, double lng, Property& out,
                   std::string& error, bool withNames = false);

// Inserts a new row under the create rules: an empty DealType becomes "sale", ShareCloud absent means 1,
// and a Divar post id on a property without coordinates is dropped. `p` is updated to what was stored.
db::Status insertProperty(db::Database& database, db::Connection& conn, Property& p);

}  // namespace dravo::properties
