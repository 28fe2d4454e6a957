#pragma once
// HTTP handlers of the accounting area; the route table names each with its permission.
#include "core/request.h"

namespace dravo::accounting {

using Handler = void(httpd::Request&, httpd::Response&);

// Transaction categories and transactions.
Handler listCategories, createCategory, updateCategory, deleteCategory;
Handler listTransactions, getTransaction, createTransactionRoute, updateTransactionRoute, deleteTransactionRoute;

// Bank accounts.
Handler listBankAccounts, getBankAccount, createBankAccountRoute, updateBankAccountRoute, deleteBankAccountRoute,
    bankAccountTransactions;

// Invoices, their items and payments.
Handler listInvoices, getInvoice, createInvoiceRoute, updateInvoiceRoute, deleteInvoiceRoute, setInvoiceStatusRoute;
Handler listInvoiceItems, addInvoiceItemRoute, deleteInvoiceItemRoute;
Handler listInvoicePayments, addInvoicePaymentRoute, deleteInvoicePaymentRoute;

// Commissions.
Handler listCommissions, getCommission, createCommissionRoute, updateCommissionRoute, deleteCommissionRoute,
    setCommissionStatusRoute;

// Salary configs, salaries and advances.
Handler listSalaryConfigs, getSalaryConfigOfAgent, createSalaryConfig, updateSalaryConfig, deleteSalaryConfig;
Handler listSalaries, getSalary, createSalaryRoute, updateSalaryRoute, paySalaryRoute;
Handler listAdvances, createAdvanceRoute, updateAdvanceRoute, setAdvanceStatusRoute, deleteAdvanceRoute;

// Reports.
Handler profitAndLossReport, commissionReport, dashboardReport;

// Deals.
Handler closeDealRoute, confirmDealRoute, pendingDeals;

}  // namespace dravo::accounting
