#pragma once
// The vendor's inter-agency cloud listing service at the office's cloud_url. Every call sends JSON and
// "Authorization: Bearer <credential>". Paths: POST /api/v1/sync/batch, GET /api/v1/status,
// GET /api/v1/search, GET /api/v1/divar/search, GET /api/v1/divar/facets.
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::cloud {

inline constexpr std::chrono::seconds kCloudTimeout{30};

using Query = std::vector<std::pair<std::string, std::string>>;

struct CloudResult {
    bool ok = false;
    std::string error;
    nlohmann::json body;            // the decoded answer (also for "insufficient credits")
    bool insufficientCredits = false;  // the credits do not cover the cost; body has balance and cost
};

class CloudClient {
public:
    CloudClient(std::string url, std::string token, std::chrono::milliseconds timeout = kCloudTimeout)
        : url_(std::move(url)), token_(std::move(token)), timeout_(timeout) {}

    CloudResult status() const;
    CloudResult syncBatch(std::string_view sessionId, int seq, bool final, const nlohmann::json& listings) const;
    CloudResult search(const Query& query) const;
    CloudResult divarSearch(const Query& query) const;
    CloudResult divarFacets() const;

    // The base address without a trailing "/", or false with a reason (http and https only).
    static bool base(std::string_view url, std::string& out, std::string& error);

private:
    CloudResult call(std::string_view method, std::string_view path, const Query& query, std::string body) const;
    std::string url_, token_;
    std::chrono::milliseconds timeout_;
};

}  // namespace dravo::cloud
