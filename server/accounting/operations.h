#pragma once
// The office's booking rules: everything that moves a bank balance or turns a deal into an invoice with
// commissions. Routes and the demonstration-data seeder both go through these so that balances agree.
//
// Every function works on one connection. Multi-step operations run inside one write transaction
// (BEGIN IMMEDIATE, or a savepoint when the caller already holds a transaction), so a failure half-way
// leaves neither an orphan transaction row nor a half-moved balance. None of them writes activity rows:
// that is the caller's business once the operation has committed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace dravo::accounting {

// Ok, or the HTTP status and message a route answers with.
struct OpResult {
    int status = 200;
    std::string error;
    bool ok() const { return status == 200; }
    explicit operator bool() const { return ok(); }
    static OpResult success() { return {}; }
    static OpResult fail(int status, std::string message) { return {status, std::move(message)}; }
};

// Category ids of the transactions the server books by itself (none are seeded).
inline constexpr int64_t kInvoiceIncomeCategory = 1;
inline constexpr int64_t kPayoutExpenseCategory = 2;

// Local time "YYYY-MM-DD HH:MM:SS" and local date "YYYY-MM-DD".
std::string nowText();
std::string todayText();
// "YYYY-MM-DD" of today plus `days`.
std::string dateAfterDays(int days);

// Moves current_balance by amount × direction (negated for "expense") in one delta UPDATE. Nothing happens
// when the account id or the amount is not positive.
db::Status applyBalanceChange(db::Connection& conn, int64_t bankAccountId, std::string_view type, double amount,
                              int direction);

// ---- Transactions -------------------------------------------------------------------------------------

struct TransactionInput {
    std::string type = "income";  // "income" / "expense"; empty reads as "income"
    int64_t categoryId = 0;
    double amount = 0;
    std::string description;
    std::string transactionDate;  // empty: now
    double propertyLat = 0;
    double propertyLng = 0;
    int64_t customerId = 0;
    int64_t contractId = 0;
    int64_t agentId = 0;
    int64_t bankAccountId = 0;
    std::string status = "confirmed";  // "confirmed" / "draft"; empty reads as "confirmed"
    std::string notes;
};

OpResult createTransaction(db::Connection& conn, TransactionInput in, int64_t* id);
// Undoes the stored row's balance effect, writes the row (keeping its agent), applies the new effect.
// A transaction booked for an owner (an invoice payment, a commission payout, a salary payment) keeps its
// amount, account, type, status and notes: only the owner's own routes change those (400 naming it).
OpResult updateTransaction(db::Connection& conn, int64_t id, TransactionInput in);
// The stored row as an input, for a caller that changes some fields and writes it back.
OpResult loadTransactionInput(db::Connection& conn, int64_t id, TransactionInput* out);
// Deleting an owned transaction undoes its owner as well: an invoice payment is removed and taken off its
// invoice, a paid commission goes back to "approved", a paid salary month back to "pending". The books
// then never claim money they no longer hold, and the payout can be booked again, once.
OpResult deleteTransaction(db::Connection& conn, int64_t id);

// Who a transaction was booked for; kind None for a transaction entered by hand.
struct TransactionOwner {
    enum class Kind { None, InvoicePayment, CommissionPayout, SalaryPayment } kind = Kind::None;
    int64_t id = 0;     // the payment, commission or salary id
    std::string label;  // how a message names it
};
OpResult transactionOwner(db::Connection& conn, int64_t transactionId, TransactionOwner* out);

// ---- Bank accounts ------------------------------------------------------------------------------------

struct BankAccountInput {
    std::string name;
    std::string accountNumber;
    std::string bankName;
    double initialBalance = 0;
    std::string currency;  // empty: "IRR"
    std::string notes;
    bool isActive = true;  // update only; a new account is always active
};

OpResult createBankAccount(db::Connection& conn, const BankAccountInput& in, int64_t* id);
// current_balance moves by the change of initial_balance.
OpResult updateBankAccount(db::Connection& conn, int64_t id, const BankAccountInput& in);
// Refused unless the balance is exactly 0; an account still referred to is deactivated instead.
OpResult deleteBankAccount(db::Connection& conn, int64_t id, bool* deactivated);
// Does any transaction or invoice payment name the account?
OpResult bankAccountInUse(db::Connection& conn, int64_t id, bool* inUse);
// current_balance = initial_balance + the confirmed movements on the account (an account brought back).
OpResult recomputeBalance(db::Connection& conn, int64_t id);

// ---- Invoices -----------------------------------------------------------------------------------------

