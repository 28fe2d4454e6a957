// The order of the salary, advance and bank-account lists where their sort keys tie: rows equal in the
// named order come in id order, the same on every page, so paging through a list shows each row once.
#include "accounting/tests/accounting_test_util.h"

#include <string>
#include <vector>

namespace dravo::accounting {
namespace {

using testutil::AccountingHttp;
using json = nlohmann::json;

class ListOrderHttp : public AccountingHttp {
protected:
    std::vector<int64_t> ids(const json& rows) {
        std::vector<int64_t> out;
        if (rows.is_array())
            for (const auto& r : rows) out.push_back(r["id"].get<int64_t>());
        return out;
    }
    // The ids of every page of `path` (which already holds a "?"), `size` rows a page, in the order received.
    std::vector<int64_t> paged(const std::string& path, int size) {
        std::vector<int64_t> out;
        for (int page = 1;; ++page) {
            json body = ok("GET", path + "&page_size=" + std::to_string(size) + "&page=" + std::to_string(page));
            for (int64_t id : ids(body["data"])) out.push_back(id);
            if (page >= body["total_pages"].get<int>()) break;
        }
        return out;
    }
    // The list unpaged and then page by page at several sizes, each against `want`.
    void expectOrder(const std::string& path, const std::vector<int64_t>& want) {
        EXPECT_EQ(ids(ok("GET", path)), want) << path << " unpaged";
        for (int size : {1, 2, 3, 4})
            EXPECT_EQ(paged(path, size), want) << path << " at " << size << " a page";
    }
};

TEST_F(ListOrderHttp, AdvancesMadeInTheSameSecondComeNewestFirstOnEveryPage) {
    addAgents();
    // Seven advances in one second (ids 1-7), one later (8) and one earlier (9); one draft (10), shown only
    // with the drafts.
    std::string values;
    for (int i = 1; i <= 7; ++i)
        values += "(" + std::to_string(i) + ", " + (i % 2 ? "2" : "3") + ", 100, 'pending', '2026-03-01 10:00:00'), ";
    sql("INSERT INTO salary_advances (id, agent_id, amount, status, created_at) VALUES " + values +
        "(8, 2, 100, 'approved', '2026-03-01 10:00:01'), (9, 3, 100, 'pending', '2026-03-01 09:59:59'), "
        "(10, 2, 100, 'draft', '2026-03-01 10:00:00')");
    expectOrder("/api/salary-advances?x=", {8, 7, 6, 5, 4, 3, 2, 1, 9});
    expectOrder("/api/salary-advances?show_drafts=true", {8, 10, 7, 6, 5, 4, 3, 2, 1, 9});
    // The agent's index finds these rows by status first: the ties still come newest first.
    expectOrder("/api/salary-advances?show_drafts=true&agent_id=2", {8, 10, 7, 5, 3, 1});
    expectOrder("/api/salary-advances?status=pending", {7, 6, 5, 4, 3, 2, 1, 9});
}

TEST_F(ListOrderHttp, SalariesOfAgentsWithOneFirstNameComeInTheOrderTheyWereMade) {
    // Two agents called Ali: within a month their salaries come in id order, whichever agent's id is lower
    // (the period index would give agent order, one way or the other).
    sql("INSERT INTO agents (id, first_name, last_name, username, role) VALUES (4, 'Ali', 'Zamani', 'az', 'agent'), "
        "(5, 'Ali', 'Karimi', 'ak', 'agent'), (6, 'Bahar', 'Nouri', 'bn', 'agent')");
    sql("INSERT INTO salaries (id, agent_id, year, month, net_payable) VALUES (1, 4, 1403, 2, 1), (2, 5, 1403, 2, 1), "
        "(3, 6, 1403, 2, 1), (4, 5, 1403, 1, 1), (5, 4, 1403, 1, 1), (6, 6, 1402, 12, 1)");
    expectOrder("/api/salaries?x=", {1, 2, 3, 4, 5, 6});
    expectOrder("/api/salaries?year=1403", {1, 2, 3, 4, 5});
    expectOrder("/api/salaries?year=1403&month=1", {4, 5});
}

TEST_F(ListOrderHttp, SalarySettingsAndBankAccountsOfOneNameComeInIdOrder) {
    sql("INSERT INTO agents (id, first_name, last_name, username, role) VALUES (4, 'Ali', 'Zamani', 'az', 'agent'), "
        "(5, 'Ali', 'Karimi', 'ak', 'agent'), (6, 'Bahar', 'Nouri', 'bn', 'agent')");
    sql("INSERT INTO agent_salary_config (id, agent_id, base_salary) VALUES (1, 6, 1), (2, 5, 1), (3, 4, 1)");
    expectOrder("/api/salary-configs?x=", {2, 3, 1});
    // The accounts the office starts with are left as they are; the new ones share two names.
    int64_t before = static_cast<int64_t>(num("SELECT COALESCE(MAX(id), 0) FROM bank_accounts"));
    sql("DELETE FROM bank_accounts");
    std::string values;
    const char* names[] = {"ملت", "ملی", "ملت", "ملی", "ملت"};
    for (int i = 0; i < 5; ++i)
        values += std::string(i ? ", " : "") + "(" + std::to_string(before + 1 + i) + ", '" + names[i] + "', " +
                  (i == 4 ? "0" : "1") + ")";
    sql("INSERT INTO bank_accounts (id, name, is_active) VALUES " + values);
    expectOrder("/api/bank-accounts?x=", {before + 1, before + 3, before + 2, before + 4, before + 5});
}

}  // namespace
}  // namespace dravo::accounting
