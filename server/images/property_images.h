#pragma once
// Property photographs under /api/property-images: list, upload, delete, reorder.
#include "core/request.h"

namespace dravo::images {

inline constexpr size_t kMaxImageBytes = 10u * 1024 * 1024;

void list(httpd::Request& req, httpd::Response& res);
void upload(httpd::Request& req, httpd::Response& res);
void remove(httpd::Request& req, httpd::Response& res);
void reorder(httpd::Request& req, httpd::Response& res);

}  // namespace dravo::images
