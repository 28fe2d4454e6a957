#pragma once
// The release document of the update feed (and of GitHub's "latest release" answer) and the version
// comparison. Free of JSON and HTTP headers so the backend server can reuse it for its own update check.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::updater {

// One downloadable file of a release.
struct asset {
    std::string name;                // matched exactly, letter case included
    std::string browserDownloadURL;  // JSON "browser_download_url"
    int64_t size = 0;                // bytes; stands in when a download announces no length
};

struct Release {
    std::string tagName;  // JSON "tag_name", usually with a leading "v"
    bool prerelease = false;
    bool draft = false;
    std::string body;         // release notes
    std::string publishedAt;  // JSON "published_at", passed on as sent
    std::vector<asset> assets;
};

// Reads a release document; other keys are ignored, missing or null ones keep their defaults.
// False with a message when the text is not JSON or a known key has the wrong type.
bool parseRelease(std::string_view json, Release& out, std::string& error);

// The tag with one leading lower-case "v" removed.
std::string Version(const Release& release);

// First asset whose name equals the given one exactly, or nullptr.
const asset* AssetByName(const Release& release, std::string_view name);

// Major, minor and patch, with whether the text could be read at all.
struct semver {
    std::array<int64_t, 3> parts{};
    bool ok = false;
};

// "v3.9.0-beta.1+build" reads as 3.9.0: one leading "v" is dropped, everything from the first "-" or
// "+" is ignored, missing parts count as 0 and parts after the third are ignored.
semver parseSemver(std::string_view text);

// Whether candidate is a later version than current. When either cannot be read as numbers the two
// texts are compared byte by byte instead.
bool isNewer(std::string_view candidate, std::string_view current);

}  // namespace dravo::updater
