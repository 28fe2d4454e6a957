#pragma once
// A property (a row of melk, identified by its exact coordinates): its one record, decoding the wire
// record, reading and inserting rows. Shared by the property routes, the images, matching, the customer
// history file and the activity revert.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "db/database.h"
#include "db/query_one.h"
#include "db/record.h"

namespace dravo::properties {

struct Property {
    db::NumericText type;  // the Type column: a property type id kept as text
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

// The Property record over "melk" (any alias): "Type" … "ShareCloud", then "DivarPostID", "CustomerName"
// and "SoldToName" only when set. Lists, matching and the history file send amounts as whole numbers; the
// single read and the activity log send them as stored (db::Numbers::AsStored).
const db::Record<Property>& propertyTable();
// The SELECT list; without the divar column or the owner/buyer joins those members read as ''.
// `withNames` needs "LEFT JOIN customers owner …, customers buyer …" (kNameJoins).
std::string propertySelect(const std::string& alias, bool withDivar, bool withNames);
extern const char* const kNameJoins;  // over "melk"

// A Property request; false when a member has the wrong kind.
bool decodeProperty(const nlohmann::json& body, Property& out);
// The record as the single read and the activity log carry it.
nlohmann::ordered_json propertyRecord(const Property& p);

// The row at exactly (lat, lng). Owner and buyer names are joined when `withNames`.
db::One<Property> loadProperty(db::Database& database, db::Connection& conn, double lat, double lng,
                               bool withNames = false);

// Inserts a new row under the create rules: an empty DealType becomes "sale", ShareCloud absent means 1,
// and a Divar post id on a property without coordinates is dropped. `p` is updated to what was stored.
db::Status insertProperty(db::Database& database, db::Connection& conn, Property& p);

// "%f,%f": a property's entity id in the activity log.
std::string propertyEntityId(double lat, double lng);

}  // namespace dravo::properties