// Persian-calendar year of an invoice issued on `issueDate` ("YYYY-MM-DD..."), through the server's one
// calendar converter; an empty or unreadable date means today.
int invoiceYear(std::string_view issueDate);
int currentInvoiceYear();
// Largest sequence among this database's "INV-<year>-NNN" numbers (0 when none).
bool maxInvoiceSequence(db::Connection& conn, int year, int64_t* sequence, std::string* error);
// Next number in `year`; `sequenceFloor` lets a caller keep numbers unique across databases.
// Call inside the write transaction that inserts the invoice.
OpResult generateInvoiceNumber(db::Connection& conn, int year, int64_t sequenceFloor, std::string* number);

struct InvoiceItemInput {
    std::string description;
    double quantity = 1;
    double unitPrice = 0;
};

// The paid amount is never taken from a body: it is the sum of the invoice's payments.
struct InvoiceInput {
    int64_t customerId = 0;
    std::string issueDate;  // empty: today
    std::string dueDate;
    double totalAmount = 0;  // 0: the sum of the items
    double propertyLat = 0;
    double propertyLng = 0;
    std::string notes;
    std::vector<InvoiceItemInput> items;
};

struct CreatedInvoice {
    int64_t id = 0;
    std::string number;
};

OpResult createInvoice(db::Connection& conn, const InvoiceInput& in, int64_t sequenceFloor, CreatedInvoice* out);
// Writes the fields and replaces the items; a paid invoice whose new total exceeds what was paid is "issued".
OpResult updateInvoice(db::Connection& conn, int64_t id, const InvoiceInput& in);
// Deletes the items, the commissions that are not paid, and the invoice. Its payments and their income
// transactions stay: the account really holds that money. They remain listed under the invoice's id and can
// be removed through the payment (or its transaction), which moves the balance back. Every route that
// deletes an invoice (the delete route, reverting its creation) comes here.
OpResult deleteInvoice(db::Connection& conn, int64_t id);
// paid_amount = the sum of the invoice's payments; a "paid" invoice that is no longer covered is "issued".
OpResult settleInvoiceFromPayments(db::Connection& conn, int64_t id);
OpResult addInvoiceItem(db::Connection& conn, int64_t invoiceId, const InvoiceItemInput& in, int64_t* id);
OpResult deleteInvoiceItem(db::Connection& conn, int64_t invoiceId, int64_t itemId);

bool isInvoiceStatus(std::string_view status);

struct InvoiceStatusChange {
    std::string invoiceNumber;
    std::string oldStatus;
    int64_t transactionId = 0;  // the remainder's income transaction, 0 when none was booked
    double remainder = 0;
};

// Setting "paid" with money still owed books the remainder as a payment on `defaultBankAccountId` (which
// must be an active account).
OpResult setInvoiceStatus(db::Connection& conn, int64_t id, std::string_view status, int64_t defaultBankAccountId,
                          int64_t agentId, InvoiceStatusChange* out);

struct PaymentInput {
    int64_t bankAccountId = 0;
    double amount = 0;
    std::string paymentDate;  // empty: now
    std::string notes;
    int64_t agentId = 0;  // the caller, recorded on the income transaction
};

struct PaymentResult {
    int64_t paymentId = 0;
    int64_t transactionId = 0;
    std::string invoiceNumber;
    std::string invoiceStatus;
};

OpResult addInvoicePayment(db::Connection& conn, int64_t invoiceId, const PaymentInput& in, PaymentResult* out);

struct RemovedPayment {
    int64_t invoiceId = 0;
    int64_t transactionId = 0;
    double amount = 0;
    std::string invoiceStatus;
};

OpResult deleteInvoicePayment(db::Connection& conn, int64_t paymentId, RemovedPayment* out);

// ---- Commissions --------------------------------------------------------------------------------------

// Trimmed, lower-cased; "rental" or "اجاره" → "rental", anything else "sale".
std::string normalizeDealType(std::string_view dealType);
// commission × the agent's agency_share_percent ÷ 100, or 0 when that percentage is not positive.
double agencyCommission(db::Connection& conn, int64_t agentId, double commissionAmount);

struct CommissionInput {
    int64_t agentId = 0;
    int64_t transactionId = 0;
    int64_t invoiceId = 0;
    std::string dealType;
    double dealAmount = 0;
    double commissionAmount = 0;
    double percentage = 0;
    std::string notes;
    std::string status = "pending";
};

