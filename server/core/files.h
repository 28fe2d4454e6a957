#pragma once
// Writing a file that is then moved into place.
#include <string>
#include <string_view>

namespace dravo::server {

// Creates `path` (mode 0644), writes all of `bytes`, flushes it to disk and closes it. Returns why it could not
// be created ("create …") or written ("write …", the file then removed); `synced` tells whether the flush worked.
std::string writeNewFile(const std::string& path, std::string_view bytes, bool& synced);

}  // namespace dravo::server
