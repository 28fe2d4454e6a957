#pragma once
// Files from a directory on disk, refusing any path that could leave it.
#include <string>
#include <string_view>

#include "core/request.h"

namespace dravo::httpd {

std::string contentTypeFor(std::string_view path);
// Relative path below `root` that names an existing regular file reached without any symbolic link, or
// "" (also for any ".." or NUL).
std::string safeFileBelow(const std::string& root, std::string_view relative);
// Reads the file into the response with its content type; false if it cannot be read.
bool sendFile(Response& res, const std::string& fullPath, std::string_view cacheControl = {});

}  // namespace dravo::httpd