OpResult createCommission(db::Connection& conn, const CommissionInput& in, int64_t* id);
// Writes deal type, amounts, percentage and notes and recomputes the office's share; a paid commission is
// not edited.
OpResult updateCommission(db::Connection& conn, int64_t id, const CommissionInput& in);
// A paid commission is not deleted while its payout stands.
OpResult deleteCommission(db::Connection& conn, int64_t id);
// Is the commission's payout transaction still on the books?
OpResult commissionPayoutStands(db::Connection& conn, int64_t id, bool* stands);

struct CommissionStatusInput {
    std::string status;
    int64_t bankAccountId = 0;
    std::string paymentDate;  // empty: today
    int64_t agentId = 0;      // the caller, recorded on the payout transaction
};

struct CommissionPayout {
    bool paid = false;
    std::string dealType;
    double commissionAmount = 0;
    double agentShare = 0;
    double officeShare = 0;
    int64_t transactionId = 0;
};

// "paid" books the agent's share (commission − office share) as an expense on the given active account,
// at most once: while that expense stands the commission cannot be paid again nor leave "paid".
OpResult setCommissionStatus(db::Connection& conn, int64_t id, const CommissionStatusInput& in,
                             CommissionPayout* out);

// ---- Deals --------------------------------------------------------------------------------------------

struct DealAgent {
    int64_t agentId = 0;
    double percentage = 0;
};

struct DealInput {
    double propertyLat = 0;
    double propertyLng = 0;
    std::string dealType;
    int64_t agentId = 0;
    double dealAmount = 0;
    double commissionPercentage = 0;
    double commissionAmount = 0;
    std::string description;
    std::string notes;
    bool confirm = false;
    int64_t customerId = 0;
    std::string dueDate;
    std::vector<InvoiceItemInput> items;
    std::vector<DealAgent> agents;
    int64_t callerAgentId = 0;  // the agent when neither `agents` nor `agentId` names one
};

struct DealResult {
    int64_t invoiceId = 0;
    std::string invoiceNumber;
    std::vector<int64_t> commissionIds;
};

OpResult closeDeal(db::Connection& conn, const DealInput& in, int64_t sequenceFloor, DealResult* out);

struct DealConfirmInput {
    std::string notes;
    double commissionAmount = 0;
    double dealAmount = 0;
};

OpResult confirmDeal(db::Connection& conn, int64_t invoiceId, const DealConfirmInput& in);

// ---- Salaries -----------------------------------------------------------------------------------------

struct SalaryConfigInput {
    int64_t agentId = 0;
    double baseSalary = 0;
    double commissionRate = 0;
    bool isActive = true;
};

OpResult upsertSalaryConfig(db::Connection& conn, const SalaryConfigInput& in, int64_t* id);

struct SalaryInput {
    int64_t agentId = 0;
    int year = 0;   // Persian calendar
    int month = 0;  // Persian calendar, 1..12
    double bonus = 0;
    double deductions = 0;
    std::string notes;
};

struct SalaryFigures {
    double baseSalary = 0;
    double commissionTotal = 0;
    double advances = 0;
    double netPayable = 0;
};

// Commission total: the agent's approved commissions created in that Persian month; advances: the agent's
// deducted advances repaid in that month.
OpResult createSalary(db::Connection& conn, const SalaryInput& in, int64_t* id, SalaryFigures* figures = nullptr);
// A paid month is not edited.
OpResult updateSalary(db::Connection& conn, int64_t id, double deductions, double bonus, const std::string& notes);

struct SalaryPayment {
    int64_t transactionId = 0;
    int year = 0;
    int month = 0;
    double amount = 0;
};

// Books net_payable as an expense on the default account, once; a month whose net payable is not positive
// has nothing to pay and stays pending.
OpResult paySalary(db::Connection& conn, int64_t id, int64_t defaultBankAccountId, int64_t agentId,
                   SalaryPayment* out);
// Is the salary month's payment transaction still on the books?
OpResult salaryPaymentStands(db::Connection& conn, int64_t id, bool* stands);

bool isAdvanceStatus(std::string_view status);

struct AdvanceInput {
    int64_t agentId = 0;
    double amount = 0;
    int repayMonth = 0;
    int repayYear = 0;
    std::string notes;
};

OpResult createAdvance(db::Connection& conn, const AdvanceInput& in, int64_t* id);
OpResult updateAdvance(db::Connection& conn, int64_t id, const AdvanceInput& in);
OpResult setAdvanceStatus(db::Connection& conn, int64_t id, std::string_view status);

}  // namespace dravo::accounting
