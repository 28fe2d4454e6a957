#pragma once
// Reading the place index: search by name, cities and towns, and places near a point.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/outcome.h"

struct sqlite3;

namespace dravo::geocode {

struct Place {
    int64_t id = 0;
    std::string name, nameEn, kind, kindLabel, src, norm, normEn;
    double lat = 0, lng = 0, population = 0;
    int priority = 90;
};

struct SearchQuery {
    std::string q;
    int limit = 8;
    std::optional<double> lat, lng;  // centre: both or neither
    double radius = 25000;           // metres
};

struct IndexStatus {
    bool built = false;
    std::string phase, placeCount, updatedAt;
};

class PlaceIndex {
public:
    // Opens the index file read-only. Null with `error` when it cannot be opened.
    static std::shared_ptr<PlaceIndex> open(const std::string& path, std::string& error);
    ~PlaceIndex();

    // Built when build_state holds a phase.
    IndexStatus status();
    bool built() const { return built_; }  // as read when opened; the file is replaced, never changed

    server::Outcome<std::vector<Place>> search(const SearchQuery& query);
    server::Outcome<std::vector<Place>> cities(const std::string& q, int limit);
    server::Outcome<std::vector<Place>> reverse(double lat, double lng, double radius);

private:
    class Lease;
    explicit PlaceIndex(std::string path) : path_(std::move(path)) {}
    sqlite3* take(std::string& error);
    void give(sqlite3* db);

    std::string path_;
    bool built_ = false;
    std::mutex mu_;
    std::vector<sqlite3*> idle_;
};

// The full-text expression for a normalised query: every word a quoted prefix term, joined by AND.
std::string ftsPrefixQuery(const std::string& normalized);

// The index the routes answer from (null until one is opened).
std::shared_ptr<PlaceIndex> currentIndex();
void setCurrentIndex(std::shared_ptr<PlaceIndex> index);

}  // namespace dravo::geocode
