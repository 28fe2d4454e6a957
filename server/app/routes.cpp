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

namespace dravo::server {

using httpd::Method;
using httpd::RO;

httpd::Router buildRoutes() {
    httpd::Router r;

    // Open: no session needed.
    r.open(Method::Post, "/login", auth::login);
    r.open(Method::Get, "/health", system::health);
    r.open(Method::Get, "/ping", system::ping);
    r.open(Method::Get, "/api/update-check", system::updateCheck);
    r.open(Method::Get, "/api/archive/databases", system::archiveDatabases);
    // Map tiles need no session either (the router takes ".png" off the last parameter).
    r.open(Method::Get, "/map/street/:z/:x/:y.png", maps::streetTile);
    r.open(Method::Get, "/map/:z/:x/:y.png", maps::tile);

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

    // Map cache and place search.
    r.get("/api/map/status", maps::mapStatus, "settings:read");
    r.get("/api/map-cache/status", maps::cacheStatus, "settings:read");
    r.post("/api/map-cache/clear", maps::cacheClear, "settings:edit");
    r.get("/api/geocode/search", geocode::search, "property:read");
    r.get("/api/geocode/cities", geocode::cities, "property:read");
    r.get("/api/geocode/reverse", geocode::reverse, "property:read");
    r.get("/api/geocode/status", geocode::status, "property:read");

    // Customers and matching.
    r.post("/create_customer", customers::createCustomer, "customer:create", RO);
    r.post("/update_customer/:id", customers::updateCustomer, "customer:edit", RO);
    r.del("/delete_customer/:id", customers::deleteCustomer, "customer:delete", RO);
    r.get("/get_all_customers", customers::listCustomers, "customer:read");
    r.get("/customers/search", customers::searchCustomers, "customer:read");
    r.get("/match_melk/:id", matching::matchCustomer, "customer:read");
    r.get("/match_all", matching::matchAllCustomers, "customer:read");
    r.get("/api/customers/dashboard", matching::customerDashboard, "customer:read");
    r.get("/api/customers/:id/history", history::customerHistory, "customer:read");

    // Visits: agents reach only their own (checked by the handlers).
    r.get("/api/visits", visits::listVisits, "visit:read");
    r.post("/api/visits", visits::createVisit, "visit:create", RO);
    r.put("/api/visits/:id", visits::updateVisit, "visit:edit", RO);
    r.del("/api/visits/:id", visits::deleteVisit, "visit:delete", RO);

    // Agents (their permission lists are under Identity and session).
    r.post("/create_agent", agents::createAgent, "agent:create", RO);
    r.post("/update_agent/:id", agents::updateAgent, "agent:edit", RO);
    r.del("/delete_agent/:id", agents::deleteAgent, "agent:delete", RO);
    r.get("/get_all_agents", agents::listAgents, "agent:read");
    r.get("/get_agent/:id", agents::getAgent, "agent:read");

    // Contracts, templates and rental contracts.
    r.post("/create_contract_template", contracts::createTemplate, "contract:create");
    r.post("/update_contract_template/:id", contracts::updateTemplate, "contract:edit");
    r.del("/delete_contract_template/:id", contracts::deleteTemplate, "contract:delete");
    r.get("/get_all_contract_templates", contracts::listContractTemplates, "contract:read");
    r.get("/get_templates", contracts::listTemplates, "contract:read");
    r.post("/create_contract", contracts::createContract, "contract:create");
    r.get("/get_all_contracts", contracts::listContracts, "contract:read");
    r.get("/get_contract/:id", contracts::getContract, "contract:read");
    r.put("/update_contract/:id", contracts::updateContract, "contract:edit");
    r.del("/delete_contract/:id", contracts::deleteContract, "contract:delete");
    r.post("/resolve_contract_preview", contracts::previewContract, "contract:read");
    r.get("/api/rental-contracts", contracts::listRentalContracts, "contract:read");
    r.get("/api/rental-contracts/expiring", contracts::expiringRentalContracts, "contract:read");
    r.get("/api/rental-contracts/check-expiring", contracts::checkExpiringRentals, "contract:read");
    r.post("/api/rental-contracts", contracts::createRentalContract, "contract:create");
    r.put("/api/rental-contracts/:id", contracts::updateRentalContract, "contract:edit");

    // Backups.
    r.get("/api/backups", backups::listBackupsRoute, "settings:read");
    r.post("/api/backups", backups::createBackupRoute, "settings:edit");
    r.get("/api/backups/usb", backups::usbStatusRoute, "settings:read");
    r.put("/api/backups/usb", backups::usbSelectRoute, "settings:edit");
    r.post("/api/backups/usb/sync", backups::usbSyncRoute, "settings:edit");
    r.post("/api/backups/restore", backups::restoreRoute, "admin:manage_backups");

    // Archive.
    r.get("/api/archive/status", archive::statusRoute, "settings:read");
    r.post("/api/archive/run", archive::runRoute, "archive:run");

    // Accounting.
    r.get("/api/transaction-categories", accounting::listCategories, "accounting:read");
    r.post("/api/transaction-categories", accounting::createCategory, "accounting:create");
    r.put("/api/transaction-categories/:id", accounting::updateCategory, "accounting:edit");
    r.del("/api/transaction-categories/:id", accounting::deleteCategory, "accounting:delete");
    r.get("/api/transactions", accounting::listTransactions, "accounting:read");
    r.get("/api/transactions/:id", accounting::getTransaction, "accounting:read");
    r.post("/api/transactions", accounting::createTransactionRoute, "accounting:create");
    r.put("/api/transactions/:id", accounting::updateTransactionRoute, "accounting:edit");
    r.del("/api/transactions/:id", accounting::deleteTransactionRoute, "accounting:delete");
    r.get("/api/bank-accounts", accounting::listBankAccounts, "bank_account:read");
    r.get("/api/bank-accounts/:id", accounting::getBankAccount, "bank_account:read");
    r.post("/api/bank-accounts", accounting::createBankAccountRoute, "bank_account:create");
    r.put("/api/bank-accounts/:id", accounting::updateBankAccountRoute, "bank_account:edit");
    r.del("/api/bank-accounts/:id", accounting::deleteBankAccountRoute, "bank_account:delete");
    r.get("/api/bank-accounts/:id/transactions", accounting::bankAccountTransactions, "bank_account:read");
    r.get("/api/invoices", accounting::listInvoices, "accounting:read");
    r.get("/api/invoices/:id", accounting::getInvoice, "accounting:read");
    r.post("/api/invoices", accounting::createInvoiceRoute, "accounting:create");
    r.put("/api/invoices/:id", accounting::updateInvoiceRoute, "accounting:edit");
    r.del("/api/invoices/:id", accounting::deleteInvoiceRoute, "accounting:delete");
    r.patch("/api/invoices/:id/status", accounting::setInvoiceStatusRoute, "accounting:edit");
    r.get("/api/invoices/:id/items", accounting::listInvoiceItems, "accounting:read");
    r.post("/api/invoices/:id/items", accounting::addInvoiceItemRoute, "accounting:create");
    r.del("/api/invoices/:id/items/:itemId", accounting::deleteInvoiceItemRoute, "accounting:delete");
    r.get("/api/invoices/:id/payments", accounting::listInvoicePayments, "invoice_payment:read");
    r.post("/api/invoices/:id/payments", accounting::addInvoicePaymentRoute, "invoice_payment:create");
    r.del("/api/invoice-payments/:id", accounting::deleteInvoicePaymentRoute, "invoice_payment:delete");
    r.get("/api/commissions", accounting::listCommissions, "accounting:read");
    r.get("/api/commissions/:id", accounting::getCommission, "accounting:read");
    r.post("/api/commissions", accounting::createCommissionRoute, "accounting:create");
    r.put("/api/commissions/:id", accounting::updateCommissionRoute, "accounting:edit");
    r.del("/api/commissions/:id", accounting::deleteCommissionRoute, "accounting:delete");
    r.patch("/api/commissions/:id/status", accounting::setCommissionStatusRoute, "accounting:edit");
    r.get("/api/salary-configs", accounting::listSalaryConfigs, "accounting:read");
    r.get("/api/salary-configs/:agentId", accounting::getSalaryConfigOfAgent, "accounting:read");
    r.post("/api/salary-configs", accounting::createSalaryConfig, "accounting:create");
    r.put("/api/salary-configs/:id", accounting::updateSalaryConfig, "accounting:edit");
    r.del("/api/salary-configs/:id", accounting::deleteSalaryConfig, "accounting:delete");
    r.get("/api/salaries", accounting::listSalaries, "accounting:read");
    r.get("/api/salaries/:id", accounting::getSalary, "accounting:read");
    r.post("/api/salaries", accounting::createSalaryRoute, "accounting:create");
    r.put("/api/salaries/:id", accounting::updateSalaryRoute, "accounting:edit");
    r.patch("/api/salaries/:id/pay", accounting::paySalaryRoute, "accounting:edit");
    r.get("/api/salary-advances", accounting::listAdvances, "accounting:read");
    r.post("/api/salary-advances", accounting::createAdvanceRoute, "accounting:create");
    r.put("/api/salary-advances/:id", accounting::updateAdvanceRoute, "accounting:edit");
    r.patch("/api/salary-advances/:id/status", accounting::setAdvanceStatusRoute, "accounting:edit");
    r.del("/api/salary-advances/:id", accounting::deleteAdvanceRoute, "accounting:delete");
    r.get("/api/reports/pnl", accounting::profitAndLossReport, "accounting:read");
    r.get("/api/reports/commissions", accounting::commissionReport, "accounting:read");
    r.get("/api/reports/dashboard", accounting::dashboardReport, "accounting:read");
    r.post("/api/deals/close", accounting::closeDealRoute, "accounting:create");
    r.post("/api/deals/confirm/:id", accounting::confirmDealRoute, "accounting:edit");
    r.get("/api/deals/pending", accounting::pendingDeals, "accounting:read");

    // Accounting workbook download.
    r.post("/api/accounting/export", accexport::exportAccounting, "accounting:read");

    // Properties, types and images (the lists are registered with the property list routes).
    r.get("/properties/get", properties::getOne, "property:read");
    r.get("/properties/divar-imported", properties::divarImported, "property:read");
    r.post("/create", properties::create, "property:create", RO);
    r.post("/edit", properties::edit, "property:edit");
    r.post("/delete", properties::remove, "property:delete");
    r.get("/get_types", properties::getTypes, "type:read");
    r.post("/add_type", properties::addType, "type:create");
    r.post("/edit_types", properties::editType, "type:edit");
    r.post("/delete_type", properties::deleteType, "type:delete");
    r.get("/api/property-images", images::list, "property:read");
    r.post("/api/property-images/upload", images::upload, "property:create").bodyLimit(images::kMaxUploadBody);
    r.del("/api/property-images/:id", images::remove, "property:delete");
    r.put("/api/property-images/:id/reorder", images::reorder, "property:edit");

    // Zones.
    r.get("/api/zones", zones::list, "zones:read");
    r.post("/api/zones", zones::create, "zones:manage", RO);
    r.put("/api/zones/:id", zones::update, "zones:manage", RO);
    r.del("/api/zones/:id", zones::remove, "zones:manage", RO);
    r.get("/api/zones/lookup", zones::lookup, "zones:read");

    // SMS (never on the archive database).
    r.get("/api/sms/status", sms::status, "sms:read", RO);
    r.put("/api/sms/settings", sms::putSettings, "sms:settings", RO);
    r.post("/api/sms/test", sms::test, "sms:settings", RO);
    r.post("/api/sms/send", sms::send, "sms:send", RO);
    r.post("/api/sms/match-send", sms::matchSend, "sms:send", RO);
    r.get("/api/sms/log", sms::log, "sms:read", RO);
    r.get("/api/sms/templates", sms::templates, "sms:read", RO);
    r.put("/api/sms/templates/:event", sms::putTemplate, "sms:settings", RO);
    r.post("/api/sms/templates/:event/reset", sms::resetTemplate, "sms:settings", RO);

    // Website publishing and the cloud listing service.
    r.get("/api/webpush/status", webpush::status, "settings:read");
    r.put("/api/webpush/settings", webpush::putSettings, "settings:edit");
    r.post("/api/webpush/test", webpush::test, "settings:edit");
    r.post("/api/webpush/sync", webpush::syncNow, "settings:edit");
    r.get("/api/cloud/status", cloud::status, "settings:read");
    r.post("/api/cloud/sync", cloud::syncNow, "settings:edit");
    r.get("/api/cloud/search", cloud::search, "property:read");
    r.get("/api/divar/search", cloud::divarSearch, "property:read");
    r.get("/api/divar/facets", cloud::divarFacets, "property:read");

    // Activity log.
    r.get("/activity_log", activity::listLog, "activity_log:read");
    r.post("/revert_activity/:id", activity::revert, "activity:revert");

    return r;
}

}  // namespace dravo::server
