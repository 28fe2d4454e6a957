#pragma once
// Turning a business function's outcome into the answer.
#include <string_view>

#include "core/json.h"
#include "core/outcome.h"
#include "core/request.h"

namespace dravo::httpd {

// A failed outcome is answered {"error": message} with its status; true when that happened.
template <class T>
bool answerFailure(Response& res, const server::Outcome<T>& outcome) {
    if (outcome.ok()) return false;
    sendError(res, outcome.status, outcome.error);
    return true;
}

// 403 {"status":"forbidden","error": message}: the record is not the caller's to change.
inline constexpr int kForbidden = 403;
void sendForbidden(Response& res, std::string_view message);

// answerFailure, with a 403 answered as sendForbidden.
template <class T>
bool answerRefusal(Response& res, const server::Outcome<T>& outcome) {
    if (outcome.status != kForbidden) return answerFailure(res, outcome);
    sendForbidden(res, outcome.error);
    return true;
}

}  // namespace dravo::httpd
