/*
 * Maps a requested path to a regular file below a directory and loads that file into a Response.
 * safeFileBelow() gives the full name, or an empty string that callers have to check for;
 * sendFile() opens the name it gets without looking at the path again. The content type comes from
 * the name's ending alone, not from the bytes.
 */
#include "http/static_files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "text/text.h"

namespace dravo::httpd {

std::string contentTypeFor(std::string_view path) {
    struct Ext {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr Ext types[] = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
        {".svg", "image/svg+xml"},             {".png", "image/png"},
        {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},                 {".webp", "image/webp"},
        {".ico", "image/x-icon"},              {".woff2", "font/woff2"},
        {".woff", "font/woff"},                {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".pbf", "application/x-protobuf"},
    };
    std::string lower = toLowerAscii(path);
    // Each ending starts with its only dot, so none is the tail of another and the table's order
    // does not matter.
    for (const auto& t : types)
        if (endsWith(lower, t.ext)) return std::string(t.type);
    return "application/octet-stream";
}

std::string safeFileBelow(const std::string& root, std::string_view relative) {
    // Also refuses two dots inside a name, such as "a..b.txt".
    if (relative.find("..") != std::string_view::npos) return {};
    if (relative.find('\0') != std::string_view::npos || relative.find('\\') != std::string_view::npos) return {};
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    if (relative.empty()) return {};
    // Every step below the root is looked at itself, never followed: a symbolic link placed in a served
    // folder could otherwise hand out any file the server can read.
    std::string full = root;
    // Zeroed because a path of "." alone skips the lstat below; a mode of 0 is no regular file, so
    // the result is empty.
    struct stat st {};
    size_t pos = 0;
    while (pos < relative.size()) {
        size_t slash = relative.find('/', pos);
        if (slash == std::string_view::npos) slash = relative.size();
        std::string_view part = relative.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        full += "/";
        full += part;
        if (lstat(full.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return {};
    }
    // st describes the last step here, so a directory gives an empty string.
    return S_ISREG(st.st_mode) ? full : std::string();
}

bool sendFile(Response& res, const std::string& fullPath, std::string_view cacheControl) {
    std::ifstream in(fullPath, std::ios::binary);
    // Returns before res is touched, so the caller can still answer otherwise.
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    res.status = 200;
    res.body = buf.str();
    res.contentType = contentTypeFor(fullPath);
    if (!cacheControl.empty()) res.setHeader("Cache-Control", std::string(cacheControl));
    res.handled = true;
    return true;
}

}  // namespace dravo::httpd
