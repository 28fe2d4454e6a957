#pragma once
// Process-wide state of the server, handed to every request as Request::ctx.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/login_throttle.h"
#include "core/request_gate.h"
#include "core/sessions.h"

namespace dravo::db {
class Database;
}
namespace dravo::backups {
class DriveProvider;
}

namespace dravo::server {

inline constexpr const char* kServerVersion = "3.8.6";

struct ServerContext {
    std::string basePath;
    // Shared pointers, so that this layer needs no more than the name of the database type.
    std::shared_ptr<db::Database> main;
    std::shared_ptr<db::Database> archive;  // null when it could not be opened
    std::shared_ptr<db::Database> tiles;
    auth::SessionStore sessions;
    auth::LoginThrottle loginThrottle;
    RequestGate gate;  // every request passes it; a restore closes it while the database is replaced
    std::shared_ptr<backups::DriveProvider> drives;  // removable drives for backup copies
    bool webEnabled = false;
    std::string webDir;
    // Long-lived state of the areas (the outward sync loops), by name, for the life of the context;
    // reached through serviceOf<T>().
    std::mutex servicesMu;
    std::map<std::string, std::shared_ptr<void>> services;

    std::string file(const std::string& name) const { return basePath + "/" + name; }
};

// The context's service named `name`, made by `make` the first time it is asked for.
template <class T, class Make>
std::shared_ptr<T> serviceOf(ServerContext& ctx, const std::string& name, Make make) {
    std::lock_guard lock(ctx.servicesMu);
    auto& slot = ctx.services[name];
    if (!slot) slot = make();
    return std::static_pointer_cast<T>(slot);
}

}  // namespace dravo::server
