#pragma once
// A request as the HTTP frame hands it to a handler, with the given query parameters, for tests that call
// the list machinery in process.
#include <httplib.h>

#include <string>
#include <utility>
#include <vector>

#include "core/request.h"

namespace dravo::testing {

struct FakeRequest {
    httplib::Request native;
    httpd::Request req;
    explicit FakeRequest(const std::vector<std::pair<std::string, std::string>>& params, db::Database* db = nullptr) {
        for (const auto& [k, v] : params) native.params.emplace(k, v);
        req.native = &native;
        req.db = db;
    }
};

}  // namespace dravo::testing
