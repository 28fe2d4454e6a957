#pragma once
// Finding the backend server: the configured address first, then a scan of this machine's /24.
#include <functional>
#include <string>
#include <vector>

namespace dravo::shell {

inline constexpr int kServerPort = 6677;
inline constexpr int kScanWorkers = 64;
inline constexpr int kProbeTimeoutMs = 750;

// One identity probe: GET <address>/health answering 200 with application "VelkaramDRAVO"
// and status "ok".
bool checkServer(const std::string& address);

struct NetInterface {
    std::string name;
    bool up = false;
    bool loopback = false;
    // Addresses in the order the system lists them: 4 bytes (IPv4) or 16 bytes (IPv6).
    std::vector<std::string> addresses;
};

// This machine's interfaces in the system's order (by interface index).
std::vector<NetInterface> listInterfaces();
// First three octets of the first IPv4 address of the first interface that is up and not
// loopback; false with "no suitable network interface found" otherwise.
bool subnetPrefixFrom(const std::vector<NetInterface>& interfaces, std::string& prefix, std::string& error);
bool getSubnetPrefix(std::string& prefix, std::string& error);

using ProbeFn = std::function<bool(const std::string& address)>;
using PrefixFn = std::function<bool(std::string& prefix, std::string& error)>;

// Scans prefix.1 .. prefix.254 on port 6677 with 64 workers; the first probe to succeed wins.
bool discoverServerWith(const PrefixFn& prefixFn, const ProbeFn& probe, std::string& found, std::string& error);
bool discoverServer(std::string& found, std::string& error);

// Loads the settings, probes server_url and scans when it does not answer; a found address
// is stored in the settings and saved. Returns an error text, empty on success.
std::string FindServer();

// Test hooks: replace the subnet lookup and the probe used by FindServer (null = real ones).
void setDiscoveryForTesting(PrefixFn prefixFn, ProbeFn probe);

}  // namespace dravo::shell
