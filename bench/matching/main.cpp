// Match-all and the customers dashboard, measured both ways on the same office:
//   per-customer query — one SQL query per customer with criteria;
//   indexed            — every available listing read once into sorted in-memory indexes.
// The two answers are compared byte for byte. Then the real server answers GET /match_all and
// GET /api/customers/dashboard over HTTP on 127.0.0.1 (it uses the indexed form).
//
// usage: bench_matching [customers=10000] [listings=50000]
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/schema.h"
#include "matching/matching.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace dravo;

constexpr const char* kAdminPassword = "bench-admin-pass";

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

const char* const kQuarters[] = {"ونک", "تجریش", "سعادت آباد", "پونک", "نارمک", "یوسف آباد", "جردن", "الهیه",
                                 "ستارخان", "صادقیه", "شهرک غرب", "نیاوران", "Vanak", "Tajrish", "Niavaran",
                                 "Jordan", "Elahieh", "Pasdaran", "Zafaranieh", "Gisha"};
constexpr int kQuarterCount = sizeof(kQuarters) / sizeof(kQuarters[0]);

std::string quarterOf(int i) {
    // 20 base names × 8 districts: 160 distinct neighbourhoods.
    return std::string(kQuarters[i % kQuarterCount]) + " " + std::to_string(i / kQuarterCount + 1);
}

double logUniform(std::mt19937& rng, double lo, double hi) {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    return std::exp(u(rng));
}

double roundTo(double v, double step) { return std::round(v / step) * step; }

bool fill(db::Connection& conn, int customers, int listings) {
    std::mt19937 rng(20240601);
    std::uniform_real_distribution<double> u(0, 1);
    if (!conn.exec("BEGIN").ok) return false;
    {
        db::Statement st(conn,
                         "INSERT INTO melk (Type, metraj, dimension, address, price, lat, lng, phone, desc, water, gas, "
                         "electricity, agent_id, status, customer_id, sold_to_customer_id, prepaid_price, monthly_rent, "
                         "deal_type, publish_web, divar_post_id, share_cloud) VALUES (?, ?, '', ?, ?, ?, ?, '021', "
                         "'desc', 1, 1, 1, ?, ?, 0, 0, ?, ?, ?, 0, '', 1)");
        for (int i = 0; i < listings; ++i) {
            bool rental = u(rng) < 0.3;
            double r = u(rng);
            const char* status = r < 0.85 ? "available" : (r < 0.93 ? "sold" : "rented");
            int metraj = static_cast<int>(logUniform(rng, 40, 400));
            std::string metrajText = std::to_string(metraj) + (u(rng) < 0.05 ? " متر" : "");
            double perMetre = logUniform(rng, 20e6, 200e6);
            double price = rental ? 0 : roundTo(metraj * perMetre, 1e6);
            double prepaid = rental ? roundTo(logUniform(rng, 100e6, 3e9), 1e6) : 0;
            double monthly = rental ? roundTo(logUniform(rng, 5e6, 100e6), 1e5) : 0;
            int quarter = static_cast<int>(u(rng) * 160);
            std::string address = "تهران، " + quarterOf(quarter) + "، کوچه " + std::to_string(i % 40 + 1);
            st.reset();
            st.bind(1, std::to_string(1 + static_cast<int>(u(rng) * 12)));
            st.bind(2, metrajText);
            st.bind(3, address);
            st.bind(4, price);
            st.bind(5, 35.5 + i * 1e-5);
            st.bind(6, 51.2 + (i % 997) * 1e-4);
            st.bind(7, static_cast<int64_t>(1 + i % 15));
            st.bind(8, status);
            st.bind(9, prepaid);
            st.bind(10, monthly);
            st.bind(11, rental ? "rental" : "sale");
            if (!st.run()) {
                std::fprintf(stderr, "insert listing: %s\n", st.error().c_str());
                return false;
            }
        }
    }
    {
        db::Statement st(conn,
                         "INSERT INTO customers (first_name, last_name, phone1, phone1_new, phone2_new, national_id_new, "
                         "email, address, notes, budget_min, budget_max, desired_location, desired_type, size_min, "
                         "size_max, agent_id, prepaid_budget_min, prepaid_budget_max, monthly_rent_min, "
                         "monthly_rent_max, desired_deal_type) VALUES (?, ?, ?, ?, '', '', '', '', '', ?, ?, ?, ?, ?, "
                         "?, ?, ?, ?, ?, ?, ?)");
        const char* firsts[] = {"علی", "مریم", "رضا", "زهرا", "حسین", "سارا", "Amir", "Neda"};
        for (int i = 0; i < customers; ++i) {
            double budgetMin = 0, budgetMax = 0, sizeMin = 0, sizeMax = 0, depMin = 0, depMax = 0, rentMin = 0,
                   rentMax = 0;
            std::string location, deal;
            int type = 0;
            double r = u(rng);
            if (r < 0.08) {
                // no wishes at all
            } else if (r < 0.13) {
                depMin = roundTo(logUniform(rng, 100e6, 3e9), 1e6);  // a rental range alone
                depMax = depMin * 1.3;
            } else {
                // Wishes as an office records them: a kind of property, a size and a price band, often a
                // neighbourhood.
                bool wantsRental = u(rng) < 0.25;
                deal = wantsRental ? "rental" : (u(rng) < 0.8 ? "sale" : "");
                int metraj = static_cast<int>(logUniform(rng, 40, 400));
                if (u(rng) < 0.85) {
                    sizeMin = std::floor(metraj * 0.9);
                    sizeMax = u(rng) < 0.8 ? std::ceil(metraj * 1.1) : 0;
                }
                if (wantsRental) {
                    depMin = roundTo(logUniform(rng, 100e6, 3e9), 1e6);
                    depMax = depMin * 1.1;
                    if (u(rng) < 0.5) rentMax = roundTo(logUniform(rng, 5e6, 100e6), 1e5);
                } else {
                    double centre = roundTo(metraj * logUniform(rng, 20e6, 200e6), 1e6);
                    if (u(rng) < 0.8) {
                        budgetMin = roundTo(centre * 0.95, 1e6);
                        budgetMax = roundTo(centre * 1.05, 1e6);
                    } else {
                        budgetMin = centre;
                    }
                }
                if (u(rng) < 0.9) type = 1 + static_cast<int>(u(rng) * 12);
                if (u(rng) < 0.4) location = quarterOf(static_cast<int>(u(rng) * 160));
            }
            std::string phone = "09" + std::to_string(100000000 + i);
            st.reset();
            st.bind(1, firsts[i % 8]);
            st.bind(2, "Customer" + std::to_string(i % 500));
            st.bind(3, phone);
            st.bind(4, phone);
            st.bind(5, budgetMin);
            st.bind(6, budgetMax);
            st.bind(7, location);
            st.bind(8, static_cast<int64_t>(type));
            st.bind(9, sizeMin);
            st.bind(10, sizeMax);
            st.bind(11, static_cast<int64_t>(i % 15));
            st.bind(12, depMin);
            st.bind(13, depMax);
            st.bind(14, rentMin);
            st.bind(15, rentMax);
            st.bind(16, deal);
            if (!st.run()) {
                std::fprintf(stderr, "insert customer: %s\n", st.error().c_str());
                return false;
            }
        }
    }
    return conn.exec("COMMIT").ok;
}

