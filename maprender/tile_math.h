#pragma once
// Web-Mercator arithmetic shared by the renderer and the tile service.
#include <algorithm>
#include <cmath>

namespace dravo::maprender {

inline constexpr double kMaxLatitude = 85.0511287798;

// Position in the unit world square: x and y from 0 to 1, y growing southwards.
inline double lngToUnitX(double lng) { return (lng + 180.0) / 360.0; }
inline double latToUnitY(double lat) {
    lat = std::clamp(lat, -kMaxLatitude, kMaxLatitude);
    double r = lat * M_PI / 180.0;
    return (1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / M_PI) / 2.0;
}
inline double unitXToLng(double x) { return x * 360.0 - 180.0; }
inline double unitYToLat(double y) { return std::atan(std::sinh(M_PI * (1.0 - 2.0 * y))) * 180.0 / M_PI; }

inline int lngToTileX(double lng, int z) {
    int n = 1 << z;
    return std::clamp(static_cast<int>(std::floor(lngToUnitX(lng) * n)), 0, n - 1);
}
inline int latToTileY(double lat, int z) {
    int n = 1 << z;
    return std::clamp(static_cast<int>(std::floor(latToUnitY(lat) * n)), 0, n - 1);
}

// MBTiles keeps rows counted from the south.
inline int flipRow(int y, int z) { return (1 << z) - 1 - y; }

}  // namespace dravo::maprender
