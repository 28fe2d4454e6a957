#pragma once
// The office website's listing plug-in, reached under "<site>/wp-json/dravo/v1" with the header
// "X-Dravo-Key". Only https sites are spoken to, so the key never crosses the network in the clear.
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::webpush {

inline constexpr std::chrono::seconds kSiteTimeout{60};

// The site's base address without a trailing "/", or false with "webpush: unsupported url scheme %q" /
// "webpush: bad site url: ..." for anything that is not an https address of a host.
bool siteBase(std::string_view url, std::string& base, std::string& error);

struct SiteResult {
    bool ok = false;
    std::string error;
    nlohmann::json body;  // the decoded answer
};

struct MissingImage {
    double lat = 0, lng = 0;
    std::string sha256;
    int64_t displayOrder = 0;
    std::string mimeType;
};

struct ImageUpload {
    double lat = 0, lng = 0;
    int64_t displayOrder = 0;
    std::string sha256;
    std::string mimeType;
    std::string content;
};

class SiteClient {
public:
    SiteClient(std::string url, std::string key, std::chrono::milliseconds timeout = kSiteTimeout)
        : url_(std::move(url)), key_(std::move(key)), timeout_(timeout) {}

    SiteResult ping() const;
    SiteResult pushBatch(std::string_view sessionId, int seq, bool final, const nlohmann::json& props) const;
    SiteResult uploadImage(const ImageUpload& image) const;

    static std::vector<MissingImage> missingImages(const nlohmann::json& batchAnswer);
    // "photo-<first 16 digest digits>.<ext>" with the extension of the media type (never the uploaded name).
    static std::string uploadName(const ImageUpload& image);

private:
    SiteResult call(std::string_view method, std::string_view path, std::string body, std::string contentType) const;
    std::string url_, key_;
    std::chrono::milliseconds timeout_;
};

}  // namespace dravo::webpush
