// Start-up figures, side by side in one run: the time from starting the program to its first answered GET
// /health, on an office of 100,000 listings and 20,000 customers (made once, then started once unmeasured
// so that it is up to date) and on an empty office, the same number of starts each, alternating.
//
// usage: bench_startup [starts=9] [listings=100000]
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "load.h"
#include "server_child.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

bool healthAnswers(int port) { return dravo::bench::plainAnswer(port, "/health").rfind("HTTP/1.1 200", 0) == 0; }

// Starts the server on `dir`, waits for its first answered /health, stops it; milliseconds, or -1.
double timedStart(const std::string& dir) {
    auto t0 = Clock::now();
    dravo::bench::ServerChild child;
    if (!dravo::bench::startServer(dir, child)) return -1;
    while (Clock::now() - t0 < std::chrono::seconds(60))
        if (healthAnswers(child.port)) return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return -1;
}

bool exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
    std::fprintf(stderr, "bench_startup: %s\n", err ? err : "?");
    sqlite3_free(err);
    return false;
}

// Listings and customers of a busy office, written straight into the file a first start made.
bool fill(const std::string& dir, int listings) {
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/database.db").c_str(), &db) != SQLITE_OK) return false;
    std::string n = std::to_string(listings), customers = std::to_string(std::max(1, listings / 5));
    bool ok = exec(db, "BEGIN") &&
              exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                           ") INSERT INTO melk (Type, metraj, address, price, lat, lng, phone, \"desc\", agent_id, "
                           "status, deal_type) SELECT 'apartment', CAST(50 + i % 200 AS TEXT), 'خیابان ' || i, i * 1000.0, "
                           "35.6 + (i % 1000) * 0.0003, 51.3 + (i / 1000) * 0.0003, '0912' || printf('%07d', i), "
                           "'توضیح ملک شماره ' || i, 1, CASE WHEN i % 7 = 0 THEN 'sold' ELSE 'available' END, "
                           "CASE WHEN i % 3 = 0 THEN 'rental' ELSE 'sale' END FROM n") &&
              exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + customers +
                           ") INSERT INTO customers (first_name, last_name, phone1, phone1_new, phone2_new, "
                           "national_id_new, notes, agent_id) SELECT 'نام' || i, 'خانوادگی' || i, '0935' || printf('%07d', i), "
                           "'0935' || printf('%07d', i), '', '', 'یادداشت', 1 FROM n") &&
              exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

struct Series {
    std::vector<double> ms;
    double median() const {
        auto v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double low() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
    double high() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

}  // namespace

int main(int argc, char** argv) {
    int starts = argc > 1 ? std::atoi(argv[1]) : 9;
    int listings = argc > 2 ? std::atoi(argv[2]) : 100000;
    auto root = fs::temp_directory_path() / ("dravo-bench-startup-" + std::to_string(getpid()));
    std::string big = (root / "big").string(), empty = (root / "empty").string();
    fs::create_directories(big);
    fs::create_directories(empty);
    // First starts make both offices; the big one gets its rows and one more start to be up to date.
    if (timedStart(big) < 0 || timedStart(empty) < 0 || !fill(big, listings) || timedStart(big) < 0 ||
        timedStart(empty) < 0) {
        std::printf("bench_startup: the server did not start\n");
        fs::remove_all(root);
        return 1;
    }
    Series bigTimes, emptyTimes;
    for (int i = 0; i < starts; ++i) {
        bigTimes.ms.push_back(timedStart(big));
        emptyTimes.ms.push_back(timedStart(empty));
    }
    std::printf("Start to first answered GET /health, %d starts each (alternating), up-to-date files\n", starts);
    std::printf("   %-36s %10s %18s\n", "office", "median ms", "lowest-highest");
    char name[64];
    std::snprintf(name, sizeof name, "%d listings, %d customers", listings, std::max(1, listings / 5));
    std::printf("   %-36s %10.1f %8.1f-%-8.1f\n", name, bigTimes.median(), bigTimes.low(), bigTimes.high());
    std::printf("   %-36s %10.1f %8.1f-%-8.1f\n", "empty", emptyTimes.median(), emptyTimes.low(), emptyTimes.high());
    fs::remove_all(root);
    return 0;
}
