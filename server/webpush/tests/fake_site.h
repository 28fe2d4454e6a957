/*
 * Runs a local TLS server whose handlers imitate the ping, batch and image endpoints and keep what
 * they receive for tests to inspect. A call is recorded first, then its key is checked, then the
 * failure switches apply, and only then is its content stored. Batch answers depend on earlier
 * uploads: a digest is reported missing until an image with it has been accepted. Server threads
 * and the test thread share the records under one mutex, while the switches are atomics that a
 * test can change during a run.
 */
#pragma once
// A stand-in for the office website's listing plug-in over HTTPS (a test CA made at test time): records
// every call with its key, keeps the images it has been sent, reports the others missing, and can fail
// the first batches, answer errors or answer slowly.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_tls.h"

namespace dravo::testing {

class FakeSite {
public:
    struct Upload {
        std::map<std::string, std::string> fields;
        std::string fileName, contentType;
        // Only the length of the file is kept, not its bytes.
        size_t size = 0;
    };

    explicit FakeSite(const TestCa& ca) : srv_(ca) {
        auto& s = *srv_.server;
        s.Get("/wp-json/dravo/v1/ping", [this](const httplib::Request& req, httplib::Response& res) {
            // Recorded before the key check, so refused calls also appear in keysSeen.
            record(req);
            if (!authorised(req, res)) return;
            res.set_content(R"({"ok":true,"plugin_version":"1.4.2","max_upload":8388608,"site":"املاک نمونه"})",
                            "application/json");
        });
        s.Post("/wp-json/dravo/v1/push/batch", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (!authorised(req, res)) return;
            // Sleeps before the lock is taken, so a test can still read the records while an
            // answer is delayed.
            if (slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs.load()));
            // Counts down one per authorised call: a value of 2 gives two 503 answers and then
            // success. These calls raise batchCalls but are not added to batches, which lets a
            // test tell attempts from accepted batches.
            if (failBatches > 0) {
                --failBatches;
                res.status = 503;
                res.set_content("busy", "text/plain");
                return;
            }
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            nlohmann::json missing = nlohmann::json::array();
            std::lock_guard lock(mu_);
            batches_.push_back(body);
            for (const auto& p : body.value("props", nlohmann::json::array())) {
                for (const auto& img : p.value("images", nlohmann::json::array())) {
                    // The set changes only on upload, so an image used by two listings in a batch
                    // is reported twice.
                    if (!images_.count(img.value("sha256", "")))
                        missing.push_back({{"lat", p["lat"]}, {"lng", p["lng"]}, {"sha256", img["sha256"]},
                                           {"display_order", img["display_order"]}, {"mime_type", img["mime_type"]}});
                }
            }
            size_t n = body.value("props", nlohmann::json::array()).size();
            // Every record counts as inserted and only the final batch reports a pruned one:
            // batches of 50, 50 and 20 add up to 120 inserted and 1 pruned.
            nlohmann::json out = {{"status", "ok"}, {"session_id", body.value("session_id", "")}, {"batch_size", n},
                                  {"inserted", n}, {"updated", 0}, {"skipped", 0}, {"missing_images", missing},
                                  {"pruned", body.value("final", false) ? 1 : 0}, {"max_upload", 8388608}};
            res.set_content(out.dump(), "application/json");
        });
        s.Post("/wp-json/dravo/v1/push/image", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (!authorised(req, res)) return;
            // Unlike failBatches this stays on until a test resets it, and the refused image
            // remains missing.
            if (failImages) {
                res.status = 500;
                res.set_content("disk full", "text/plain");
                return;
            }
            Upload u;
            for (const char* f : {"lat", "lng", "display_order", "sha256"})
                if (req.has_file(f)) u.fields[f] = req.get_file_value(f).content;
            if (req.has_file("file")) {
                const auto& file = req.get_file_value("file");
                u.fileName = file.filename;
                u.contentType = file.content_type;
                u.size = file.content.size();
            }
            std::lock_guard lock(mu_);
            // The digest comes from the form field and is not computed from the content, so tests
            // can upload arbitrary bytes.
            images_.insert(u.fields["sha256"]);
            uploads_.push_back(u);
            // The id is the number of stored uploads, so it starts again at 1 after clear.
            res.set_content(R"({"status":"ok","attachment_id":)" + std::to_string(uploads_.size()) + "}",
                            "application/json");
        });
    }
    bool start() { return srv_.start(); }
    void stop() { srv_.stop(); }
    std::string url() const { return srv_.url(); }

    // A plain string read without the lock, so change it only while no request is running.
    std::string key = "site-key-123";
    std::atomic<int> failBatches{0};
    std::atomic<bool> failImages{false};
    std::atomic<int> slowMs{0};

    // Returns a copy made under the lock, which stays valid while server threads add more; the
    // other getters do the same.
    std::vector<nlohmann::json> batches() {
        std::lock_guard lock(mu_);
        return batches_;
    }
    std::vector<Upload> uploads() {
        std::lock_guard lock(mu_);
        return uploads_;
    }
    std::vector<std::string> keysSeen() {
        std::lock_guard lock(mu_);
        return keys_;
    }
    int batchCalls() {
        std::lock_guard lock(mu_);
        return batchCalls_;
    }
    // Forgets the recorded calls but keeps the uploaded digests, so a second sync after clear is
    // not asked for the same images again. The key and the failure switches also stay as set.
    void clear() {
        std::lock_guard lock(mu_);
        batches_.clear();
        uploads_.clear();
        keys_.clear();
        batchCalls_ = 0;
    }

private:
    void record(const httplib::Request& req) {
        std::lock_guard lock(mu_);
        keys_.push_back(req.get_header_value("X-Dravo-Key"));
        if (req.path.find("/push/batch") != std::string::npos) ++batchCalls_;
    }
    bool authorised(const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("X-Dravo-Key") == key) return true;
        res.status = 401;
        res.set_content(R"({"code":"bad_key","message":"invalid key"})", "application/json");
        return false;
    }

    LocalTlsServer srv_;
    std::mutex mu_;
    std::vector<nlohmann::json> batches_;
    std::vector<Upload> uploads_;
    std::set<std::string> images_;
    std::vector<std::string> keys_;
    int batchCalls_ = 0;
};

}  // namespace dravo::testing
