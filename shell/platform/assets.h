#pragma once
// Resolution of a request path against the embedded web UI files: shared by the web
// view's asset handler and testable without a toolkit.
#include <string>
#include <string_view>

#include "platform.h"

namespace dravo::platform {

struct AssetResponse {
    int status = 404;
    std::string mimeType;
    std::string_view body;  // points into the asset source
};

// "/" and folder paths ending in "/" answer with that folder's index.html; a path
// without a file extension that names no file is tried again with ".html" appended;
// everything else that names no file (or climbs with "..") is 404.
AssetResponse resolveAsset(const AssetSource& assets, std::string_view urlPath);

// Content type by file extension; "application/octet-stream" when unknown.
std::string mimeTypeForPath(std::string_view path);

// Percent-decodes a URL path; false when an escape is malformed.
bool decodeUrlPath(std::string_view in, std::string& out);

}  // namespace dravo::platform
