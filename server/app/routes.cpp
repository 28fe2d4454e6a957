/*
 * Builds the router that joins the methods and paths of the API to handlers in other areas of the
 * server, with the permission a caller needs and whether the archive database refuses the request.
 * Regular kinds of record go through two helpers, which turn a set of handlers into routes and
 * derive the permission names from one area word. What does not fit that pattern is a row of one
 * long table, and the few routes without a session are opened first. Nothing is checked here:
 * permissions are plain strings handed to the router, so a misspelt one still compiles.
 */
#include "app/routes.h"

#include "geocode/geocode_routes.h"
#include "maps/map_routes.h"

#include "agents/agent_routes.h"
#include "contracts/contract_routes.h"
#include "customers/customer_routes.h"
#include "customer_history/customer_history.h"
#include "matching/match_routes.h"
#include "accounting/accounting_routes.h"
#include "activity/activity_routes.h"
#include "images/property_images.h"
#include "properties/property_lookup.h"
#include "properties/property_types.h"
#include "properties/property_write.h"
#include "zones/zone_routes.h"
#include "visits/visit_routes.h"
#include "archive/archive.h"
#include "auth/auth_routes.h"
#include "properties/property_list.h"
#include "export/export_route.h"
#include "backups/backups.h"
#include "backups/restore.h"
#include "settings/app_settings.h"
#include "system/system_routes.h"
#include "system/update_check.h"
#include "core/json.h"
#include "cloud/cloud_routes.h"
#include "sms/sms_routes.h"
#include "webpush/webpush_routes.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace dravo::server {

using httpd::Handler;
using httpd::Method;
using httpd::RO;

namespace {

// The usual routes of a kind of record: its list, one record by id, create, change and delete, under the
// permissions "<area>:read", ":create", ":edit" and ":delete". A handler left empty has no route. With
// `writesRO` the writes are refused on the archive database.
struct Collection {
    // Handlers are given by position, so this order is a contract with the brace lists in
    // buildRoutes: swapping two members would put, say, the delete handler behind the change route
    // without a compile error. A `{}` leaves a slot empty, and slots left off the end are empty
    // too.
    Handler list, get, create, update, remove;
};

// Under one path: GET and POST `base`, GET, PUT and DELETE `base/:id`.
void collection(httpd::Router& r, const std::string& base, const std::string& area, const Collection& h,
                bool writesRO = false) {
    // An empty handler tests false, so its route is not registered. Base "/api/visits" with area
    // "visit" gives GET /api/visits under visit:read here.
    if (h.list) r.get(base, h.list, area + ":read");
    if (h.get) r.get(base + "/:id", h.get, area + ":read");
    // The guard goes to the three writes only, so `writesRO` cannot close a list on the archive
    // database. Routes whose reads are refused there too, such as the SMS ones, have to be rows of
    // the table.
    if (h.create) r.post(base, h.create, area + ":create", writesRO);
    // The slot is called update but the permission ends in ":edit", the word the table's rows use
    // as well.
    if (h.update) r.put(base + "/:id", h.update, area + ":edit", writesRO);
    if (h.remove) r.del(base + "/:id", h.remove, area + ":delete", writesRO);
}

// The older paths, named after the record: POST /create_<name> and /update_<name>/:id, DELETE
// /delete_<name>/:id, GET /get_all_<name>s and /get_<name>/:id.
void namedCollection(httpd::Router& r, const std::string& name, const std::string& area, const Collection& h,
                     bool writesRO = false) {
    if (h.create) r.post("/create_" + name, h.create, area + ":create", writesRO);
    // A change is a POST here where collection() uses PUT, so moving a kind of record from one
    // helper to the other alters the method as well as the path. "customer" gives POST
    // /update_customer/:id under customer:edit.
    if (h.update) r.post("/update_" + name + "/:id", h.update, area + ":edit", writesRO);
    if (h.remove) r.del("/delete_" + name + "/:id", h.remove, area + ":delete", writesRO);
    // The plural is a bare "s", so `name` has to be a word that takes one: "contract_template"
    // becomes /get_all_contract_templates. The permission comes from `area`, not `name`, which
    // puts that list under contract:read.
    if (h.list) r.get("/get_all_" + name + "s", h.list, area + ":read");
    if (h.get) r.get("/get_" + name + "/:id", h.get, area + ":read");
}

// One row of a route table: method, path, handler, the permission it needs besides a session ("" for
// none) and whether the archive database refuses it (RO).
struct Entry {
    // The method does not settle the permission: the contract preview and the accounting export
    // are POST routes that ask only for a read permission.
    Method method;
    const char* path;
    Handler handler;
    // Written out in full, unlike the area word of the helpers, because related rows can differ:
    // the items of an invoice are under accounting, its payments under invoice_payment.
    const char* permission;
    // Independent of the method. The SMS rows set it on their GET routes too, while among the
    // property writes /create is refused on the archive database and /edit and /delete are served
    // on both.
    bool readOnlyGuard;
    // Last and with a default, so that a row can leave it off; the image upload is the one row
    // that sets it.
    uint64_t maxBody = 0;  // 0: the router's default for the route
};
// Served on the main and the archive database alike.
constexpr bool Both = false;

// Registers the rows in the order they are written. The elements of an initializer_list are const,
// so a handler cannot be moved out of its row.
void add(httpd::Router& r, std::initializer_list<Entry> entries) {
    // The limit is set on the route just added, and 0 is passed on like any other value. It must
    // therefore keep its meaning of "default" in bodyLimit and not become a limit of no bytes.
    for (const auto& e : entries)
        r.add(e.method, e.path, e.handler, e.permission, e.readOnlyGuard).bodyLimit(e.maxBody);
}

}  // namespace

