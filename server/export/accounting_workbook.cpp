#include "export/accounting_workbook.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "export/export_dates.h"
#include "jalali/jalali.h"
#include "text/text.h"

namespace dravo::accexport {

namespace {

// A read-only query over the raw handle: the sheets read hundreds of thousands of texts, and handing out the
// library's own buffers instead of copies keeps the export close to the writer's own speed.
class Query {
public:
    Query(db::Connection& conn, const std::string& sql, const std::vector<std::string>& args = {}) : conn_(conn) {
        int rc = sqlite3_prepare_v2(conn.raw(), sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
        if (rc != SQLITE_OK) {
            error_ = sqlite3_errmsg(conn.raw());
            return;
        }
        for (size_t i = 0; i < args.size(); ++i)
            if (sqlite3_bind_text(stmt_, static_cast<int>(i + 1), args[i].data(), static_cast<int>(args[i].size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK) {
                error_ = sqlite3_errmsg(conn.raw());
                return;
            }
    }
    ~Query() {
        if (stmt_) sqlite3_finalize(stmt_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool next() {
        if (!stmt_ || !error_.empty()) return false;
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) error_ = sqlite3_errmsg(conn_.raw());
        return false;
    }
    void rebind(int64_t value) {
        if (!stmt_ || !error_.empty()) return;
        sqlite3_reset(stmt_);
        sqlite3_bind_int64(stmt_, 1, value);
    }
    const std::string& error() const { return error_; }

    const char* text(int col) const {
        const unsigned char* t = sqlite3_column_text(stmt_, col);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    std::string_view view(int col) const {
        const char* t = text(col);
        return {t, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
    }
    double num(int col) const { return sqlite3_column_double(stmt_, col); }
    int64_t i64(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

private:
    db::Connection& conn_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string error_;
};

// Conditions joined by " AND " after " WHERE ", every value bound.
struct Where {
    std::vector<std::string> conditions;
    std::vector<std::string> args;
    void add(std::string condition, std::string arg) {
        conditions.push_back(std::move(condition));
        args.push_back(std::move(arg));
    }
    void addFixed(std::string condition) { conditions.push_back(std::move(condition)); }
    void range(const std::string& column, const std::string& start, const std::string& exclusiveEnd) {
        if (!start.empty()) add(column + " >= ?", start);
        if (!exclusiveEnd.empty()) add(column + " < ?", exclusiveEnd);
    }
    std::string sql() const {
        std::string out;
        for (size_t i = 0; i < conditions.size(); ++i) out += (i == 0 ? " WHERE " : " AND ") + conditions[i];
        return out;
    }
};

struct Range {
    std::string start, end;  // end exclusive; empty = open
};

std::string agentName(const char* alias) {
    std::string a(alias);
    return "TRIM(COALESCE(" + a + ".first_name, '') || ' ' || COALESCE(" + a + ".last_name, ''))";
}

std::string propertyAddress(const char* latColumn, const char* lngColumn) {
    return std::string("COALESCE((SELECT m.address FROM melk m WHERE m.lat = ") + latColumn + " AND m.lng = " +
           lngColumn + " LIMIT 1), '')";
}

// The date part of a stored date or time stamp, for the Gregorian columns.
std::string gregorian(std::string_view text) {
    std::string_view t = trimView(text);
    CivilDate d;
    if (parseIsoDate(t, d)) return std::string(t.substr(0, 10));
    return std::string(t);
}

const char* typeLabel(std::string_view type) { return type == "expense" ? "هزینه" : "درآمد"; }

const char* orAsStored(const char* label, const char* stored) { return label ? label : stored; }

const char* transactionStatusLabel(std::string_view s) {
    if (s == "draft") return "پیش‌نویس";
    if (s == "cancelled") return "لغوشده";
    if (s == "confirmed") return "تأییدشده";
    return nullptr;
}

const char* invoiceStatusLabel(std::string_view s) {
    if (s == "paid") return "پرداخت شده";
    if (s == "draft") return "پیش‌نویس";
    if (s == "issued") return "صادر شده";
    if (s == "overdue") return "سررسید گذشته";
    if (s == "cancelled") return "لغو شده";
    return nullptr;
}

const char* commissionStatusLabel(std::string_view s) {
    if (s == "paid") return "پرداخت شده";
    if (s == "pending") return "در انتظار";
    if (s == "approved") return "تأیید شده";
    return nullptr;
}

// The same words as the advances screen.
const char* advanceStatusLabel(std::string_view s) {
    if (s == "deducted") return "کسرده شده";
    return commissionStatusLabel(s);
}

// Deal types are normalised the same way everywhere: "rental" or "اجاره" is a rental, anything else a sale.
const char* dealTypeLabel(std::string_view stored) {
    std::string t = toLowerAscii(trimView(stored));
    return t == "rental" || t == "اجاره" ? "اجاره" : "فروش";
}

const char* activeLabel(int64_t v) { return v != 0 ? "فعال" : "غیرفعال"; }

constexpr int64_t kExportCacheKiB = 64 * 1024;

constexpr Align C = Align::Center;
constexpr Align R = Align::Right;
constexpr const char* T = "";
constexpr const char* M = kMoneyFormat;
constexpr const char* W = kWholeFormat;
constexpr const char* D = kDecimalFormat;

struct PnlRow {
    std::string name, type;
    double total = 0;
    int64_t count = 0;
};

struct Pnl {
    double income = 0, expense = 0;
    std::vector<PnlRow> rows;
};

class Builder {
public:
    Builder(db::Connection& conn, const ExportRequest& req, const WorkbookContext& ctx, SheetOutput& out)
        : conn_(conn), req_(req), ctx_(ctx), out_(out) {
        global_.start = rangeStart(req.start);
        global_.end = endExclusiveDate(req.end);
        transactions_ = sheetRange(req.transactions.start, req.transactions.end);
        reports_ = sheetRange(req.reports.start, req.reports.end);
    }

    db::Status run() {
        for (Section s : req_.sections) {
            switch (s) {
                case Section::Summary: summary(); break;
                case Section::Transactions: transactions(); break;
                case Section::Invoices: invoices(); break;
                case Section::InvoiceItems: invoiceItems(); break;
                case Section::InvoicePayments: invoicePayments(); break;
                case Section::Commissions: commissions(); break;
                case Section::SalaryConfigs: salaryConfigs(); break;
                case Section::Salaries: salaries(); break;
                case Section::SalaryAdvances: salaryAdvances(); break;
                case Section::Pnl: pnlSheet(); break;
                case Section::CommissionReport: commissionReport(); break;
                case Section::Categories: categories(); break;
                case Section::BankAccounts: bankAccounts(); break;
                case Section::PendingDeals: pendingDeals(); break;
            }
            if (!error_.empty()) return db::Status::failure(std::string(sectionInfo(s).key) + ": " + error_);
            if (!out_.error().empty())
                return db::Status::failure(std::string(sectionInfo(s).key) + ": " + out_.error());
        }
        return db::Status::success();
    }

private:
    // A sheet's own dates narrow the global range, and only when the tabs' filters are applied.
    Range sheetRange(const std::string& start, const std::string& end) const {
        Range r = global_;
        if (!req_.applyFilters) return r;
        std::string s = rangeStart(start);
        std::string e = endExclusiveDate(end);
        if (!s.empty() && (r.start.empty() || s > r.start)) r.start = s;
        if (!e.empty() && (r.end.empty() || e < r.end)) r.end = e;
        return r;
    }

    std::string title(Section s) const { return ctx_.titlePrefix + " — " + std::string(sectionInfo(s).sheetName); }

    std::string subtitle(const std::string& scope) const {
        return "مبالغ به ریال | تاریخ تهیه: " + jalaliDate(ctx_.today) + " | " + scope;
    }

    bool failed(const Query& q) {
        if (!q.error().empty() && error_.empty()) error_ = q.error();
        return !error_.empty();
    }

    int64_t count(const std::string& sql, const std::vector<std::string>& args) {
        Query q(conn_, sql, args);
        int64_t n = q.next() ? q.i64(0) : 0;
        failed(q);
        return n;
    }

    double scalar(const std::string& sql, const std::vector<std::string>& args = {}) {
        Query q(conn_, sql, args);
        double v = q.next() ? q.num(0) : 0;
        failed(q);
        return v;
    }

    TableSpec spec(Section s, std::vector<Column> columns, std::string subtitleText, int64_t records) const {
        TableSpec t;
        t.name = std::string(sectionInfo(s).sheetName);
        t.title = title(s);
        t.subtitle = std::move(subtitleText);
        t.columns = std::move(columns);
        t.records = records;
        return t;
    }

    // Streams the rows of `sql`, handing each to `row`; returns how many were written.
    int64_t stream(const std::string& sql, const std::vector<std::string>& args,
                   const std::function<void(const Query&, int64_t)>& row) {
        Query q(conn_, sql, args);
        int64_t n = 0;
        while (q.next()) {
            row(q, ++n);
            out_.endRow();
        }
        failed(q);
        return n;
    }

    void dateCells(int col, std::string_view stored) {
        out_.text(col, jalaliDate(stored));
        out_.text(col + 1, gregorian(stored));
    }

    // --- summary ---

    // The summary and the profit-and-loss sheet share one reading of the reports range.
    const Pnl& reportsPnl() {
        if (!reportsPnl_) reportsPnl_ = loadPnl(reports_);
        return *reportsPnl_;
    }

    Pnl loadPnl(const Range& r) {
        std::vector<std::string> args = {r.start.empty() ? "0000-01-01" : r.start,
                                         r.end.empty() ? "9999-12-31 23:59:59" : r.end};
        Pnl p;
        Query q(conn_,
                "SELECT COALESCE(c.name, 'بدون دسته'), t.type, COALESCE(SUM(t.amount), 0), COUNT(*) "
                "FROM transactions t LEFT JOIN transaction_categories c ON c.id = t.category_id "
                "WHERE t.status = 'confirmed' AND t.transaction_date >= ? AND t.transaction_date < ? "
                "GROUP BY t.category_id, t.type ORDER BY t.type, 3 DESC",
                args);
        while (q.next()) {
            PnlRow row{q.text(0), q.text(1), q.num(2), q.i64(3)};
            if (row.type == "income") p.income += row.total;
            else if (row.type == "expense") p.expense += row.total;
            p.rows.push_back(std::move(row));
        }
        failed(q);
        return p;
    }

    void summary() {
        std::string label = rangeLabel(global_.start, global_.end);
        out_.beginSummary(std::string(sectionInfo(Section::Summary).sheetName), title(Section::Summary), subtitle(label));
        out_.heading("بازه گزارش");
        out_.pair("بازه", label);
        out_.pair("تاریخ تهیه", jalaliDate(ctx_.today));
        out_.pair("اعمال فیلترهای تب‌ها", req_.applyFilters ? "بله" : "خیر");

        double income = scalar("SELECT COALESCE(SUM(amount), 0) FROM transactions WHERE type = 'income' AND status = 'confirmed'");
        double expense = scalar("SELECT COALESCE(SUM(amount), 0) FROM transactions WHERE type = 'expense' AND status = 'confirmed'");
        double pendingCommissions =
            scalar("SELECT COALESCE(SUM(commission_amount), 0) FROM commissions WHERE status IN ('pending', 'approved')");
        double unpaidSalaries = scalar("SELECT COALESCE(SUM(net_payable), 0) FROM salaries WHERE status = 'pending'");
        double balance = scalar("SELECT COALESCE(SUM(current_balance), 0) FROM bank_accounts WHERE is_active = 1");
        int64_t accounts = count("SELECT COUNT(*) FROM bank_accounts WHERE is_active = 1", {});
        out_.heading("خلاصه کل (تمام دوره‌ها)");
        out_.pair("درآمد کل", income, M);
        out_.pair("هزینه کل", expense, M);
        out_.pair("سود خالص", income - expense, M);
        out_.pair("کمیسیون در انتظار", pendingCommissions, M);
        out_.pair("حقوق پرداخت‌نشده", unpaidSalaries, M);
        out_.pair("موجودی کل حساب‌های فعال", balance, M);
        out_.pair("تعداد حساب‌های فعال", static_cast<double>(accounts), W);

        const Pnl& p = reportsPnl();
        out_.heading("خلاصه بازه انتخابی");
        out_.pair("درآمد بازه", p.income, M);
        out_.pair("هزینه بازه", p.expense, M);
        out_.pair("سود خالص بازه", p.income - p.expense, M);

        out_.heading("برگه‌های این خروجی");
        int n = 0;
        for (Section s : req_.sections) out_.pair(std::to_string(++n), std::string(sectionInfo(s).sheetName));
    }

    // --- record sheets ---

    void transactions() {
        Where w;
        w.range("t.transaction_date", transactions_.start, transactions_.end);
        if (req_.applyFilters) {
            const auto& f = req_.transactions;
            if (!f.type.empty()) w.add("t.type = ?", f.type);
            if (!f.categoryId.empty()) w.add("t.category_id = ?", f.categoryId);
            if (!f.showDrafts) w.addFixed("COALESCE(t.status, '') != 'draft'");
        }
        int64_t n = count("SELECT COUNT(*) FROM transactions t" + w.sql(), w.args);
        if (!error_.empty()) return;
        out_.beginTable(spec(Section::Transactions,
                             {{"ردیف", 8, W, C},
                              {"تاریخ (شمسی)", 16, T, C},
                              {"تاریخ (میلادی)", 14, T, C},
                              {"نوع", 9, T, C},
                              {"دسته", 18, T, R},
                              {"مبلغ", 18, M, R},
                              {"حساب بانکی", 18, T, R},
                              {"وضعیت", 12, T, C},
                              {"شرح", 30, T, R},
                              {"ملاحظات", 24, T, R},
                              {"مشتری", 20, T, R},
                              {"نماینده", 20, T, R},
                              {"قرارداد", 9, W, C},
                              {"ملک", 30, T, R},
                              {"تاریخ ایجاد (شمسی)", 16, T, C}},
                             subtitle(rangeLabel(transactions_.start, transactions_.end)), n));
        double income = 0, expense = 0;
        int64_t written = stream(
            "SELECT t.transaction_date, t.type, COALESCE(c.name, ''), t.amount, COALESCE(b.name, ''), t.status, "
            "t.description, t.notes, " + agentName("cu") + ", " + agentName("a") + ", t.contract_id, " +
                propertyAddress("t.property_lat", "t.property_lng") + ", t.created_at "
                "FROM transactions t "
                "LEFT JOIN transaction_categories c ON c.id = t.category_id "
                "LEFT JOIN bank_accounts b ON b.id = t.bank_account_id "
                "LEFT JOIN customers cu ON cu.id = t.customer_id "
                "LEFT JOIN agents a ON a.id = t.agent_id" +
                w.sql() + " ORDER BY t.transaction_date DESC, t.id DESC",
            w.args, [&](const Query& q, int64_t i) {
                std::string_view type = q.view(1);
                double amount = q.num(3);
                (type == "expense" ? expense : income) += amount;
                out_.number(0, static_cast<double>(i));
                dateCells(1, q.view(0));
                out_.text(3, typeLabel(type));
                out_.text(4, q.text(2));
                out_.number(5, amount);
                out_.text(6, q.text(4));
                out_.text(7, orAsStored(transactionStatusLabel(q.view(5)), q.text(5)));
                out_.text(8, q.text(6));
                out_.text(9, q.text(7));
                out_.text(10, q.text(8));
                out_.text(11, q.text(9));
                out_.number(12, static_cast<double>(q.i64(10)));
                out_.text(13, q.text(11));
                out_.text(14, jalaliDateTime(q.view(12)));
            });
        if (written > 0) {
            out_.beginTotals();
            out_.text(0, "جمع");
            out_.number(5, income - expense);
            out_.text(8, "درآمد: " + wholeAmount(income) + " | هزینه: " + wholeAmount(expense));
            out_.endRow();
        }
        out_.endTable();
    }

    Where invoiceWhere() const {
        Where w;
        w.range("i.issue_date", global_.start, global_.end);
        if (req_.applyFilters && !req_.invoices.status.empty()) w.add("i.status = ?", req_.invoices.status);
        return w;
    }

    void invoices() {
        Where w = invoiceWhere();
        int64_t n = count("SELECT COUNT(*) FROM invoices i" + w.sql(), w.args);
        if (!error_.empty()) return;
        out_.beginTable(spec(Section::Invoices,
                             {{"شماره فاکتور", 14, T, C},
                              {"مشتری", 22, T, R},
                              {"تاریخ صدور (شمسی)", 15, T, C},
                              {"تاریخ صدور (میلادی)", 14, T, C},
                              {"سررسید (شمسی)", 15, T, C},
                              {"سررسید (میلادی)", 14, T, C},
                              {"مبلغ کل", 18, M, R},
                              {"پرداخت‌شده", 18, M, R},
                              {"مانده", 18, M, R},
                              {"وضعیت", 13, T, C},
                              {"ملک", 30, T, R},
                              {"ملاحظات", 24, T, R},
                              {"تاریخ ایجاد (شمسی)", 16, T, C}},
                             subtitle(rangeLabel(global_.start, global_.end)), n));
        double total = 0, paid = 0;
        int64_t written = stream(
            "SELECT i.invoice_number, " + agentName("cu") +
                ", i.issue_date, i.due_date, i.total_amount, i.paid_amount, i.status, " +
                propertyAddress("i.property_lat", "i.property_lng") +
                ", i.notes, i.created_at FROM invoices i LEFT JOIN customers cu ON cu.id = i.customer_id" + w.sql() +
                " ORDER BY i.issue_date DESC, i.id DESC",
            w.args, [&](const Query& q, int64_t) {
                double t = q.num(4), p = q.num(5);
                total += t;
                paid += p;
                out_.text(0, q.text(0));
                out_.text(1, q.text(1));
                dateCells(2, q.view(2));
                dateCells(4, q.view(3));
                out_.number(6, t);
                out_.number(7, p);
                out_.number(8, t - p);
                out_.text(9, orAsStored(invoiceStatusLabel(q.view(6)), q.text(6)));
                out_.text(10, q.text(7));
                out_.text(11, q.text(8));
                out_.text(12, jalaliDateTime(q.view(9)));
            });
        if (written > 0) {
            out_.beginTotals();
            out_.text(0, "جمع");
            out_.number(6, total);
            out_.number(7, paid);
            out_.number(8, total - paid);
            out_.endRow();
        }
        out_.endTable();
    }

    void invoiceItems() {
        Where w = invoiceWhere();
        const std::string from = " FROM invoice_items it JOIN invoices i ON i.id = it.invoice_id";
        int64_t n = count("SELECT COUNT(*)" + from + w.sql(), w.args);
        if (!error_.empty()) return;
        out_.beginTable(spec(Section::InvoiceItems,
                             {{"شماره فاکتور", 14, T, C},
                              {"شرح", 40, T, R},
                              {"تعداد", 10, D, C},
                              {"قیمت واحد", 18, M, R},
                              {"جمع", 18, M, R}},
                             subtitle(rangeLabel(global_.start, global_.end)), n));
        double sum = 0;
        int64_t written = stream("SELECT i.invoice_number, it.description, it.quantity, it.unit_price, it.total" + from +
                                     w.sql() + " ORDER BY i.issue_date DESC, i.id DESC, it.id",
                                 w.args, [&](const Query& q, int64_t) {
                                     sum += q.num(4);
                                     out_.text(0, q.text(0));
                                     out_.text(1, q.text(1));
                                     out_.number(2, q.num(2));
                                     out_.number(3, q.num(3));
                                     out_.number(4, q.num(4));
                                 });
        if (written > 0) {
            out_.beginTotals();
            out_.text(0, "جمع");
            out_.number(4, sum);
            out_.endRow();
        }
        out_.endTable();
    }

    void invoicePayments() {
        Where w = invoiceWhere();
        const std::string from = " FROM invoice_payments p JOIN invoices i ON i.id = p.invoice_id";
        int64_t n = count("SELECT COUNT(*)" + from + w.sql(), w.args);
        if (!error_.empty()) return;
        out_.beginTable(spec(Section::InvoicePayments,
                             {{"شماره فاکتور", 14, T, C},
                              {"تاریخ پرداخت (شمسی)", 16, T, C},
                              {"تاریخ پرداخت (میلادی)", 14, T, C},
                              {"مبلغ", 18, M, R},
                              {"حساب بانکی", 20, T, R},
                              {"ملاحظات", 26, T, R},
                              {"کد تراکنش", 10, W, C}},
                             subtitle(rangeLabel(global_.start, global_.end)), n));
        double sum = 0;
        int64_t written = stream(
            "SELECT i.invoice_number, p.payment_date, p.amount, COALESCE(b.name, ''), p.notes, p.transaction_id" +
                from + " LEFT JOIN bank_accounts b ON b.id = p.bank_account_id" + w.sql() +
                " ORDER BY p.payment_date DESC, p.id DESC",
            w.args, [&](const Query& q, int64_t) {
                sum += q.num(2);
                out_.text(0, q.text(0));
                dateCells(1, q.view(1));
                out_.number(3, q.num(2));
                out_.text(4, q.text(3));
                out_.text(5, q.text(4));
                out_.number(6, static_cast<double>(q.i64(5)));
            });
        if (written > 0) {
            out_.beginTotals();
            out_.text(0, "جمع");
            out_.number(3, sum);
            out_.endRow();
        }
        out_.endTable();
    }

    void commissions() {
        Where w;
        w.range("cm.created_at", global_.start, global_.end);
        if (req_.applyFilters) {
            if (!req_.commissions.agentId.empty()) w.add("cm.agent_id = ?", req_.commissions.agentId);
            if (!req_.commissions.status.empty()) w.add("cm.status = ?", req_.commissions.status);
        }
        int64_t n = count("SELECT COUNT(*) FROM commissions cm" + w.sql(), w.args);
        if (!error_.empty()) return;
        out_.beginTable(spec(Section::Commissions,
                             {{"ردیف", 8, W, C},
                              {"نماینده", 20, T, R},
                              {"شماره فاکتور", 14, T, C},
                              {"نوع معامله", 11, T, C},
                              {"مبلغ معامله", 18, M, R},
                              {"درصد", 8, D, C},
                              {"مبلغ کمیسیون", 18, M, R},
                              {"سهم شرکت", 18, M, R},
                              {"خالص نماینده", 18, M, R},
                              {"وضعیت", 12, T, C},
                              {"تاریخ پرداخت (شمسی)", 16, T, C},
                              {"تاریخ پرداخت (میلادی)", 14, T, C},
                              {"ملاحظات", 24, T, R},
                              {"تاریخ ایجاد (شمسی)", 16, T, C}},
                             subtitle(rangeLabel(global_.start, global_.end)), n));
        double commission = 0, agency = 0;
        int64_t written = stream(
            "SELECT " + agentName("a") +
                ", COALESCE(i.invoice_number, ''), cm.deal_type, cm.deal_amount, cm.percentage, cm.commission_amount, "
                "cm.agency_commission_amount, cm.status, cm.paid_date, cm.notes, cm.created_at "
                "FROM commissions cm LEFT JOIN agents a ON a.id = cm.agent_id "
                "LEFT JOIN invoices i ON i.id = cm.invoice_id" +
                w.sql() + " ORDER BY cm.created_at DESC, cm.id DESC",
            w.args, [&](const Query& q, int64_t i) {
                double c = q.num(5), s = q.num(6);
                commission += c;
                agency += s;
                out_.number(0, static_cast<double>(i));
                out_.text(1, q.text(0));
                out_.text(2, q.text(1));
                out_.text(3, dealTypeLabel(q.view(2)));
                out_.number(4, q.num(3));
                out_.number(5, q.num(4));
                out_.number(6, c);
                out_.number(7, s);
                out_.number(8, c - s);
                out_.text(9, orAsStored(commissionStatusLabel(q.view(7)), q.text(7)));
                dateCells(10, q.view(8));
                out_.text(12, q.text(9));
                out_.text(13, jalaliDateTime(q.view(10)));
            });
        if (written > 0) {
            out_.beginTotals();
            out_.text(0, "جمع");
            out_.number(6, commission);
            out_.number(7, agency);
            out_.number(8, commission - agency);
            out_.endRow();
        }
        out_.endTable();
    }

    void salaryConfigs() {
        int64_t n = count("SELECT COUNT(*) FROM agent_salary_config", {});
        if (!error_.empty()) return;
        out_.beginTable(spec(Section::SalaryConfigs,
                             {{"نماینده", 24, T, R},
                              {"حقوق پایه", 18, M, R},
                              {"درصد کمیسیون", 12, D, C},
                              {"فعال", 10, T, C},
                              {"تاریخ ایجاد (شمسی)", 16, T, C}},
                             subtitle("همه رکوردها"), n));
        double base = 0;
        int64_t written = stream("SELECT " + agentName("a") +
                                     ", sc.base_salary, sc.commission_rate, sc.is_active, sc.created_at "
                                     "FROM agent_salary_config sc LEFT JOIN agents a ON a.id = sc.agent_id ORDER BY sc.id",
                                 {}, [&](const Query& q, int64_t) {
                                     base += q.num(1);
                                     out_.text(0, q.text(0));
                                     out_.number(1, q.num(1));
                                     out_.number(2, q.num(2));
                                     out_.text(3, activeLabel(q.i64(3)));
                                     out_.text(4, jalaliDateTime(q.view(4)));
                                 });
        if (written > 0) {
            out_.beginTotals();
            out_.text(0, "جمع");
            out_.number(1, base);
            out_.endRow();
        }
        out_.endTable();
    }

    void salaries() {
        Where w;
        if (req_.applyFilters) {
            if (!req_.salaries.year.empty()) w.add("s.year = ?", req_.salaries.year);
            if (!req_.salaries.month.empty()) w.add("s.month = ?", req_.salaries.month);
            if (!req_.salaries.agentId.empty()) w.add("s.agent_id = ?", req_.salaries.agentId);
        }
        int64_t n = count("SELECT COUNT(*) FROM salaries s" + w.sql(), w.args);
        if (!error_.empty()) return;
        out_.beginTable(spec(Section::Salaries,
                             {{"نماینده", 20, T, R},
                              {"سال", 8, W, C},
                              {"ماه", 12, T, C},
                              {"حقوق پایه", 16, M, R},
                              {"جمع کمیسیون", 16, M, R},
                              {"مساعده", 14, M, R},
                              {"کسورات", 14, M, R},
                              {"پاداش", 14, M, R},
                              {"خالص پرداختی", 18, M, R},
                              {"وضعیت", 12, T, C},
                              {"تاریخ پرداخت (شمسی)", 16, T, C},
                              {"تاریخ پرداخت (میلادی)", 14, T, C},
                              {"ملاحظات", 24, T, R}},
                             subtitle("بر اساس سال/ماه شمسی"), n));
        double net = 0;
        int64_t written = stream(
            "SELECT " + agentName("a") +
                ", s.year, s.month, s.base_salary, s.commission_total, s.advances, s.deductions, s.bonus, "
                "s.net_payable, s.status, s.paid_date, s.notes FROM salaries s LEFT JOIN agents a ON a.id = s.agent_id" +
                w.sql() + " ORDER BY s.year DESC, s.month DESC, a.first_name",
            w.args, [&](const Query& q, int64_t) {
                net += q.num(8);
                out_.text(0, q.text(0));
                out_.number(1, static_cast<double>(q.i64(1)));
                out_.text(2, jalaliMonthName(static_cast<int>(q.i64(2))));
                for (int c = 3; c <= 8; ++c) out_.number(c, q.num(c));
                out_.text(9, q.view(9) == "paid" ? "پرداخت شده" : "در انتظار");
                dateCells(10, q.view(10));
                out_.text(12, q.text(11));
            });
        if (written > 0) {
            out_.beginTotals();
            out_.text(0, "جمع");
            out_.number(8, net);
            out_.endRow();
        }
        out_.endTable();
    }

    void salaryAdvances() {
        Where w;
        w.range("sa.request_date", global_.start, global_.end);
        int64_t n = count("SELECT COUNT(*) FROM salary_advances sa" + w.sql(), w.args);
        if (!error_.empty()) return;
        out_.beginTable(spec(Section::SalaryAdvances,
                             {{"نماینده", 20, T, R},
                              {"مبلغ", 18, M, R},
                              {"تاریخ درخواست (شمسی)", 16, T, C},
                              {"تاریخ درخواست (میلادی)", 14, T, C},
                              {"سال بازپرداخت", 12, W, C},
                              {"ماه بازپرداخت", 12, T, C},
                              {"وضعیت", 12, T, C},
                              {"ملاحظات", 26, T, R}},
                             subtitle(rangeLabel(global_.start, global_.end)), n));
        double sum = 0;
        int64_t written = stream("SELECT " + agentName("a") +
                                     ", sa.amount, sa.request_date, sa.repay_year, sa.repay_month, sa.status, sa.notes "
                                     "FROM salary_advances sa LEFT JOIN agents a ON a.id = sa.agent_id" +
                                     w.sql() + " ORDER BY sa.request_date DESC, sa.id DESC",
                                 w.args, [&](const Query& q, int64_t) {
                                     sum += q.num(1);
                                     out_.text(0, q.text(0));
                                     out_.number(1, q.num(1));
                                     dateCells(2, q.view(2));
                                     if (q.isNull(3)) out_.text(4, "");
                                     else out_.number(4, static_cast<double>(q.i64(3)));
                                     out_.text(5, q.isNull(4) ? std::string() : jalaliMonthName(static_cast<int>(q.i64(4))));
                                     out_.text(6, orAsStored(advanceStatusLabel(q.view(5)), q.text(5)));
                                     out_.text(7, q.text(6));
                                 });
        if (written > 0) {
            out_.beginTotals();
            out_.text(0, "جمع");
            out_.number(1, sum);
            out_.endRow();
        }
        out_.endTable();
    }

    // --- reports ---

    void pnlSheet() {
        const Pnl& p = reportsPnl();
        if (!error_.empty()) return;
        double net = p.income - p.expense;
        std::string sub = rangeLabel(reports_.start, reports_.end) + " | درآمد: " + wholeAmount(p.income) +
                          " | هزینه: " + wholeAmount(p.expense) + " | سود خالص: " + wholeAmount(net);
        out_.beginTable(spec(Section::Pnl,
                             {{"دسته", 30, T, R}, {"نوع", 10, T, C}, {"مبلغ", 18, M, R}, {"تعداد", 10, W, C}},
                             std::move(sub), static_cast<int64_t>(p.rows.size())));
        int64_t total = 0;
        for (const auto& r : p.rows) {
            total += r.count;
            out_.text(0, r.name);
            out_.text(1, typeLabel(r.type));
            out_.number(2, r.total);
            out_.number(3, static_cast<double>(r.count));
            out_.endRow();
        }
        if (!p.rows.empty()) {
            out_.beginTotals();
            out_.text(0, "جمع");
            out_.number(2, net);
            out_.number(3, static_cast<double>(total));
            out_.endRow();
        }
        out_.endTable();
    }

    void commissionReport() {
        std::vector<std::string> args = {reports_.start.empty() ? "0000-01-01" : reports_.start,
                                         reports_.end.empty() ? "9999-12-31 23:59:59" : reports_.end};
        struct Row {
            std::string agent;
            double deals, total, agency, pending, paid;
        };
        std::vector<Row> rows;
        {
            Query q(conn_,
                    "SELECT " + agentName("a") +
                        ", COUNT(*), COALESCE(SUM(cm.commission_amount), 0), COALESCE(SUM(cm.agency_commission_amount), 0), "
                        "COALESCE(SUM(CASE WHEN cm.status IN ('pending', 'approved') THEN cm.commission_amount ELSE 0 END), 0), "
                        "COALESCE(SUM(CASE WHEN cm.status = 'paid' THEN cm.commission_amount ELSE 0 END), 0) "
                        "FROM commissions cm LEFT JOIN agents a ON a.id = cm.agent_id "
                        "WHERE cm.created_at >= ? AND cm.created_at < ? GROUP BY cm.agent_id ORDER BY 3 DESC",
                    args);
            while (q.next())
                rows.push_back({q.text(0), static_cast<double>(q.i64(1)), q.num(2), q.num(3), q.num(4), q.num(5)});
            if (failed(q)) return;
        }
        out_.beginTable(spec(Section::CommissionReport,
                             {{"نماینده", 22, T, R},
                              {"تعداد معاملات", 12, W, C},
                              {"جمع کمیسیون", 18, M, R},
                              {"سهم شرکت", 18, M, R},
                              {"در انتظار", 18, M, R},
                              {"پرداخت‌شده", 18, M, R}},
                             subtitle(rangeLabel(reports_.start, reports_.end)), static_cast<int64_t>(rows.size())));
        double sums[5] = {};
        for (const auto& r : rows) {
            const double values[5] = {r.deals, r.total, r.agency, r.pending, r.paid};
            out_.text(0, r.agent);
            for (int c = 0; c < 5; ++c) {
                sums[c] += values[c];
                out_.number(c + 1, values[c]);
            }
            out_.endRow();
        }
        if (!rows.empty()) {
            out_.beginTotals();
            out_.text(0, "جمع");
            for (int c = 0; c < 5; ++c) out_.number(c + 1, sums[c]);
            out_.endRow();
        }
        out_.endTable();
    }

    // --- reference lists ---

    void categories() {
        int64_t n = count("SELECT COUNT(*) FROM transaction_categories", {});
        if (!error_.empty()) return;
        out_.beginTable(spec(Section::Categories,
                             {{"ردیف", 8, W, C},
                              {"نام", 28, T, R},
                              {"نوع", 10, T, C},
                              {"آیکون", 12, T, C},
                              {"تاریخ ایجاد (شمسی)", 16, T, C}},
                             subtitle("همه رکوردها"), n));
        int64_t written = stream("SELECT name, type, icon, created_at FROM transaction_categories ORDER BY type, name, id",
                                 {}, [&](const Query& q, int64_t i) {
                                     out_.number(0, static_cast<double>(i));
                                     out_.text(1, q.text(0));
                                     out_.text(2, typeLabel(q.view(1)));
                                     out_.text(3, q.text(2));
                                     out_.text(4, jalaliDateTime(q.view(3)));
                                 });
        if (written > 0) {
            out_.beginTotals();
            out_.text(0, "تعداد");
            out_.number(1, static_cast<double>(written));
            out_.endRow();
        }
        out_.endTable();
    }

    void bankAccounts() {
        int64_t n = count("SELECT COUNT(*) FROM bank_accounts", {});
        if (!error_.empty()) return;
        out_.beginTable(spec(Section::BankAccounts,
                             {{"ردیف", 8, W, C},
                              {"نام", 22, T, R},
                              {"بانک", 18, T, R},
                              {"شماره حساب", 20, T, C},
                              {"موجودی اولیه", 18, M, R},
                              {"موجودی فعلی", 18, M, R},
                              {"واحد پول", 10, T, C},
                              {"فعال", 10, T, C},
                              {"ملاحظات", 26, T, R},
                              {"تاریخ ایجاد (شمسی)", 16, T, C}},
                             subtitle("همه رکوردها"), n));
        double initial = 0, current = 0;
        int64_t written = stream(
            "SELECT name, bank_name, account_number, initial_balance, current_balance, currency, is_active, notes, "
            "created_at FROM bank_accounts ORDER BY id",
            {}, [&](const Query& q, int64_t i) {
                initial += q.num(3);
                current += q.num(4);
                out_.number(0, static_cast<double>(i));
                out_.text(1, q.text(0));
                out_.text(2, q.text(1));
                out_.text(3, q.text(2));
                out_.number(4, q.num(3));
                out_.number(5, q.num(4));
                out_.text(6, q.text(5));
                out_.text(7, activeLabel(q.i64(6)));
                out_.text(8, q.text(7));
                out_.text(9, jalaliDateTime(q.view(8)));
            });
        if (written > 0) {
            out_.beginTotals();
            out_.text(0, "جمع");
            out_.number(4, initial);
            out_.number(5, current);
            out_.endRow();
        }
        out_.endTable();
    }

    void pendingDeals() {
        struct Deal {
            int64_t invoiceId = 0;
            std::string number, customer, address, issueDate, notes, agents, dealType;
            double propertyPrice = 0, total = 0, dealAmount = 0, percentage = 0, agency = 0;
        };
        std::vector<Deal> deals;
        {
            Query q(conn_,
                    "SELECT i.id, i.invoice_number, " + agentName("cu") + ", " +
                        propertyAddress("i.property_lat", "i.property_lng") +
                        ", COALESCE((SELECT m.price FROM melk m WHERE m.lat = i.property_lat AND m.lng = i.property_lng "
                        "LIMIT 1), 0), i.total_amount, i.issue_date, i.notes "
                        "FROM invoices i LEFT JOIN customers cu ON cu.id = i.customer_id "
                        "WHERE i.status = 'draft' AND i.property_lat IS NOT NULL AND i.property_lng IS NOT NULL "
                        "AND (i.property_lat != 0 OR i.property_lng != 0) ORDER BY i.created_at DESC, i.id DESC");
            while (q.next()) {
                Deal d;
                d.invoiceId = q.i64(0);
                d.number = q.text(1);
                d.customer = q.text(2);
                d.address = q.text(3);
                d.propertyPrice = q.num(4);
                d.total = q.num(5);
                d.issueDate = q.text(6);
                d.notes = q.text(7);
                deals.push_back(std::move(d));
            }
            if (failed(q)) return;
        }
        {
            Query q(conn_, "SELECT " + agentName("a") +
                               ", cm.deal_type, cm.percentage, cm.deal_amount, cm.agency_commission_amount "
                               "FROM commissions cm LEFT JOIN agents a ON a.id = cm.agent_id "
                               "WHERE cm.invoice_id = ? ORDER BY cm.id");
            for (auto& d : deals) {
                q.rebind(d.invoiceId);
                bool first = true;
                while (q.next()) {
                    if (!d.agents.empty()) d.agents += "، ";
                    d.agents += q.text(0);
                    if (first) {
                        d.dealType = dealTypeLabel(q.view(1));
                        d.percentage = q.num(2);
                        d.dealAmount = q.num(3);
                    }
                    d.dealAmount = std::max(d.dealAmount, q.num(3));
                    d.agency += q.num(4);
                    first = false;
                }
                if (failed(q)) return;
            }
        }
        out_.beginTable(spec(Section::PendingDeals,
                             {{"شماره فاکتور", 14, T, C},
                              {"مشتری", 22, T, R},
                              {"ملک", 30, T, R},
                              {"قیمت ملک", 18, M, R},
                              {"نماینده", 20, T, R},
                              {"نوع معامله", 11, T, C},
                              {"مبلغ معامله", 18, M, R},
                              {"درصد", 8, D, C},
                              {"مبلغ کمیسیون", 18, M, R},
                              {"سهم شرکت", 18, M, R},
                              {"تاریخ (شمسی)", 16, T, C},
                              {"تاریخ (میلادی)", 14, T, C},
                              {"ملاحظات", 26, T, R}},
                             subtitle("همه معاملات در انتظار"), static_cast<int64_t>(deals.size())));
        double commission = 0, agency = 0;
        for (const auto& d : deals) {
            commission += d.total;
            agency += d.agency;
            out_.text(0, d.number);
            out_.text(1, d.customer);
            out_.text(2, d.address);
            out_.number(3, d.propertyPrice);
            out_.text(4, d.agents);
            out_.text(5, d.dealType);
            out_.number(6, d.dealAmount);
            out_.number(7, d.percentage);
            out_.number(8, d.total);
            out_.number(9, d.agency);
            dateCells(10, d.issueDate);
            out_.text(12, d.notes);
            out_.endRow();
        }
        if (!deals.empty()) {
            out_.beginTotals();
            out_.text(0, "جمع");
            out_.number(8, commission);
            out_.number(9, agency);
            out_.endRow();
        }
        out_.endTable();
    }

    db::Connection& conn_;
    const ExportRequest& req_;
    const WorkbookContext& ctx_;
    SheetOutput& out_;
    Range global_, transactions_, reports_;
    std::optional<Pnl> reportsPnl_;
    std::string error_;
};

}  // namespace

db::Status buildAccountingWorkbook(db::Connection& conn, const ExportRequest& request, const WorkbookContext& context,
                                   SheetOutput& out) {
    // The record sheets visit rows in date order, which is not the order they are stored in; with the default
    // page cache nearly every row would be read from the file again. A bounded larger cache for the duration
    // of the export, given back afterwards, keeps each page read once.
    std::optional<int64_t> previous = db::queryInt(conn, "PRAGMA cache_size");
    if (previous) conn.exec("PRAGMA cache_size = -" + std::to_string(kExportCacheKiB));
    db::Status st = Builder(conn, request, context, out).run();
    if (previous) conn.exec("PRAGMA cache_size = " + std::to_string(*previous));
    return st;
}

}  // namespace dravo::accexport
