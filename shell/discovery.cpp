/*
 * Finds a working backend by probing the configured address and, if that fails, the 254 host
 * addresses sharing this machine's first three IPv4 octets. The scan runs on one shared Scan
 * record: a feeder thread hands out host numbers one at a time, worker threads take and probe
 * them, and the first success is stored and stops the rest. A detached closer joins those threads,
 * so the caller returns as soon as a result exists. Subnet lookup and probe are passed in as
 * functions, which lets tests replace both.
 */
#include "discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "http_client/http_client.h"
#include "log.h"
#include "settings.h"
#include "text/text.h"

namespace dravo::shell {

namespace {

std::mutex g_hooksMu;
PrefixFn g_prefixHook;
ProbeFn g_probeHook;

ProbeFn activeProbe() {
    std::lock_guard<std::mutex> lock(g_hooksMu);
    if (g_probeHook) return g_probeHook;
    return checkServer;
}

PrefixFn activePrefix() {
    std::lock_guard<std::mutex> lock(g_hooksMu);
    if (g_prefixHook) return g_prefixHook;
    return getSubnetPrefix;
}

// State shared by the scan's tasks; it outlives the caller when probes are still in flight.
struct Scan {
    std::mutex mu;
    std::condition_variable cv;
    // Once true it stays true: the feeder stops offering and idle workers leave, while a worker
    // inside a probe notices only after the probe returns.
    bool cancelled = false;
    // Unbuffered hand-over of host numbers from the feeder to a free worker.
    std::optional<int> offered;
    bool hostsClosed = false;
    // Result queue of capacity 1.
    std::optional<std::string> result;
    bool resultClosed = false;
};

}  // namespace

void setDiscoveryForTesting(PrefixFn prefixFn, ProbeFn probe) {
    std::lock_guard<std::mutex> lock(g_hooksMu);
    g_prefixHook = std::move(prefixFn);
    g_probeHook = std::move(probe);
}

bool checkServer(const std::string& address) {
    http::Request req;
    req.method = "GET";
    req.url = address + "/health";
    req.timeout = std::chrono::milliseconds(kProbeTimeoutMs);
    http::Response res = http::send(req);
    if (!res.ok || res.status != 200) return false;
    // Only the first JSON value of the body counts; what follows it is not read.
    nlohmann::ordered_json j;
    try {
        std::istringstream in(res.body);
        in >> j;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    if (!j.is_object()) return false;
    std::string application, status;
    // Every key is tried through iequals rather than looked up, so several spellings may match and
    // a later match overwrites an earlier one. A null leaves the earlier value in place; any other
    // non-string rejects the server.
    for (auto it = j.begin(); it != j.end(); ++it) {
        const auto& v = it.value();
        if (iequals(it.key(), "application")) {
            if (v.is_null()) continue;
            if (!v.is_string()) return false;
            application = v.get<std::string>();
        } else if (iequals(it.key(), "status")) {
            if (v.is_null()) continue;
            if (!v.is_string()) return false;
            status = v.get<std::string>();
        }
    }
    return application == "VelkaramDRAVO" && status == "ok";
}

std::vector<NetInterface> listInterfaces() {
    std::vector<NetInterface> out;
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    std::map<std::string, unsigned> indexOf;
    std::map<std::string, NetInterface> byName;
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        // The system lists one entry per address, so entries with the same name are merged into
        // one record; an interface without any address still gets one.
        NetInterface& nif = byName[a->ifa_name];
        nif.name = a->ifa_name;
        nif.up = (a->ifa_flags & IFF_UP) != 0;
        nif.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        if (!indexOf.count(a->ifa_name)) indexOf[a->ifa_name] = ::if_nametoindex(a->ifa_name);
        if (!a->ifa_addr) continue;
        if (a->ifa_addr->sa_family == AF_INET) {
            auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            nif.addresses.emplace_back(reinterpret_cast<const char*>(&sin->sin_addr), 4);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            nif.addresses.emplace_back(reinterpret_cast<const char*>(&sin6->sin6_addr), 16);
        }
    }
    ::freeifaddrs(list);
    for (auto& [name, nif] : byName) out.push_back(nif);
    // The map yields alphabetical order, so sorting by interface index restores the system's
    // order; equal indexes stay alphabetical.
    std::stable_sort(out.begin(), out.end(), [&](const NetInterface& a, const NetInterface& b) {
        return indexOf[a.name] < indexOf[b.name];
    });
    return out;
}

bool subnetPrefixFrom(const std::vector<NetInterface>& interfaces, std::string& prefix, std::string& error) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    for (const NetInterface& nif : interfaces) {
        if (!nif.up || nif.loopback) continue;
        for (const std::string& addr : nif.addresses) {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(addr.data());
            if (addr.size() == 16 && std::memcmp(b, kMapped, 12) == 0) b += 12;
            else if (addr.size() != 4) continue;
            prefix = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]);
            return true;
        }
    }
    error = "no suitable network interface found";
    return false;
}

