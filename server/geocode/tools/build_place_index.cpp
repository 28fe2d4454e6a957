// Build step: the place index carried inside the server, made from the demonstration basemap.
//   build_place_index BASEMAP.mbtiles OUT.sqlite [CITY_RADIUS_KM TOWN_RADIUS_KM]
#include <cstdio>
#include <cstdlib>

#include "geocode/place_index.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: build_place_index BASEMAP.mbtiles OUT.sqlite [CITY_RADIUS_KM TOWN_RADIUS_KM]\n");
        return 2;
    }
    dravo::geocode::BuildOptions opt;
    if (argc == 5) {
        opt.cityRadiusKm = std::atof(argv[3]);
        opt.townRadiusKm = std::atof(argv[4]);
    }
    dravo::geocode::BuildSummary summary;
    std::string err = dravo::geocode::buildPlaceIndex(argv[1], argv[2], opt, &summary);
    if (!err.empty()) {
        std::fprintf(stderr, "build_place_index: %s\n", err.c_str());
        return 1;
    }
    std::printf("place index: %lld places from %lld tiles\n", summary.places, summary.z14Tiles);
    return 0;
}
