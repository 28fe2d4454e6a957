/*
 * Serves fixed JSON answers to the cloud client, with every handler passing through begin() first.
 * begin() records the call, waits if told to, and answers a wrong token or the failing switch
 * itself; the two searches then ask broke() about credit. Sync batches gather in pending_ and
 * replace shared_ when the final one arrives. Tests set the atomic switches from their own thread
 * while handlers run on the server's, and mu_ guards the recorded calls and both listing arrays.
 */
#pragma once
// A stand-in for the inter-agency cloud listing service with its Divar search, on 127.0.0.1: records
// every call (path, query, credential, body), keeps the shared listings of the last complete sync, and
// can answer "insufficient credits", errors or slowly.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "local_server.h"

namespace dravo::testing {

class FakeCloud {
public:
    struct Call {
        std::string method, path, auth, body;
        std::multimap<std::string, std::string> query;
    };

    // The handlers capture this, so the object must stay alive while the server runs.
    FakeCloud() {
        auto& s = srv_.server;
        s.Get("/api/v1/status", [this](const httplib::Request& req, httplib::Response& res) {
            if (!begin(req, res)) return;
            reply(res, {{"status", "ok"}, {"balance", balance.load()}});
        });
        s.Post("/api/v1/sync/batch", [this](const httplib::Request& req, httplib::Response& res) {
            if (!begin(req, res)) return;
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            // Taken only after begin() has returned: begin() locks mu_ itself, and a std::mutex
            // locked twice by one thread would deadlock.
            std::lock_guard lock(mu_);
            auto listings = body.value("listings", nlohmann::json::array());
            for (auto& l : listings) pending_.push_back(l);
            // Batches of 100, 100 and 50 build up 250 listings, and only the last one, marked
            // final, makes them visible. Until then shared() shows the previous complete set.
            if (body.value("final", false)) {
                shared_ = pending_;
                pending_ = nlohmann::json::array();
            }
            // inserted counts this batch alone, while total is the size of the published set. A
            // caller therefore has to add up the first over the batches and take the second from
            // the final answer.
            res.set_content(nlohmann::json({{"status", "ok"}, {"inserted", listings.size()}, {"updated", 0},
                                            {"pruned", 0}, {"total", shared_.size()},
                                            {"synced_at", "2026-01-01 10:00:00"}, {"balance", balance.load()}})
                                .dump(),
                            "application/json");
        });
        s.Get("/api/v1/search", [this](const httplib::Request& req, httplib::Response& res) {
            // The order matters: begin() must record the call first, and once it has answered with
            // an error broke() is not asked.
            if (!begin(req, res) || broke(res)) return;
            nlohmann::json rows = nlohmann::json::array(
                {{{"Type", "ویلایی"}, {"DealType", "sale"}, {"Metraj", "300"}, {"Price", 12000000000LL},
                  {"PrepaidPrice", 0}, {"MonthlyRent", 0}, {"Address", "کرج، مهرشهر"}, {"Water", 1},
                  {"Electricity", 1}, {"Gas", 0}, {"source_name", "املاک البرز"}, {"source_phone", "02632000000"},
                  {"Lat", 35.82}, {"Lng", 50.97}}});
            // Echoes the page asked for, or 1 without one, so a test can see that the parameter
            // got through.
            reply(res, {{"results", rows}, {"page", std::stoi(req.has_param("page") ? req.get_param_value("page") : "1")},
                        {"page_size", 20}, {"total", 1}, {"cost", 1}, {"balance", balance.load()}});
        });
        s.Get("/api/v1/divar/search", [this](const httplib::Request& req, httplib::Response& res) {
            if (!begin(req, res) || broke(res)) return;
            nlohmann::json rows = nlohmann::json::array(
                {{{"post_id", "dv-1"}, {"category", "آپارتمان"}, {"deal_type", "rental"}, {"metraj", 70},
                  {"price", 0}, {"prepaid", 300000000}, {"monthly_rent", 12000000}, {"city", "تهران"},
                  {"district", "سعادت‌آباد"}, {"district_source", "geocode"}, {"desc", "اجاره"},
                  {"posted_at", 1767225600000LL}, {"lat", 35.781}, {"lng", 51.372}, {"radius", 500},
                  {"url", "https://divar.ir/v/dv-1"}}});
            reply(res, {{"results", rows}, {"page", 1}, {"page_size", 20}, {"total", 1}, {"cost", 1},
                        {"balance", balance.load()}, {"facets", facets()}});
        });
        s.Get("/api/v1/divar/facets", [this](const httplib::Request& req, httplib::Response& res) {
            // The facets cost nothing, so the insufficient switch has no effect here.
            if (!begin(req, res)) return;
            reply(res, facets());
        });
    }
    bool start() { return srv_.start(); }
    void stop() { srv_.stop(); }
    std::string url() const { return srv_.url(""); }

    // Handlers read this without a lock, so it must not be changed while the server runs.
    std::string token = "cloud-token-xyz";
    std::atomic<int> balance{40};
    std::atomic<bool> insufficient{false};
    std::atomic<bool> failing{false};
    std::atomic<int> slowMs{0};

    // Returns a copy made under the lock, so a test can walk through it while handlers go on
    // adding calls.
    std::vector<Call> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    int count(const std::string& path) {
        int n = 0;
        // Works on the copy from calls() and so takes no lock of its own.
        for (auto& c : calls()) n += c.path == path;
        return n;
    }
    nlohmann::json shared() {
        std::lock_guard lock(mu_);
        return shared_;
    }
    // Drops the recorded calls only; the shared listings, balance and switches keep their values.
    void clear() {
        std::lock_guard lock(mu_);
        calls_.clear();
    }

private:
    static nlohmann::json facets() { return {{"categories", {"آپارتمان", "مغازه"}}, {"cities", {"تهران", "کرج"}}}; }
    bool begin(const httplib::Request& req, httplib::Response& res) {
        {
            // Recorded before any check, so refused and failed calls are counted too. The block
            // ends the lock before the wait below, so a slow answer does not hold up calls() or
            // other handlers.
            std::lock_guard lock(mu_);
            Call c{req.method, req.path, req.get_header_value("Authorization"), req.body, {}};
            for (const auto& [k, v] : req.params) c.query.emplace(k, v);
            calls_.push_back(std::move(c));
        }
        if (slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
        if (req.get_header_value("Authorization") != "Bearer " + token) {
            res.status = 401;
            res.set_content(R"({"error":"invalid credential"})", "application/json");
            return false;
        }
        // Checked after the token, so a wrong token gives 401 even while failing is set.
        if (failing) {
            res.status = 500;
            res.set_content("internal trouble", "text/plain");
            return false;
        }
        return true;
    }
    // Leaves the status at HTTP 200; the caller can tell the refusal only from the error member.
    bool broke(httplib::Response& res) {
        if (!insufficient) return false;
        reply(res, {{"error", "insufficient credits"}, {"balance", 0}, {"cost", 1}});
        return true;
    }
    static void reply(httplib::Response& res, const nlohmann::json& j) { res.set_content(j.dump(), "application/json"); }

    LocalServer srv_;
    std::mutex mu_;
    std::vector<Call> calls_;
    nlohmann::json pending_ = nlohmann::json::array();
    nlohmann::json shared_ = nlohmann::json::array();
};

}  // namespace dravo::testing
