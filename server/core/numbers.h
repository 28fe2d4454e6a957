#pragma once
// The server's one way of writing numbers, on the wire and in texts.
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace dravo::server {

// A JSON number as the clients have always received it: whole values without a fraction ("1500000", not
// "1500000.0"), others as decimals, a value that is not finite as 0.
nlohmann::ordered_json wholeNumber(double value);
// A whole amount in texts ("%.0f": "1500000").
std::string amountText(double value);
// A coordinate in texts and keys ("%f": "35.700000"), as activity entity ids and image folders use it.
std::string coordinateText(double value);

}  // namespace dravo::server
