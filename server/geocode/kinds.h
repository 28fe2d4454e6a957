#pragma once
// Place kinds: their Persian label and their priority (lower ranks first).
#include <string>
#include <string_view>

namespace dravo::geocode {

struct KindInfo {
    const char* label;
    int priority;
    int zoom;  // the map zoom a result of this kind is shown at
};

inline constexpr int kStreetPriority = 80;
inline constexpr int kDefaultPriority = 90;
inline constexpr int kCityPriorityMin = 30, kCityPriorityMax = 40;

KindInfo kindInfo(std::string_view kind);

}  // namespace dravo::geocode
