#pragma once
// Read-only record shapes of other areas that the customer history file and the dashboard send:
// Transaction, Invoice, Commission and Activity entry.
#include <nlohmann/json_fwd.hpp>

#include <string>

#include "db/database.h"

namespace dravo::customers {

// "SELECT … FROM transactions t …" with the category and bank account names joined in.
const std::string& transactionSelect();
nlohmann::ordered_json readTransaction(const db::Statement& st);

// Columns over "invoices i".
const std::string& invoiceColumns();
nlohmann::ordered_json readInvoice(const db::Statement& st);

// "SELECT … FROM commissions c …" with the agent name and the invoice number joined in.
const std::string& commissionSelect();
nlohmann::ordered_json readCommission(const db::Statement& st);

// Columns of activity_log.
const std::string& activityColumns();
nlohmann::ordered_json readActivity(const db::Statement& st);

}  // namespace dravo::customers
