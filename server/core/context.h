#pragma once
// Process-wide state of the server, handed to every request as Request::ctx.
#include <memory>
#include <string>

#include "core/login_throttle.h"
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
    std::shared_ptr<backups::DriveProvider> drives;  // removable drives for backup copies
    bool webEnabled = false;
    std::string webDir;

    std::string file(const std::string& name) const { return basePath + "/" + name; }
};

}  // namespace dravo::server
