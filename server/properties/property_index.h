#pragma once
// The paged property list held in memory: every property of the file in the list's order (lat, lng, rowid)
// with the values its filters test, so that a page of any filtered list is counted and picked without
// SQLite visiting every row. It answers only for the state of the file it was read from: the change token
// the main file's triggers keep (db/schema_defs.h) must read the same in the caller's snapshot. When it
// does not, the caller reads through SQL as before and a rebuild runs in the background.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/list_query.h"
#include "properties/property_filter.h"

namespace dravo::properties {

struct IndexedPage {
    int64_t total = 0;
    std::vector<int64_t> rowids;  // the page's properties, in the list's order
};

class PropertyIndex {
public:
    explicit PropertyIndex(db::Database& database);
    ~PropertyIndex();
    PropertyIndex(const PropertyIndex&) = delete;
    PropertyIndex& operator=(const PropertyIndex&) = delete;

    // The page of `filter`, read on `conn` inside the caller's db::ReadSnapshot. Empty when the index does
    // not hold the state that snapshot sees (a rebuild is then started) or cannot evaluate the filter.
    std::optional<IndexedPage> page(db::Connection& conn, const PropertyFilter& filter, const db::PageParams& page);

    // Reads the file again now, on this thread; false when it could not (no token, no triggers, an error).
    bool rebuild();
    // Waits for a background rebuild to end (tests).
    void waitIdle();

    struct Snapshot;

private:
    void startRebuild(const std::string& token);

    db::Database& database_;
    std::mutex mu_;
    std::condition_variable idle_;
    std::shared_ptr<const Snapshot> current_;
    std::string failedToken_;
    bool rebuilding_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

// The index of a main file, made on first use and dropped with the database.
std::shared_ptr<PropertyIndex> propertyIndexOf(db::Database& database);

}  // namespace dravo::properties