// Fills a local router in three passes: open routes, record kinds through the two helpers, then
// the table. It takes no context and no flags, so the routes do not depend on the database or the
// command line. A route of a record kind with an unusual method, id or guard is left out of its
// helper call and written as a row, so look in both places before adding one, or the same method
// and path may be registered twice.
httpd::Router buildRoutes() {
    using enum Method;
    httpd::Router r;

    // Open: no session needed.
    r.open(Post, "/login", auth::login);
    r.open(Get, "/health", system::health);
    r.open(Get, "/ping", system::ping);
    r.open(Get, "/api/update-check", system::updateCheck);
    // Open like the others, so its handler cannot count on knowing who is asking.
    r.open(Get, "/api/archive/databases", system::archiveDatabases);
    // Map tiles need no session either (the router takes ".png" off the last parameter).
    r.open(Get, "/map/street/:z/:x/:y.png", maps::streetTile);
    // This pattern has four segments and the street one above has five, so /map/street/12/5/7.png
    // does not have the shape of this route.
    r.open(Get, "/map/:z/:x/:y.png", maps::tile);

    // Records with the usual list, read, create, change and delete routes. Customers, visits and agents
    // are never written on the archive database; visits reach only the agent's own (checked by the
    // handlers); a contract is changed with PUT, one agent's salary settings are read by the agent's id.
    namedCollection(r, "customer", "customer",
                    {customers::listCustomers, {}, customers::createCustomer, customers::updateCustomer,
                     customers::deleteCustomer},
                    RO);
    // Visits have the same guard as customers but the newer path style. The second slot is empty,
    // so there is no GET /api/visits/:id.
    collection(r, "/api/visits", "visit",
               {visits::listVisits, {}, visits::createVisit, visits::updateVisit, visits::deleteVisit}, RO);
    // Fills all five slots. An agent's permissions are not part of this group: they are table rows
    // under admin:manage_permissions, so agent:edit alone does not reach them.
    namedCollection(r, "agent", "agent",
                    {agents::listAgents, agents::getAgent, agents::createAgent, agents::updateAgent,
                     agents::deleteAgent},
                    RO);
    // No guard is passed, so template writes are served on the archive database too. Templates
    // share the area "contract" with the contracts below, so contract:delete covers the deletion
    // of both.
    namedCollection(r, "contract_template", "contract",
                    {contracts::listContractTemplates, {}, contracts::createTemplate, contracts::updateTemplate,
                     contracts::deleteTemplate});
    // The update slot has to stay empty: filling it would add POST /update_contract/:id beside the
    // table's PUT on the same path.
    namedCollection(r, "contract", "contract",
                    {contracts::listContracts, contracts::getContract, contracts::createContract, {},
                     contracts::deleteContract});
    // Only four handlers are given, so there is no DELETE route. Filling the empty get slot would
    // add GET /api/rental-contracts/:id, a pattern that /expiring and /check-expiring in the table
    // fit as well, and the result would then hang on how the router ranks them.
    collection(r, "/api/rental-contracts", "contract",
               {contracts::listRentalContracts, {}, contracts::createRentalContract, contracts::updateRentalContract});
    {
        using namespace accounting;
        // The short handler names resolve through the using-directive, which ends with this block;
        // the table spells the namespace out. No group in the block passes a guard, so these
        // writes are served on both databases.
        collection(r, "/api/transaction-categories", "accounting",
                   {listCategories, {}, createCategory, updateCategory, deleteCategory});
        collection(r, "/api/transactions", "accounting",
                   {listTransactions, getTransaction, createTransactionRoute, updateTransactionRoute,
                    deleteTransactionRoute});
        // Bank accounts have an area of their own, so accounting:read does not open them. Their
        // transaction list in the table asks for bank_account:read to match.
        collection(r, "/api/bank-accounts", "bank_account",
                   {listBankAccounts, getBankAccount, createBankAccountRoute, updateBankAccountRoute,
                    deleteBankAccountRoute});
        // Status, items and payments of an invoice have their own rows in the table. Recording a
        // payment needs invoice_payment:create, which the accounting permissions used here do not
        // include.
        collection(r, "/api/invoices", "accounting",
                   {listInvoices, getInvoice, createInvoiceRoute, updateInvoiceRoute, deleteInvoiceRoute});
        collection(r, "/api/commissions", "accounting",
                   {listCommissions, getCommission, createCommissionRoute, updateCommissionRoute,
                    deleteCommissionRoute});
        // The get slot is empty because the table has GET /api/salary-configs/:agentId. With
        // /api/salary-configs/7, PUT and DELETE receive 7 as `id` but GET receives it as
        // `agentId`, so the same number need not mean the same settings.
        collection(r, "/api/salary-configs", "accounting",
                   {listSalaryConfigs, {}, createSalaryConfig, updateSalaryConfig, deleteSalaryConfig});
        // The list stops after update, so a salary has no DELETE route. Paying one is a separate
        // PATCH row in the table.
        collection(r, "/api/salaries", "accounting", {listSalaries, getSalary, createSalaryRoute, updateSalaryRoute});
        // There is no route to read a single advance. Its status has a PATCH row in the table,
        // apart from the PUT registered here.
        collection(r, "/api/salary-advances", "accounting",
                   {listAdvances, {}, createAdvanceRoute, updateAdvanceRoute, deleteAdvanceRoute});
    }

    // Every other route.
    add(r, {
        // Identity and session.
        {Post, "/logout", auth::logout, "", Both},
        {Get, "/me", auth::me, "", Both},
        {Get, "/my-permissions", auth::myPermissions, "", Both},
        {Get, "/log", system::serverLog, "settings:read", Both},
        {Get, "/agents/:id/permissions", auth::getAgentPermissions, "admin:manage_permissions", Both},
        {Post, "/agents/:id/permissions", auth::setAgentPermissions, "admin:manage_permissions", RO},

        // Property lists.
        {Get, "/get_all", properties::getAll, "property:read", Both},
        {Get, "/get_data/:Type", properties::getDataByType, "property:read", Both},
        {Get, "/api/markers", properties::markers, "property:read", Both},
        {Get, "/properties/search", properties::search, "property:read", Both},

        // Settings.
        {Get, "/api/settings", settings::getSettings, "settings:read", Both},
        {Put, "/api/settings", settings::putSettings, "settings:edit", Both},

        // Map cache and place search.
        {Get, "/api/map/status", maps::mapStatus, "settings:read", Both},
        {Get, "/api/map-cache/status", maps::cacheStatus, "settings:read", Both},
        {Post, "/api/map-cache/clear", maps::cacheClear, "settings:edit", Both},
        {Get, "/api/geocode/search", geocode::search, "property:read", Both},
        {Get, "/api/geocode/cities", geocode::cities, "property:read", Both},
        {Get, "/api/geocode/reverse", geocode::reverse, "property:read", Both},
        {Get, "/api/geocode/status", geocode::status, "property:read", Both},

        // Customers and matching.
        {Get, "/customers/search", customers::searchCustomers, "customer:read", Both},
        {Get, "/match_melk/:id", matching::matchCustomer, "customer:read", Both},
        {Get, "/match_all", matching::matchAllCustomers, "customer:read", Both},
        {Get, "/api/customers/dashboard", matching::customerDashboard, "customer:read", Both},
        {Get, "/api/customers/:id/history", history::customerHistory, "customer:read", Both},

        // Contracts, templates and rental contracts.
        {Get, "/get_templates", contracts::listTemplates, "contract:read", Both},
        {Put, "/update_contract/:id", contracts::updateContract, "contract:edit", Both},
        {Post, "/resolve_contract_preview", contracts::previewContract, "contract:read", Both},
        {Get, "/api/rental-contracts/expiring", contracts::expiringRentalContracts, "contract:read", Both},
        {Get, "/api/rental-contracts/check-expiring", contracts::checkExpiringRentals, "contract:read", Both},

        // Backups.
        {Get, "/api/backups", backups::listBackupsRoute, "settings:read", Both},
        {Post, "/api/backups", backups::createBackupRoute, "settings:edit", Both},
        {Get, "/api/backups/usb", backups::usbStatusRoute, "settings:read", Both},
        {Put, "/api/backups/usb", backups::usbSelectRoute, "settings:edit", Both},
        {Post, "/api/backups/usb/sync", backups::usbSyncRoute, "settings:edit", Both},
        {Post, "/api/backups/restore", backups::restoreRoute, "admin:manage_backups", Both},

        // Archive.
        {Get, "/api/archive/status", archive::statusRoute, "settings:read", Both},
        {Post, "/api/archive/run", archive::runRoute, "archive:run", Both},

        // Accounting.
        {Get, "/api/bank-accounts/:id/transactions", accounting::bankAccountTransactions, "bank_account:read", Both},
        {Patch, "/api/invoices/:id/status", accounting::setInvoiceStatusRoute, "accounting:edit", Both},
        {Get, "/api/invoices/:id/items", accounting::listInvoiceItems, "accounting:read", Both},
        {Post, "/api/invoices/:id/items", accounting::addInvoiceItemRoute, "accounting:create", Both},
        {Delete, "/api/invoices/:id/items/:itemId", accounting::deleteInvoiceItemRoute, "accounting:delete", Both},
        {Get, "/api/invoices/:id/payments", accounting::listInvoicePayments, "invoice_payment:read", Both},
        {Post, "/api/invoices/:id/payments", accounting::addInvoicePaymentRoute, "invoice_payment:create", Both},
        {Delete, "/api/invoice-payments/:id", accounting::deleteInvoicePaymentRoute, "invoice_payment:delete", Both},
        {Patch, "/api/commissions/:id/status", accounting::setCommissionStatusRoute, "accounting:edit", Both},
        {Get, "/api/salary-configs/:agentId", accounting::getSalaryConfigOfAgent, "accounting:read", Both},
        {Patch, "/api/salaries/:id/pay", accounting::paySalaryRoute, "accounting:edit", Both},
        {Patch, "/api/salary-advances/:id/status", accounting::setAdvanceStatusRoute, "accounting:edit", Both},
        {Get, "/api/reports/pnl", accounting::profitAndLossReport, "accounting:read", Both},
        {Get, "/api/reports/commissions", accounting::commissionReport, "accounting:read", Both},
        {Get, "/api/reports/dashboard", accounting::dashboardReport, "accounting:read", Both},
        {Post, "/api/deals/close", accounting::closeDealRoute, "accounting:create", Both},
        {Post, "/api/deals/confirm/:id", accounting::confirmDealRoute, "accounting:edit", Both},
        {Get, "/api/deals/pending", accounting::pendingDeals, "accounting:read", Both},

        // Accounting workbook download.
        {Post, "/api/accounting/export", accexport::exportAccounting, "accounting:read", Both},

        // Properties, types and images (the lists are registered with the property list routes).
        {Get, "/properties/get", properties::getOne, "property:read", Both},
        {Get, "/properties/divar-imported", properties::divarImported, "property:read", Both},
        {Post, "/create", properties::create, "property:create", RO},
        {Post, "/edit", properties::edit, "property:edit", Both},
        {Post, "/delete", properties::remove, "property:delete", Both},
        {Get, "/get_types", properties::getTypes, "type:read", Both},
        {Post, "/add_type", properties::addType, "type:create", Both},
        {Post, "/edit_types", properties::editType, "type:edit", Both},
        {Post, "/delete_type", properties::deleteType, "type:delete", Both},
        {Get, "/api/property-images", images::list, "property:read", Both},
        {Post, "/api/property-images/upload", images::upload, "property:create", Both, images::kMaxUploadBody},
        {Delete, "/api/property-images/:id", images::remove, "property:delete", Both},
        {Put, "/api/property-images/:id/reorder", images::reorder, "property:edit", Both},

        // Zones.
        {Get, "/api/zones", zones::list, "zones:read", Both},
        {Post, "/api/zones", zones::create, "zones:manage", RO},
        {Put, "/api/zones/:id", zones::update, "zones:manage", RO},
        {Delete, "/api/zones/:id", zones::remove, "zones:manage", RO},
        {Get, "/api/zones/lookup", zones::lookup, "zones:read", Both},

        // SMS (never on the archive database).
        {Get, "/api/sms/status", sms::status, "sms:read", RO},
        {Put, "/api/sms/settings", sms::putSettings, "sms:settings", RO},
        {Post, "/api/sms/test", sms::test, "sms:settings", RO},
        {Post, "/api/sms/send", sms::send, "sms:send", RO},
        {Post, "/api/sms/match-send", sms::matchSend, "sms:send", RO},
        {Get, "/api/sms/log", sms::log, "sms:read", RO},
        {Get, "/api/sms/templates", sms::templates, "sms:read", RO},
        {Put, "/api/sms/templates/:event", sms::putTemplate, "sms:settings", RO},
        {Post, "/api/sms/templates/:event/reset", sms::resetTemplate, "sms:settings", RO},

        // Website publishing and the cloud listing service.
        {Get, "/api/webpush/status", webpush::status, "settings:read", Both},
        {Put, "/api/webpush/settings", webpush::putSettings, "settings:edit", Both},
        {Post, "/api/webpush/test", webpush::test, "settings:edit", Both},
        {Post, "/api/webpush/sync", webpush::syncNow, "settings:edit", Both},
        {Get, "/api/cloud/status", cloud::status, "settings:read", Both},
        {Post, "/api/cloud/sync", cloud::syncNow, "settings:edit", Both},
        {Get, "/api/cloud/search", cloud::search, "property:read", Both},
        {Get, "/api/divar/search", cloud::divarSearch, "property:read", Both},
        {Get, "/api/divar/facets", cloud::divarFacets, "property:read", Both},

        // Activity log.
        {Get, "/activity_log", activity::listLog, "activity_log:read", Both},
        {Post, "/revert_activity/:id", activity::revert, "activity:revert", Both},
    });

    // The caller owns the router from here; runServer hands it straight to the dispatcher.
    return r;
}

}  // namespace dravo::server