bool getSubnetPrefix(std::string& prefix, std::string& error) {
    return subnetPrefixFrom(listInterfaces(), prefix, error);
}

bool discoverServerWith(const PrefixFn& prefixFn, const ProbeFn& probe, std::string& found, std::string& error) {
    std::string prefix;
    if (!prefixFn(prefix, error)) return false;

    auto scan = std::make_shared<Scan>();
    std::vector<std::thread> workers;
    workers.reserve(kScanWorkers);
    for (int w = 0; w < kScanWorkers; ++w) {
        workers.emplace_back([scan, probe, prefix] {
            for (;;) {
                int n;
                {
                    std::unique_lock<std::mutex> lock(scan->mu);
                    // Wakes for a number, for the end of the list, or for cancellation;
                    // cancellation is checked first so that a number still on offer is not probed
                    // after a winner is known.
                    scan->cv.wait(lock, [&] { return scan->cancelled || scan->hostsClosed || scan->offered; });
                    if (scan->cancelled) return;
                    if (!scan->offered) return;  // host numbers closed
                    n = *scan->offered;
                    scan->offered.reset();
                }
                scan->cv.notify_all();  // the feeder waits for its number to be taken
                char address[64];
                std::snprintf(address, sizeof address, "http://%s.%d:%d", prefix.c_str(), n, kServerPort);
                // No lock is held during the probe, which is what lets 64 requests overlap; a
                // failed one sends the worker back for another number.
                if (!probe(address)) continue;
                std::lock_guard<std::mutex> lock(scan->mu);
                // Two probes may succeed close together; only the first to get the lock stores its
                // address, and later ones just leave.
                if (!scan->result && !scan->resultClosed) {
                    scan->result = address;
                    scan->cancelled = true;
                }
                scan->cv.notify_all();
                return;
            }
        });
    }
    std::thread feeder([scan] {
        for (int n = 1; n <= 254; ++n) {
            std::unique_lock<std::mutex> lock(scan->mu);
            if (scan->cancelled) break;
            scan->cv.wait(lock, [&] { return scan->cancelled || !scan->offered; });
            if (scan->cancelled) break;
            scan->offered = n;
            scan->cv.notify_all();
            // Waiting until the number is taken means nothing is still on offer when the loop ends
            // normally, so closing the list cannot drop host 254.
            scan->cv.wait(lock, [&] { return scan->cancelled || !scan->offered; });
            if (scan->cancelled) break;
        }
        std::lock_guard<std::mutex> lock(scan->mu);
        scan->offered.reset();
        scan->hostsClosed = true;
        scan->cv.notify_all();
    });
    // The closer owns the worker threads and closes the result queue once all have stopped.
    std::thread closer([scan, workers = std::move(workers), feeder = std::move(feeder)]() mutable {
        for (auto& t : workers) t.join();
        feeder.join();
        std::lock_guard<std::mutex> lock(scan->mu);
        scan->resultClosed = true;
        scan->cv.notify_all();
    });
    // Detached so that the caller need not wait for the joins. The threads moved into the lambda
    // are joined there, since destroying a joinable std::thread would terminate the process.
    closer.detach();

    std::unique_lock<std::mutex> lock(scan->mu);
    // With no server, this lasts until the numbers run out: 254 hosts over 64 workers is four
    // rounds, or about 3 seconds if each probe takes its full 750 ms.
    scan->cv.wait(lock, [&] { return scan->result.has_value() || scan->resultClosed; });
    scan->cancelled = true;
    scan->cv.notify_all();
    if (scan->result) {
        found = *scan->result;
        return true;
    }
    error = "server not found";
    return false;
}

bool discoverServer(std::string& found, std::string& error) {
    return discoverServerWith(activePrefix(), activeProbe(), found, error);
}

std::string FindServer() {
    LoadSettings();  // a failed load leaves the record as it was
    Settings s = currentSettings();
    logLine("configured server_url: " + s.server_url);
    ProbeFn probe = activeProbe();
    if (probe(s.server_url)) return {};

    std::cout << "Configured server unreachable, scanning subnet..." << std::endl;
    std::string found, error;
    if (!discoverServerWith(activePrefix(), probe, found, error)) return error;
    std::cout << "Found server: " << found << std::endl;
    std::cout << "settings before: " << settingsToJson(s) << std::endl;
    s.server_url = found;
    // The record in memory is updated before saving, so a failed save is reported to the caller
    // while the found address stays current.
    setCurrentSettings(s);
    std::cout << "settings after: " << settingsToJson(s) << std::endl;
    return SaveSettings();
}

}  // namespace dravo::shell
