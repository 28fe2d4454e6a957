#pragma once
// Media-type values with parameters (RFC 2045, with RFC 2231 extended and continued parameters).
#include <map>
#include <string>

namespace dravo::shell {

// Parses "type/subtype; name=value; ..." (Content-Type or Content-Disposition). Parameter names
// come back in lower case; "name*" forms are decoded into "name". False on malformed input.
bool parseMediaType(const std::string& value, std::string& mediaType, std::map<std::string, std::string>& params);

}  // namespace dravo::shell
