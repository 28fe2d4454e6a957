#pragma once
// Drawing street tiles ahead of requests: a range for --render-tiles, and the warm-up around the
// office's properties (--warm-tiles).
#include <string>

namespace dravo::server {
struct ServerContext;
}

namespace dravo::maps {

struct Bbox {
    double south = 0, west = 0, north = 0, east = 0;
};

// "south,west,north,east"; empty on success, else the message to print.
std::string parseBbox(const std::string& text, Bbox& out);

struct RangeSummary {
    long long rendered = 0, cached = 0, failed = 0;
};

// Renders every tile of the box at zooms minz..maxz into the tile cache. Empty on success.
std::string renderRange(const std::string& bboxText, int minz, int maxz, RangeSummary& summary);

// Starts the background warm-up (or logs why it is skipped).
void startWarmup(server::ServerContext& ctx);

// --basemap-index: verifies the file; empty on success with the line to print in `report`.
std::string verifyBasemapCommand(const std::string& path, std::string& report);

}  // namespace dravo::maps