struct Server {
    pid_t pid = -1;
    int port = 0;
    int outFd = -1;
};

bool startServer(const std::string& dir, Server& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        setenv("DRAVO_DB_PATH", dir.c_str(), 1);
        setenv("DRAVO_ADMIN_PASSWORD", kAdminPassword, 1);
        execl(DRAVO_SERVER_BIN, DRAVO_SERVER_BIN, "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    out.pid = pid;
    out.outFd = fds[0];
    std::string text;
    char buf[512];
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        auto pos = text.find("Server listening on 0.0.0.0:");
        if (pos != std::string::npos && text.find('\n', pos) != std::string::npos) {
            out.port = std::atoi(text.c_str() + pos + std::strlen("Server listening on 0.0.0.0:"));
            break;
        }
    }
    return out.port > 0;
}

void stopServer(Server& s) {
    if (s.pid > 0) {
        kill(s.pid, SIGTERM);
        int status = 0;
        waitpid(s.pid, &status, 0);
        s.pid = -1;
    }
    if (s.outFd >= 0) close(s.outFd);
    s.outFd = -1;
}

struct Run {
    double matchAllMs = 0, dashboardMs = 0;
    std::string matchAll, dashboard;
};

bool runForm(db::Database& database, matching::Form form, Run& out) {
    std::string err;
    auto t0 = Clock::now();
    matching::MatchAll m;
    if (!matching::computeMatchAll(database, database, form, m, err)) {
        std::fprintf(stderr, "match all: %s\n", err.c_str());
        return false;
    }
    out.matchAll = matching::matchAllBody(m);
    out.matchAllMs = msSince(t0);

    // The dashboard matches every customer again; nothing is kept between the two routes.
    t0 = Clock::now();
    matching::MatchAll again;
    if (!matching::computeMatchAll(database, database, form, again, err)) {
        std::fprintf(stderr, "dashboard: %s\n", err.c_str());
        return false;
    }
    auto conn = database.acquire(&err);
    if (!conn) return false;
    out.dashboard = matching::dashboardBody(*conn, again);
    out.dashboardMs = msSince(t0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int customers = argc > 1 ? std::atoi(argv[1]) : 10000;
    int listings = argc > 2 ? std::atoi(argv[2]) : 50000;
    char tmpl[] = "/tmp/bench-matching-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;

    std::string err;
    {
        auto database = db::Database::open(dir + "/database.db", db::Kind::Office, err);
        if (!database) {
            std::fprintf(stderr, "open: %s\n", err.c_str());
            return 1;
        }
        {
            auto conn = database->acquire(&err);
            db::createDatabaseSchemaOn(*conn);
            auto t0 = Clock::now();
            if (!fill(*conn, customers, listings)) return 1;
            std::printf("office: %d customers, %d listings (filled in %.0f ms)\n", customers, listings, msSince(t0));
        }

        Run indexed, query;
        if (!runForm(*database, matching::Form::Indexed, indexed)) return 1;
        if (!runForm(*database, matching::Form::PerCustomerQuery, query)) return 1;
        auto totals = nlohmann::json::parse(indexed.dashboard);
        std::printf("customers with criteria %lld, with matches %lld, total matches %lld, answer %.1f MB\n",
                    static_cast<long long>(totals["customers_with_criteria"].get<int64_t>()),
                    static_cast<long long>(totals["customers_with_matches"].get<int64_t>()),
                    static_cast<long long>(totals["total_matches"].get<int64_t>()),
                    indexed.matchAll.size() / 1048576.0);
        std::printf("\n%-22s %16s %12s %10s\n", "", "per-customer SQL", "indexed", "speed-up");
        std::printf("%-22s %13.0f ms %9.0f ms %9.1fx\n", "match_all", query.matchAllMs, indexed.matchAllMs,
                    query.matchAllMs / indexed.matchAllMs);
        std::printf("%-22s %13.0f ms %9.0f ms %9.1fx\n", "customers dashboard", query.dashboardMs,
                    indexed.dashboardMs, query.dashboardMs / indexed.dashboardMs);
        bool same = indexed.matchAll == query.matchAll && indexed.dashboard == query.dashboard;
        std::printf("identical answers: match_all %s, dashboard %s\n",
                    indexed.matchAll == query.matchAll ? "yes" : "NO", indexed.dashboard == query.dashboard ? "yes" : "NO");
        if (!same) {
            std::filesystem::remove_all(dir);
            return 2;
        }
    }

    Server server;
    if (!startServer(dir, server)) {
        std::fprintf(stderr, "server did not start\n");
        stopServer(server);
        std::filesystem::remove_all(dir);
        return 1;
    }
    {
        httplib::Client http("127.0.0.1", server.port);
        http.set_read_timeout(120, 0);
        auto login = http.Post("/login", nlohmann::json{{"username", "admin"}, {"password", kAdminPassword}}.dump(),
                               "application/json");
        if (login && login->status == 200) {
            httplib::Headers auth = {
                {"Authorization", "Bearer " + nlohmann::json::parse(login->body)["token"].get<std::string>()}};
            std::printf("\nover HTTP (the server's route, three runs each):\n");
            for (const char* path : {"/match_all", "/api/customers/dashboard"}) {
                std::vector<double> times;
                size_t bytes = 0;
                for (int i = 0; i < 3; ++i) {
                    auto t0 = Clock::now();
                    auto r = http.Get(path, auth);
                    times.push_back(msSince(t0));
                    if (!r || r->status != 200) {
                        std::printf("  %s failed\n", path);
                        break;
                    }
                    bytes = r->body.size();
                }
                std::sort(times.begin(), times.end());
                if (!times.empty())
                    std::printf("  %-26s best %6.0f ms, median %6.0f ms (%.1f MB)\n", path, times.front(),
                                times[times.size() / 2], bytes / 1048576.0);
            }
        } else {
            std::fprintf(stderr, "login failed\n");
        }
    }
    stopServer(server);
    std::filesystem::remove_all(dir);
    return 0;
}
