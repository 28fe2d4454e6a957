#pragma once
// The LAN web server: the web UI for ordinary browsers on the office network, with the API
// forwarded to the backend server.
#include <memory>
#include <string>

#include "platform/platform.h"

namespace dravo::shell {

// True when the host of the address is exactly "localhost", "127.0.0.1" or "::1".
bool isLocalServer(const std::string& address);
// The address's port plus one; 6678 when it does not parse or has no decimal port.
int webPortFromServerURL(const std::string& address);
// True when the path is forwarded to the backend server.
bool isForwardedPath(const std::string& path);

inline constexpr const char* kWebConfigBody = R"({"web":true,"app":"dravo"})";

class LanWebServer {
public:
    // assets: the web UI files (root holds index.html); must outlive the server.
    LanWebServer(const platform::AssetSource& assets, std::string backend);
    ~LanWebServer();
    LanWebServer(const LanWebServer&) = delete;
    LanWebServer& operator=(const LanWebServer&) = delete;

    // Checks the backend address and reads index.html; false with an error text.
    bool prepare(std::string& error);
    // Binds host:port (port 0 picks a free one); false with an error text.
    bool bind(const std::string& host, int port, std::string& error);
    int port() const;
    // Serves until stop() or a failure; returns an error text, empty after stop().
    std::string serve();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Blocks while serving the web UI on 0.0.0.0:port; returns the error that ended it.
std::string StartWebServer(const platform::AssetSource& assets, const std::string& backend, int port);

// Starts the web server in the background when server_url names this machine.
void startWebServerIfLocal(const platform::AssetSource& assets, const std::string& serverUrl);

}  // namespace dravo::shell
