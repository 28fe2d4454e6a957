/*
 * Decides whether content is one of four accepted image kinds: the declared media type is reduced
 * to a bare form, which then selects an extension or the leading bytes to compare.
 */
#include "images/image_types.h"

#include "text/text.h"

namespace dravo::images {

std::string bareMediaType(std::string_view mediaType) {
    auto semi = mediaType.find(';');
    if (semi != std::string_view::npos) mediaType = mediaType.substr(0, semi);
    return toLowerAscii(trimView(mediaType));
}

std::optional<std::string> extensionFor(std::string_view mediaType) {
    std::string t = bareMediaType(mediaType);
    if (t == "image/jpeg") return ".jpg";
    if (t == "image/png") return ".png";
    if (t == "image/webp") return ".webp";
    if (t == "image/gif") return ".gif";
    return std::nullopt;
}

bool signatureMatches(std::string_view mediaType, std::string_view c) {
    std::string t = bareMediaType(mediaType);
    if (t == "image/jpeg") return startsWith(c, "\xFF\xD8\xFF");
    if (t == "image/png") return startsWith(c, std::string_view("\x89PNG\r\n\x1A\n", 8));
    if (t == "image/gif") return startsWith(c, "GIF87a") || startsWith(c, "GIF89a");
    // Bytes 4 to 7 hold a size that varies, so only the tags around them count; the length test
    // keeps substr from throwing.
    if (t == "image/webp") return c.size() >= 12 && startsWith(c, "RIFF") && c.substr(8, 4) == "WEBP";
    return false;
}

}  // namespace dravo::images
