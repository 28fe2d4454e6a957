#pragma once
// The office schema as data: every table body and index of the current shape, in creation order.
// Fresh files are built from it and older files are compared against it.
#include <string>
#include <vector>

namespace dravo::db::schema {

struct TableDef {
    const char* name;
    const char* body;  // column and constraint list, without the surrounding parentheses
};

struct IndexDef {
    const char* name;
    const char* table;
    const char* sql;  // full CREATE statement
};

// One step of the fresh schema: a table or an index.
struct Step {
    const TableDef* table = nullptr;
    const IndexDef* index = nullptr;
    const char* name() const { return table ? table->name : index->name; }
};

const std::vector<TableDef>& tables();
const std::vector<IndexDef>& indexes();
const TableDef* findTable(const std::string& name);
const IndexDef* findIndex(const std::string& name);

// "CREATE TABLE IF NOT EXISTS "<as>" (<body>)"; `as` defaults to the table's own name.
std::string createTableSql(const TableDef& t, const std::string& as = {});

// The fresh-file order: 24 table and index statements, then the remaining indexes.
const std::vector<Step>& freshOrder();

// The performance indexes created on every start, in their order, and the customer-history ones.
const std::vector<const char*>& performanceIndexNames();
const std::vector<const char*>& historyIndexNames();
// The visits table's indexes, created once the table exists (it is not part of the fresh-file order).
const std::vector<const char*>& visitIndexNames();

// The app_settings key set to "1" whenever a customer of the main file is added or changed, by whatever
// connection or program writes it, so a start knows whether the archive's copies may be behind.
inline constexpr const char* kCustomersChangedMarker = "customers_changed_since_archive_copy";
// An app_settings key given a fresh random value by every write to one table of the main file, by whatever
// connection or program makes it: two reads that see the same value see the same rows, so what was built
// from the first read (a list's in-memory copy) still holds for the second.
struct ChangeToken {
    const char* table;
    const char* key;
    const char* triggers[3];  // after insert, update, delete
};
inline constexpr ChangeToken kPropertiesChange{
    "melk", "properties_change_token", {"trg_melk_changed_insert", "trg_melk_changed_update", "trg_melk_changed_delete"}};
inline constexpr ChangeToken kCustomersChange{
    "customers",
    "customers_change_token",
    {"trg_customers_token_insert", "trg_customers_token_update", "trg_customers_token_delete"}};
inline constexpr ChangeToken kTransactionsChange{
    "transactions",
    "transactions_change_token",
    {"trg_transactions_token_insert", "trg_transactions_token_update", "trg_transactions_token_delete"}};
inline constexpr ChangeToken kInvoicesChange{
    "invoices", "invoices_change_token", {"trg_invoices_token_insert", "trg_invoices_token_update", "trg_invoices_token_delete"}};
inline constexpr ChangeToken kCommissionsChange{
    "commissions",
    "commissions_change_token",
    {"trg_commissions_token_insert", "trg_commissions_token_update", "trg_commissions_token_delete"}};
inline constexpr ChangeToken kContractsChange{
    "contracts", "contracts_change_token", {"trg_contracts_token_insert", "trg_contracts_token_update", "trg_contracts_token_delete"}};
inline constexpr ChangeToken kChangeTokens[] = {kPropertiesChange, kCustomersChange, kTransactionsChange,
                                                kInvoicesChange, kCommissionsChange, kContractsChange};
struct TriggerDef {
    std::string name;
    std::string sql;  // full CREATE statement
};
// The main file's triggers that keep that marker and those tokens.
const std::vector<TriggerDef>& mainTriggers();

}  // namespace dravo::db::schema
