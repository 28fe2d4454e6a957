/*
 * Maps each accounting entity to its database columns: a table entry pairs a field name and an SQL
 * expression with the struct member that holds the value. Entities whose rows need names from
 * other tables also have a from-text, and selectFrom() joins the two into a complete SELECT. The
 * two halves depend on each other, because the expressions use the aliases the from-text declares,
 * so an alias or join changed in one must change in the other. The tables and texts are
 * function-local statics, built on first use and shared by reference afterwards.
 */
#include "accounting/records.h"

namespace dravo::accounting {

using db::Send;

namespace {

// "first last" of a joined person, '' without one (the record leaves it out).
#define PERSON(alias) \
    "CASE WHEN " alias ".id IS NULL THEN '' ELSE COALESCE(" alias ".first_name,'') || ' ' || COALESCE(" alias \
    ".last_name,'') END"

}  // namespace

// The column expressions carry no alias, so this table is read straight from
// transaction_categories. Joining another table that also has id or name would make those columns
// ambiguous.
const db::Record<Category>& categoryTable() {
    // Initialisation of a local static is thread-safe in C++, so the first requests may race here
    // and still build one table. The returned reference stays valid until the program shuts down.
    static const db::Record<Category> table = {
        {"id", "id", &Category::id}, {"name", "name", &Category::name}, {"type", "type", &Category::type},
        {"icon", "icon", &Category::icon}, {"created_at", "created_at", &Category::createdAt},
    };
    return table;
}

const db::Record<Transaction>& transactionTable() {
    // The entries from category_name on read the aliases tc, cu, ag and ba, which exist only in
    // transactionFrom(). PERSON joins the two names with a space, so someone with only a last name
    // gets a leading blank; that is why these entries ask for trimming.
    static const db::Record<Transaction> table = {
        {"id", "t.id", &Transaction::id}, {"type", "t.type", &Transaction::type},
        {"category_id", "t.category_id", &Transaction::categoryId},
        {"amount", "t.amount", &Transaction::amount, Send::Whole},
        {"description", "t.description", &Transaction::description},
        {"transaction_date", "t.transaction_date", &Transaction::transactionDate},
        {"property_lat", "t.property_lat", &Transaction::propertyLat},
        {"property_lng", "t.property_lng", &Transaction::propertyLng},
        {"customer_id", "t.customer_id", &Transaction::customerId},
        {"contract_id", "t.contract_id", &Transaction::contractId}, {"agent_id", "t.agent_id", &Transaction::agentId},
        {"bank_account_id", "t.bank_account_id", &Transaction::bankAccountId},
        {"status", "t.status", &Transaction::status}, {"notes", "t.notes", &Transaction::notes},
        {"created_at", "t.created_at", &Transaction::createdAt},
        {"updated_at", "t.updated_at", &Transaction::updatedAt},
        {"category_name", "tc.name", &Transaction::categoryName, Send::TrimIfSet},
        {"customer_name", PERSON("cu"), &Transaction::customerName, Send::TrimIfSet},
        {"agent_name", PERSON("ag"), &Transaction::agentName, Send::TrimIfSet},
        {"bank_account_name", "ba.name", &Transaction::bankAccountName, Send::TrimIfSet},
    };
    return table;
}

// Callers append their own WHERE and ORDER BY, so the text ends after the last join and adds no
// filter: drafts are included unless the caller excludes them.
const std::string& transactionFrom() {
    // LEFT JOIN keeps a transaction whose customer, contract agent, category or account id is 0 or
    // no longer matches a row. An inner join would silently drop it from lists, and the listed
    // rows would no longer add up to the balances.
    static const std::string from =
        "transactions t LEFT JOIN transaction_categories tc ON tc.id = t.category_id LEFT JOIN customers cu ON "
        "cu.id = t.customer_id LEFT JOIN agents ag ON ag.id = t.agent_id LEFT JOIN bank_accounts ba ON "
        "ba.id = t.bank_account_id";
    return from;
}

const db::Record<BankAccount>& bankAccountTable() {
    // Both balances are read as stored. current_balance is maintained by the booking operations
    // and not summed here, so code that writes transactions directly would leave this record out
    // of step.
    static const db::Record<BankAccount> table = {
        {"id", "id", &BankAccount::id}, {"name", "name", &BankAccount::name},
        {"account_number", "account_number", &BankAccount::accountNumber},
        {"bank_name", "bank_name", &BankAccount::bankName},
        {"initial_balance", "initial_balance", &BankAccount::initialBalance, Send::Whole},
        {"current_balance", "current_balance", &BankAccount::currentBalance, Send::Whole},
        {"currency", "currency", &BankAccount::currency}, {"is_active", "is_active", &BankAccount::isActive},
        {"notes", "notes", &BankAccount::notes}, {"created_at", "created_at", &BankAccount::createdAt},
        {"updated_at", "updated_at", &BankAccount::updatedAt},
    };
    return table;
}

const db::Record<Invoice>& invoiceTable() {
    // has_commission is an EXISTS subquery rather than a join, so an invoice with three
    // commissions still yields one row instead of three. It is correlated on i.id and therefore
    // needs the alias i. paid_amount is the stored column, not a sum taken over the payments.
    static const db::Record<Invoice> table = {
        {"id", "i.id", &Invoice::id}, {"invoice_number", "i.invoice_number", &Invoice::invoiceNumber},
        {"customer_id", "i.customer_id", &Invoice::customerId}, {"issue_date", "i.issue_date", &Invoice::issueDate},
        {"due_date", "i.due_date", &Invoice::dueDate},
        {"total_amount", "i.total_amount", &Invoice::totalAmount, Send::Whole},
        {"paid_amount", "i.paid_amount", &Invoice::paidAmount, Send::Whole}, {"status", "i.status", &Invoice::status},
        {"property_lat", "i.property_lat", &Invoice::propertyLat},
        {"property_lng", "i.property_lng", &Invoice::propertyLng}, {"notes", "i.notes", &Invoice::notes},
        {"created_at", "i.created_at", &Invoice::createdAt}, {"updated_at", "i.updated_at", &Invoice::updatedAt},
        {"customer_name", PERSON("cu"), &Invoice::customerName, Send::TrimIfSet},
        {"has_commission", "EXISTS (SELECT 1 FROM commissions cm WHERE cm.invoice_id = i.id)", &Invoice::hasCommission,
         Send::IfSet},
    };
    return table;
}

const std::string& invoiceFrom() {
    // An invoice without a matching customer stays in the result; its customer_name then comes out
    // as an empty string through the PERSON expression.
    static const std::string from = "invoices i LEFT JOIN customers cu ON cu.id = i.customer_id";
    return from;
}

const db::Record<InvoiceItem>& invoiceItemTable() {
    // total is read from its own column and not multiplied out from quantity and unit_price here,
    // so whoever changes either factor has to write total as well.
    static const db::Record<InvoiceItem> table = {
        {"id", "id", &InvoiceItem::id}, {"invoice_id", "invoice_id", &InvoiceItem::invoiceId},
        {"description", "description", &InvoiceItem::description},
        {"quantity", "quantity", &InvoiceItem::quantity, Send::Whole},
        {"unit_price", "unit_price", &InvoiceItem::unitPrice, Send::Whole},
        {"total", "total", &InvoiceItem::total, Send::Whole},
    };
    return table;
}

const db::Record<Payment>& paymentTable() {
    // bank_account_name is the one joined value and needs the alias ba from paymentFrom(). It is
    // NULL when the account row is gone, while bank_account_id still shows the stored id.
    static const db::Record<Payment> table = {
        {"id", "p.id", &Payment::id}, {"invoice_id", "p.invoice_id", &Payment::invoiceId},
        {"transaction_id", "p.transaction_id", &Payment::transactionId},
        {"bank_account_id", "p.bank_account_id", &Payment::bankAccountId},
        {"amount", "p.amount", &Payment::amount, Send::Whole},
        {"payment_date", "p.payment_date", &Payment::paymentDate}, {"notes", "p.notes", &Payment::notes},
        {"created_at", "p.created_at", &Payment::createdAt},
        {"bank_account_name", "ba.name", &Payment::bankAccountName, Send::TrimIfSet},
    };
    return table;
}

const std::string& paymentFrom() {
    // The invoices table is deliberately not part of this text: payments remain after their
    // invoice is deleted, and an inner join to it would hide money the account still holds.
    static const std::string from = "invoice_payments p LEFT JOIN bank_accounts ba ON ba.id = p.bank_account_id";
    return from;
}

const db::Record<Commission>& commissionTable() {
    // commission_amount is the whole commission and agency_commission_amount the office's part of
    // it, so the agent's share is their difference: 1000 with an office part of 300 leaves 700.
    // paid_date goes into a NullableText, which keeps an unpaid commission's NULL apart from an
    // empty text.
    static const db::Record<Commission> table = {
        {"id", "c.id", &Commission::id}, {"agent_id", "c.agent_id", &Commission::agentId},
        {"transaction_id", "c.transaction_id", &Commission::transactionId},
        {"invoice_id", "c.invoice_id", &Commission::invoiceId}, {"deal_type", "c.deal_type", &Commission::dealType},
        {"deal_amount", "c.deal_amount", &Commission::dealAmount, Send::Whole},
        {"commission_amount", "c.commission_amount", &Commission::commissionAmount, Send::Whole},
        {"percentage", "c.percentage", &Commission::percentage, Send::Whole},
        {"status", "c.status", &Commission::status}, {"paid_date", "c.paid_date", &Commission::paidDate},
        {"notes", "c.notes", &Commission::notes}, {"created_at", "c.created_at", &Commission::createdAt},
        {"updated_at", "c.updated_at", &Commission::updatedAt},
        {"agent_name", PERSON("ag"), &Commission::agentName, Send::TrimIfSet},
        {"invoice_number", "inv.invoice_number", &Commission::invoiceNumber, Send::TrimIfSet},
        {"agency_commission_amount", "c.agency_commission_amount", &Commission::agencyCommissionAmount, Send::Whole},
    };
    return table;
}

const std::string& commissionFrom() {
    // Both joins are optional because a commission may stand without an invoice, its invoice_id
    // being 0. The invoice alias is inv, not the i used by invoiceFrom(), so conditions cannot be
    // copied between the two unchanged.
    static const std::string from =
        "commissions c LEFT JOIN agents ag ON ag.id = c.agent_id LEFT JOIN invoices inv ON inv.id = c.invoice_id";
    return from;
}

const db::Record<SalaryConfig>& salaryConfigTable() {
    // Here the alias a means the agents table, as it does for salaries; in the advance table the
    // same letter means salary_advances.
    static const db::Record<SalaryConfig> table = {
        {"id", "sc.id", &SalaryConfig::id}, {"agent_id", "sc.agent_id", &SalaryConfig::agentId},
        {"base_salary", "sc.base_salary", &SalaryConfig::baseSalary, Send::Whole},
        {"commission_rate", "sc.commission_rate", &SalaryConfig::commissionRate, Send::Whole},
        // A missing flag counts as active.
        {"is_active", "COALESCE(sc.is_active, 1)", &SalaryConfig::isActive},
        {"created_at", "sc.created_at", &SalaryConfig::createdAt},
        {"updated_at", "sc.updated_at", &SalaryConfig::updatedAt},
        {"agent_name", PERSON("a"), &SalaryConfig::agentName, Send::TrimIfSet},
    };
    return table;
}

const std::string& salaryConfigFrom() {
    static const std::string from = "agent_salary_config sc LEFT JOIN agents a ON a.id = sc.agent_id";
    return from;
}

const db::Record<Salary>& salaryTable() {
    // The amounts are the figures stored for that month, net_payable included. Nothing is
    // recalculated on reading, so a later change to the agent's base salary does not alter a month
    // already recorded.
    static const db::Record<Salary> table = {
        {"id", "s.id", &Salary::id}, {"agent_id", "s.agent_id", &Salary::agentId}, {"year", "s.year", &Salary::year},
        {"month", "s.month", &Salary::month}, {"base_salary", "s.base_salary", &Salary::baseSalary, Send::Whole},
        {"commission_total", "s.commission_total", &Salary::commissionTotal, Send::Whole},
        {"advances", "s.advances", &Salary::advances, Send::Whole},
        {"deductions", "s.deductions", &Salary::deductions, Send::Whole},
        {"bonus", "s.bonus", &Salary::bonus, Send::Whole},
        {"net_payable", "s.net_payable", &Salary::netPayable, Send::Whole}, {"status", "s.status", &Salary::status},
        {"paid_date", "s.paid_date", &Salary::paidDate}, {"notes", "s.notes", &Salary::notes},
        {"created_at", "s.created_at", &Salary::createdAt}, {"updated_at", "s.updated_at", &Salary::updatedAt},
        {"agent_name", PERSON("a"), &Salary::agentName, Send::TrimIfSet},
    };
    return table;
}

const std::string& salaryFrom() {
    // A salary row whose agent no longer exists is still returned, with an empty agent_name, so
    // past months do not vanish from the list.
    static const std::string from = "salaries s LEFT JOIN agents a ON a.id = s.agent_id";
    return from;
}

const db::Record<Advance>& advanceTable() {
    // Agents are joined as ag because a is already taken by salary_advances. Writing PERSON("a")
    // here, as the salary tables do, would look for name columns in the advances table.
    static const db::Record<Advance> table = {
        {"id", "a.id", &Advance::id}, {"agent_id", "a.agent_id", &Advance::agentId},
        {"amount", "a.amount", &Advance::amount, Send::Whole},
        {"request_date", "a.request_date", &Advance::requestDate},
        {"repay_month", "a.repay_month", &Advance::repayMonth}, {"repay_year", "a.repay_year", &Advance::repayYear},
        {"status", "a.status", &Advance::status}, {"notes", "a.notes", &Advance::notes},
        {"created_at", "a.created_at", &Advance::createdAt}, {"updated_at", "a.updated_at", &Advance::updatedAt},
        {"agent_name", PERSON("ag"), &Advance::agentName, Send::TrimIfSet},
    };
    return table;
}

const std::string& advanceFrom() {
    // The join runs from a.agent_id to ag.id, so a condition on the advance itself, such as its
    // status or repay month, must be written with the prefix a.
    static const std::string from = "salary_advances a LEFT JOIN agents ag ON ag.id = a.agent_id";
    return from;
}

#undef PERSON

}  // namespace dravo::accounting
