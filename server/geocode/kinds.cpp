/*
 * Maps a place kind to its label, rank and map zoom by scanning a small fixed table, with a
 * default for kinds it does not list.
 */
#include "geocode/kinds.h"

namespace dravo::geocode {

KindInfo kindInfo(std::string_view kind) {
    struct Row {
        const char* kind;
        KindInfo info;
    };
    static const Row rows[] = {
        {"country", {"کشور", 0, 5}},          {"province", {"استان", 10, 7}},       {"state", {"استان", 10, 7}},
        {"county", {"شهر", 20, 9}},           {"region", {"منطقه", 25, 9}},         {"capital", {"شهر", 30, 11}},
        {"city", {"شهر", 30, 11}},            {"state_capital", {"پایتخت استان", 30, 11}},
        {"town", {"شهر", 40, 12}},            {"village", {"روستا", 50, 14}},       {"hamlet", {"آبادی", 55, 15}},
        {"locality", {"منطقه", 60, 15}},      {"boundary", {"", 60, 12}},           {"suburb", {"محله", 70, 14}},
        {"neighbourhood", {"محله", 70, 15}}, {"quarter", {"محله", 70, 15}},       {"district", {"محله", 70, 14}},
        {"street", {"خیابان", kStreetPriority, 16}},
    };
    // The match is exact and case-sensitive, so "City" gets the default.
    for (const auto& r : rows)
        if (kind == r.kind) return r.info;
    // Priority 90 lies above the 80 of streets, the highest in the table, so unknown kinds rank
    // last.
    return {"", kDefaultPriority, 17};
}

}  // namespace dravo::geocode
