#pragma once
// The image kinds a property photograph may be. The stored file's extension comes from the checked media
// type and the bytes must really be of that kind, so that nothing but an image is ever served from /uploads.
#include <optional>
#include <string>
#include <string_view>

namespace dravo::images {

// "image/jpeg" -> ".jpg", "image/png" -> ".png", "image/webp" -> ".webp", "image/gif" -> ".gif"; nullopt for
// anything else. Parameters after ";" and letter case are ignored.
std::optional<std::string> extensionFor(std::string_view mediaType);
// The bare, lower-cased media type ("image/png; x=y" -> "image/png").
std::string bareMediaType(std::string_view mediaType);
// Do the first bytes of `content` carry the signature of `mediaType` (one of the four kinds)?
bool signatureMatches(std::string_view mediaType, std::string_view content);

}  // namespace dravo::images
