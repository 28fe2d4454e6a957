// The HTTP frame against nginx, side by side in one run: GET /health on the server (a fresh office) and the
// same JSON served by nginx (one worker) from a file, each under N keep-alive connections for a fixed
// time, alternating, several runs each. Prints requests/s, p50 and p99, and the server's share of nginx.
//
// usage: bench_http [connections=64] [seconds=3] [runs=3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "load.h"
#include "nginx_child.h"
#include "server_child.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// add() pushes to the three vectors together, so index i is the same run in rps, p50 and p99.
// main() leans on that order when it divides run i of one side by run i of the other. failures and
// reconnects are sums over the runs.
struct Figures {
    std::vector<double> rps, p50, p99;
    uint64_t failures = 0, reconnects = 0;
};

// Sorts a copy, because the caller's vector has to stay in run order. For an even count it gives
// the upper of the two middle values: {1, 2, 3, 4} gives v[2] = 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double lowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double highest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void add(Figures& f, const dravo::bench::LoadResult& r) {
    f.rps.push_back(r.perSecond());
    f.p50.push_back(r.p50Ms);
    f.p99.push_back(r.p99Ms);
    f.failures += r.failures;
    f.reconnects += r.reconnects;
}

void row(const char* name, const Figures& f) {
    std::printf("   %-22s %9.0f (%6.0f-%6.0f) %8.2f (%5.2f-%5.2f) %8.2f (%6.2f-%6.2f) %8llu %10llu\n", name, median(f.rps),
                lowest(f.rps), highest(f.rps), median(f.p50), lowest(f.p50), highest(f.p50), median(f.p99), lowest(f.p99),
                highest(f.p99), static_cast<unsigned long long>(f.failures), static_cast<unsigned long long>(f.reconnects));
}

}  // namespace

int main(int argc, char** argv) {
    int connections = argc > 1 ? std::atoi(argv[1]) : 64;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    std::string nginx = dravo::bench::findNginx();
    if (nginx.empty()) {
        std::printf("bench_http: nginx is not installed (apt-get install nginx-light); nothing to compare with\n");
        // Without nginx there is nothing to compare, which counts as a skipped benchmark and not
        // as an error, hence status 0.
        return 0;
    }
    // The process id in the name keeps two benchmarks running at once out of each other's folders.
    auto dir = fs::temp_directory_path() / ("dravo-bench-http-" + std::to_string(getpid()));
    fs::create_directories(dir / "office");
    fs::create_directories(dir / "nginx");
    int serverPort = 0, nginxPort = 0;
    {
        // Both handles live in this inner block so that their destructors stop and reap the
        // processes before remove_all() deletes the folders they work in.
        dravo::bench::ServerChild server, web;
        if (!dravo::bench::startServer((dir / "office").string(), server)) {
            std::printf("bench_http: the server did not start\n");
            fs::remove_all(dir);
            return 1;
        }
        serverPort = server.port;
        // nginx serves the very body the server gave, so the two sides send the same JSON.
        std::string body = dravo::bench::fetchBody(serverPort, "/health");
        if (!dravo::bench::startNginx(nginx, (dir / "nginx").string(), {{"/health", "application/json", body}}, web,
                                      nginxPort)) {
            // The folder stays in place on this path, since the message sends the reader to the
            // log in it.
            std::printf("bench_http: nginx did not start (see %s/nginx/error.log)\n", dir.c_str());
            return 1;
        }
        Figures ours, theirs;
        auto window = std::chrono::seconds(seconds);
        for (int i = 0; i < runs; ++i) {
            // Taking turns lets a slow spell of the machine fall on both sides.
            add(ours, dravo::bench::runLoad(serverPort, "/health", connections, window));
            add(theirs, dravo::bench::runLoad(nginxPort, "/health", connections, window));
        }
        std::printf("GET /health, %d keep-alive connections, %d s per run, %d runs each (alternating); %u cores\n",
                    connections, seconds, runs, std::thread::hardware_concurrency());
        std::printf("   median (lowest-highest)  %9s %15s %8s %15s %8s %15s %8s %10s\n", "req/s", "", "p50 ms", "",
                    "p99 ms", "", "failed", "reconnects");
        row("dravo_server", ours);
        row("nginx, 1 worker, file", theirs);
        std::vector<double> shares;
        // Each run is divided by the nginx run that followed it: 30000 against 40000 requests/s
        // gives 0.75. The floor of 1.0 avoids a division by zero when nginx completed nothing.
        for (size_t i = 0; i < ours.rps.size(); ++i) shares.push_back(ours.rps[i] / std::max(1.0, theirs.rps[i]));
        std::printf("   server / nginx: %.2fx (runs %.2f-%.2f)\n", median(shares), lowest(shares), highest(shares));
    }
    fs::remove_all(dir);
    return 0;
}
