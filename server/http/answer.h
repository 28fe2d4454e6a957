#pragma once
// Turning a business function's outcome into the answer.
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json.h"
#include "core/outcome.h"
#include "core/request.h"
#include "db/database.h"
#include "http/params.h"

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

// Runs a business function `work(db::Connection&)` on the request's database and answers what went wrong:
// 500 without a connection, a failed outcome as answerRefusal. The outcome's value when it succeeded.
template <class Work>
auto perform(Request& req, Response& res, Work&& work)
    -> std::optional<std::decay_t<decltype(work(std::declval<db::Connection&>()).value)>> {
    auto conn = connectOr500(req, res);
    if (!conn) return std::nullopt;
    auto out = work(*conn);
    if (answerRefusal(res, out)) return std::nullopt;
    return std::move(out.value);
}

}  // namespace dravo::httpd
