#pragma once
// Turning a business function's outcome into the answer.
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

}  // namespace dravo::httpd
