#pragma once
// The accounting records as every route, the customer history file and the export send them: one column
// table per entity, each over its table alias with the joins of its "...From()" text.
#include <cstdint>
#include <string>

#include "db/record.h"

namespace dravo::accounting {

struct Category {
    int64_t id = 0;
    std::string name, type, icon, createdAt;
};
const db::Record<Category>& categoryTable();  // over "transaction_categories" (no alias)

struct Transaction {
    int64_t id = 0, categoryId = 0, customerId = 0, contractId = 0, agentId = 0, bankAccountId = 0;
    std::string type, description, transactionDate, status, notes, createdAt, updatedAt;
    double amount = 0, propertyLat = 0, propertyLng = 0;
    std::string categoryName, customerName, agentName, bankAccountName;
};
const db::Record<Transaction>& transactionTable();  // over "t"
const std::string& transactionFrom();               // "transactions t" with its joins

struct BankAccount {
    int64_t id = 0, isActive = 0;
    std::string name, accountNumber, bankName, currency, notes, createdAt, updatedAt;
    double initialBalance = 0, currentBalance = 0;
};
const db::Record<BankAccount>& bankAccountTable();  // over "bank_accounts" (no alias)

struct Invoice {
    int64_t id = 0, customerId = 0;
    std::string invoiceNumber, issueDate, dueDate, status, notes, createdAt, updatedAt;
    double totalAmount = 0, paidAmount = 0, propertyLat = 0, propertyLng = 0;
    std::string customerName;
    bool hasCommission = false;
};
const db::Record<Invoice>& invoiceTable();  // over "i"
const std::string& invoiceFrom();           // "invoices i" with its joins

struct InvoiceItem {
    int64_t id = 0, invoiceId = 0;
    std::string description;
    double quantity = 0, unitPrice = 0, total = 0;
};
const db::Record<InvoiceItem>& invoiceItemTable();  // over "invoice_items" (no alias)

struct Payment {
    int64_t id = 0, invoiceId = 0, transactionId = 0, bankAccountId = 0;
    double amount = 0;
    std::string paymentDate, notes, createdAt, bankAccountName;
};
const db::Record<Payment>& paymentTable();  // over "p"
const std::string& paymentFrom();           // "invoice_payments p" with its joins

struct Commission {
    int64_t id = 0, agentId = 0, transactionId = 0, invoiceId = 0;
    std::string dealType, status, notes, createdAt, updatedAt;
    double dealAmount = 0, commissionAmount = 0, percentage = 0, agencyCommissionAmount = 0;
    db::NullableText paidDate;
    std::string agentName, invoiceNumber;
};
const db::Record<Commission>& commissionTable();  // over "c"
const std::string& commissionFrom();              // "commissions c" with its joins

struct SalaryConfig {
    int64_t id = 0, agentId = 0;
    double baseSalary = 0, commissionRate = 0;
    bool isActive = true;
    std::string createdAt, updatedAt, agentName;
};
const db::Record<SalaryConfig>& salaryConfigTable();  // over "sc"
const std::string& salaryConfigFrom();                // "agent_salary_config sc" with its joins

struct Salary {
    int64_t id = 0, agentId = 0, year = 0, month = 0;
    double baseSalary = 0, commissionTotal = 0, advances = 0, deductions = 0, bonus = 0, netPayable = 0;
    std::string status, notes, createdAt, updatedAt, agentName;
    db::NullableText paidDate;
};
const db::Record<Salary>& salaryTable();  // over "s"
const std::string& salaryFrom();          // "salaries s" with its joins

struct Advance {
    int64_t id = 0, agentId = 0, repayMonth = 0, repayYear = 0;
    double amount = 0;
    std::string requestDate, status, notes, createdAt, updatedAt, agentName;
};
const db::Record<Advance>& advanceTable();  // over "a"
const std::string& advanceFrom();           // "salary_advances a" with its joins

// "SELECT <columns> FROM <from>" of a table and its from-text.
template <class T>
std::string selectFrom(const db::Record<T>& table, const std::string& from) {
    return "SELECT " + table.select() + " FROM " + from;
}

}  // namespace dravo::accounting
