#include "app/routes.h"

#include "auth/auth_routes.h"
#include "properties/property_list.h"
#include "export/export_route.h"
#include "settings/app_settings.h"
#include "system/system_routes.h"
#include "system/update_check.h"

namespace dravo::server {

using httpd::Method;
using httpd::RO;

httpd::Router buildRoutes() {
    httpd::Router r;

    // Open: no session needed.
    r.open(Method::Post, "/login", auth::login);
    r.open(Method::Get, "/health", system::health);
    r.open(Method::Get, "/ping", system::ping);
#ifdef DRAVO_HAVE_UPDATER
    r.open(Method::Get, "/api/update-check", system::updateCheck);
#endif
    r.open(Method::Get, "/api/archive/databases", system::archiveDatabases);

    // Identity and session.
    r.post("/logout", auth::logout);
    r.get("/me", auth::me);
    r.get("/my-permissions", auth::myPermissions);
    r.get("/log", system::serverLog, "settings:read");
    r.get("/agents/:id/permissions", auth::getAgentPermissions, "admin:manage_permissions");
    r.post("/agents/:id/permissions", auth::setAgentPermissions, "admin:manage_permissions", RO);

    // Property lists.
    r.get("/get_all", properties::getAll, "property:read");
    r.get("/get_data/:Type", properties::getDataByType, "property:read");
    r.get("/api/markers", properties::markers, "property:read");
    r.get("/properties/search", properties::search, "property:read");

    // Settings.
    r.get("/api/settings", settings::getSettings, "settings:read");
    r.put("/api/settings", settings::putSettings, "settings:edit");

    // Accounting workbook download.
    r.post("/api/accounting/export", accexport::exportAccounting, "accounting:read");

    return r;
}

}  // namespace dravo::server
