#pragma once
// Property photographs under /api/property-images: list, upload, delete, reorder.
#include <cstddef>

#include "core/request.h"

namespace dravo::images {

inline constexpr size_t kMaxImageBytes = 10u * 1024 * 1024;
// Files one upload may carry; with the per-file limit (and room for the form around them) this bounds the
// body the server reads for an upload.
inline constexpr size_t kMaxImagesPerUpload = 20;
inline constexpr size_t kMaxUploadBody = kMaxImageBytes * kMaxImagesPerUpload + (1u << 20);

void list(httpd::Request& req, httpd::Response& res);
void upload(httpd::Request& req, httpd::Response& res);
void remove(httpd::Request& req, httpd::Response& res);
void reorder(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::images
