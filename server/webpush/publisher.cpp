/*
 * Collects the publishable listings from the database, pushes them to the website in numbered
 * batches and then uploads the images the site asked for. publish checks the settings and stores
 * the outcome, while runSync does the network work: snapshot builds the records, each batch answer
 * adds to the counters and the list of missing images, and uploadMissing sends those files from
 * several threads. Image digests tie the steps together: they go out in the records, come back in
 * the answers and select the local file to upload. A process-wide cache avoids hashing unchanged
 * files again.
 */
#include "webpush/publisher.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/clock.h"
#include "core/context.h"
#include "core/log.h"
#include "crypto/crypto.h"
#include "db/database.h"
#include "secrets/secret_store.h"
#include "settings/app_settings.h"
#include "text/text.h"
#include "webpush/site_client.h"

namespace dravo::webpush {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// A key that is stored but cannot be opened leaves its reason in keyError; publish turns that into
// a failed run instead of treating it as not configured.
WebSettings readSettings(server::ServerContext& ctx) {
    auto& db = *ctx.main;
    WebSettings s;
    s.enabled = settings::getSetting(db, "webpush_enabled") == "1";
    s.url = trim(settings::getSetting(db, "webpush_url"));
    secrets::Secret key = secrets::read(db, ctx.basePath, "webpush_key");
    s.hasKey = key.set;
    s.key = key.value;
    s.keyError = key.error;
    s.includeSold = settings::getSetting(db, "webpush_include_sold") == "1";
    s.lastSyncAt = settings::getSetting(db, "webpush_last_sync_at");
    s.lastError = settings::getSetting(db, "webpush_last_error");
    return s;
}

Json Summary::json() const {
    return {{"status", status},   {"total_props", totalProps}, {"batches", batches},
            {"inserted", inserted}, {"updated", updated},      {"skipped", skipped},
            {"images_uploaded", imagesUploaded}, {"pruned", pruned}};
}

namespace {

struct ImageFile {
    double lat = 0, lng = 0;
    int64_t displayOrder = 0;
    std::string path, mimeType, sha256;
};

// The file of a stored image path ("uploads/..."), or "" when the path is not one of ours.
std::string imageFile(const std::string& base, const std::string& stored) {
    const std::string root = "uploads/";
    if (!startsWith(stored, root)) return {};
    std::string rest = stored.substr(root.size());
    // The remainder must stay below uploads/: "uploads/a/b.jpg" passes, "uploads//etc/x" and
    // "uploads/../x" do not. The ".." test is on the raw text, so a file name such as "a..b.jpg"
    // is refused too.
    if (rest.empty() || rest.front() == '/' || rest.find("..") != std::string::npos ||
        rest.find('\\') != std::string::npos)
        return {};
    return base + "/" + stored;
}

// Digests of image files, remembered while size and modification time stay the same.
struct DigestCache {
    // Guards entries. It is not held while a file is hashed, so one large image does not block
    // lookups of others; two threads may then hash the same file, and the later one overwrites the
    // entry.
    std::mutex mu;
    struct Entry {
        off_t size;
        time_t mtime;
        std::string sha;
    };
    std::map<std::string, Entry> entries;

    bool digest(const std::string& path, std::string& sha, std::string& error) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            error = "open " + path + ": no such file";
            return false;
        }
        {
            std::lock_guard lock(mu);
            auto it = entries.find(path);
            if (it != entries.end() && it->second.size == st.st_size && it->second.mtime == st.st_mtime) {
                sha = it->second.sha;
                return true;
            }
        }
        if (!sha256File(path, sha, error)) return false;
        std::lock_guard lock(mu);
        // Stores the size and time read before hashing, so if either changes while the file is
        // being read, the next call sees a mismatch and hashes again.
        entries[path] = {st.st_size, st.st_mtime, sha};
        return true;
    }
};

DigestCache& digests() {
    static DigestCache cache;
    return cache;
}

// Text key that joins images to listings by coordinates, since the image rows carry no listing id
// here. Both sides must format through this function: 35.7 and 51.4 become
// "35.700000000,51.400000000", and values differing only beyond the ninth decimal mostly share a
// key.
std::string pairKey(double lat, double lng) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.9f,%.9f", lat, lng);
    return buf;
}

// Groups the image rows by coordinates. The sort order matters beyond display: the record hash
// covers the image list in sequence, so an unstable order would change hashes without any change
// in content. A row whose path is refused or whose file cannot be hashed is logged and left out,
// and its listing is still published.
std::map<std::string, std::vector<ImageFile>> loadImages(server::ServerContext& ctx, db::Connection& conn) {
    std::map<std::string, std::vector<ImageFile>> out;
    db::Statement st(conn,
                     "SELECT property_lat, property_lng, file_path, mime_type, display_order FROM property_images "
                     "ORDER BY property_lat, property_lng, display_order, id");
    while (st.step()) {
        ImageFile f{st.f64(0), st.f64(1), st.i64(4), imageFile(ctx.basePath, st.text(2)), st.text(3), {}};
        std::string err;
        if (f.path.empty() || !digests().digest(f.path, f.sha256, err)) {
            char lat[48], lng[48];
            std::snprintf(lat, sizeof lat, "%g", f.lat);
            std::snprintf(lng, sizeof lng, "%g", f.lng);
            log::warn("webpush: image manifest for (" + std::string(lat) + "," + lng + "): " +
                      (err.empty() ? "stored path is not an upload" : err));
            continue;
        }
        out[pairKey(f.lat, f.lng)].push_back(std::move(f));
    }
    return out;
}

}  // namespace

Json snapshot(server::ServerContext& ctx, bool includeSold) {
    Json records = Json::array();
    auto conn = ctx.main->acquire();
    if (!conn) return records;
    auto images = loadImages(ctx, *conn);
    db::Statement st(*conn,
                     "SELECT m.lat, m.lng, COALESCE(t.name, ''), COALESCE(t.icon, ''), COALESCE(m.metraj, ''), "
                     "COALESCE(m.dimension, ''), COALESCE(m.address, ''), COALESCE(m.price, 0), COALESCE(m.phone, ''), "
                     "COALESCE(m.\"desc\", ''), COALESCE(m.water, 0), COALESCE(m.gas, 0), COALESCE(m.electricity, 0), "
                     "COALESCE(m.status, 'available'), COALESCE(m.deal_type, 'sale'), COALESCE(m.prepaid_price, 0), "
                     "COALESCE(m.monthly_rent, 0) FROM melk m LEFT JOIN types t ON t.id = CAST(m.\"Type\" AS INTEGER) "
                     "WHERE m.publish_web = 1 AND (COALESCE(m.status, 'available') = 'available' OR "
                     "(? AND m.status IN ('sold', 'rented'))) ORDER BY m.rowid");
    // The bound flag switches the sold and rented part of the condition; when false, only
    // available listings remain. A null status counts as available.
    st.bind(1, includeSold);
    while (st.step()) {
        // The ordered type keeps fields in insertion order, and the hash is taken over that text.
        // Adding, renaming or reordering fields here changes the hash of every record, so the site
        // would see them all as changed.
        OJson r;
        r["lat"] = st.f64(0);
        r["lng"] = st.f64(1);
        r["type_name"] = st.text(2);
        r["type_icon"] = st.text(3);
        r["metraj"] = st.text(4);
        r["dimension"] = st.text(5);
        r["address"] = st.text(6);
        r["price"] = st.f64(7);
        r["phone"] = st.text(8);
        r["desc"] = st.text(9);
        r["water"] = st.i64(10);
        r["gas"] = st.i64(11);
        r["electricity"] = st.i64(12);
        r["status"] = st.text(13);
        r["deal_type"] = st.text(14);
        r["prepaid_price"] = st.f64(15);
        r["monthly_rent"] = st.f64(16);
        OJson imgs = OJson::array();
        if (auto it = images.find(pairKey(st.f64(0), st.f64(1))); it != images.end()) {
            for (const auto& f : it->second)
                imgs.push_back({{"display_order", f.displayOrder}, {"sha256", f.sha256}, {"mime_type", f.mimeType}});
        }
        r["images"] = imgs;
        // The site skips records whose hash it already has: the hash covers every field and image digest.
        r["hash"] = sha256Hex(r.dump(-1, ' ', false, OJson::error_handler_t::replace));
        // The round trip through text turns the ordered record into the plain JSON type, which
        // sorts its keys. The replace handler swaps invalid UTF-8 for the replacement character,
        // where a strict dump would throw; the hash uses the same handler and so covers the same
        // substituted text.
        records.push_back(Json::parse(r.dump(-1, ' ', false, OJson::error_handler_t::replace)));
    }
    if (!st.ok()) log::error("webpush: snapshot query failed", {{"error", st.error()}});
    return records;
}

namespace {

std::string rfc3339Now() {
    std::string s = server::clockText("%Y-%m-%dT%H:%M:%S%z");
    if (s.size() >= 5) s.insert(s.size() - 2, ":");  // +0330 -> +03:30
    return s;
}

// Reads a counter from the site's answer leniently: a missing or non-numeric value counts as 0,
// and 3.0 counts as 3, so an odd answer does not fail the run.
int64_t count(const Json& j, const char* key) {
    if (!j.contains(key)) return 0;
    const auto& v = j[key];
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number()) return static_cast<int64_t>(v.get<double>());
    return 0;
}

// Uploads the missing images, `parallel` at a time; returns the first failure ("" when none).
std::string uploadMissing(server::ServerContext& ctx, const SiteClient& client, const std::vector<MissingImage>& missing,
                          int parallel, int64_t& uploaded) {
    // Our files by digest: the site names the image, the server decides which file that is.
    std::map<std::string, ImageFile> bySha;
    {
        // The image list is loaded in its own scope, so the connection is not held during the slow
        // uploads. When several files share a digest, emplace keeps the first.
        auto conn = ctx.main->acquire();
        if (!conn) return "webpush: cannot read the image list";
        for (auto& [key, files] : loadImages(ctx, *conn))
            for (auto& f : files) bySha.emplace(f.sha256, f);
    }
    std::atomic<size_t> next{0};
    std::atomic<int64_t> done{0};
    std::mutex errMu;
    std::string firstError;
    auto worker = [&] {
        // The shared atomic counter hands each index to exactly one worker, so no image is sent
        // twice by two threads. A failed upload does not stop the loop; the remaining images are
        // still tried.
        for (size_t i = next++; i < missing.size(); i = next++) {
            const auto& m = missing[i];
            auto it = bySha.find(m.sha256);
            if (it == bySha.end()) continue;  // not ours (any more): nothing to send
            std::ifstream in(it->second.path, std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            ImageUpload up{it->second.lat, it->second.lng, it->second.displayOrder, it->second.sha256,
                           it->second.mimeType, content.str()};
            SiteResult r = client.uploadImage(up);
            if (r.ok) {
                ++done;
            } else {
                log::warn("webpush: image upload failed", {{"sha256", m.sha256}, {"error", r.error}});
                std::lock_guard lock(errMu);
                if (firstError.empty()) firstError = r.error;
            }
        }
    };
    std::vector<std::thread> threads;
    // At least one thread and no more than there are images: a limit of 3 with 2 missing images
    // starts 2, and a limit of 0 starts 1.
    int n = std::max(1, std::min<int>(parallel, static_cast<int>(missing.size())));
    for (int i = 0; i < n; ++i) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    // All workers have been joined, so the total and firstError can be read without the lock.
    uploaded += done;
    return firstError;
}

RunResult runSync(server::ServerContext& ctx, const WebSettings& s, const PublishOptions& o) {
    RunResult out;
    SiteClient client(s.url, s.key);
    Json records = snapshot(ctx, s.includeSold);
    out.summary.totalProps = static_cast<int64_t>(records.size());
    std::string session = uuidV4();
    size_t size = std::max<size_t>(1, o.batchSize);
    // Rounds up: 120 records in batches of 50 give (120 + 49) / 50 = 3. With no records there is
    // still one empty batch, so the site receives a final one.
    size_t batches = records.empty() ? 1 : (records.size() + size - 1) / size;
    std::vector<MissingImage> missing;
    for (size_t b = 0; b < batches; ++b) {
        Json part = Json::array();
        // The upper bound is cut at the record count: the third batch of 120 covers indexes 100 to
        // 119.
        for (size_t i = b * size; i < std::min(records.size(), (b + 1) * size); ++i) part.push_back(records[i]);
        int seq = static_cast<int>(b + 1);
        bool final = b + 1 == batches;
        SiteResult r;
        // Each retry repeats the same session id, sequence number and records. At least one
        // attempt is made even when the option is 0 or negative.
        for (int attempt = 1; attempt <= std::max(1, o.attempts); ++attempt) {
            r = client.pushBatch(session, seq, final, part);
            if (r.ok) break;
            log::warn("webpush: batch " + std::to_string(seq) + " failed (attempt " + std::to_string(attempt) +
                      "): " + r.error);
            // The first failure waits waits[0], the second waits[1], and further ones reuse the
            // last entry. With the defaults that is 2 s, then 10 s, and no wait after the third
            // and last attempt.
            if (attempt < o.attempts && !o.waits.empty())
                std::this_thread::sleep_for(o.waits[std::min<size_t>(attempt - 1, o.waits.size() - 1)]);
        }
        // Giving up on one batch ends the run: later batches, including the final one, are not
        // sent, and images already reported missing are not uploaded. The summary keeps the counts
        // of the batches that went through.
        if (!r.ok) {
            out.ok = false;
            out.error = r.error;
            return out;
        }
        ++out.summary.batches;
        out.summary.inserted += count(r.body, "inserted");
        out.summary.updated += count(r.body, "updated");
        out.summary.skipped += count(r.body, "skipped");
        out.summary.pruned += count(r.body, "pruned");
        for (auto& m : SiteClient::missingImages(r.body)) missing.push_back(std::move(m));
    }
    // Images follow only after every batch was accepted. An upload error marks the run as failed,
    // but the batch counts and the number of images that did arrive stay in the summary.
    if (!missing.empty()) {
        std::string err = uploadMissing(ctx, client, missing, o.parallelUploads, out.summary.imagesUploaded);
        if (!err.empty()) {
            out.ok = false;
            out.error = err;
        }
    }
    return out;
}

}  // namespace

RunResult publish(server::ServerContext& ctx, const PublishOptions& options) {
    RunResult out;
    WebSettings s = readSettings(ctx);
    // Being switched off or not configured is not a failure: ok stays true, only the status says
    // "disabled", and the stored sync time and last error are left untouched.
    if (!s.enabled || !s.configured()) {
        out.summary.status = "disabled";
        return out;
    }
    if (!s.keyError.empty()) {
        out.ok = false;
        out.error = "webpush: the stored site key cannot be opened: " + s.keyError;
    } else {
        out = runSync(ctx, s, options);
    }
    // Both the key error and the result of runSync arrive here, so either kind of failure is
    // stored for display. A failure leaves the last successful sync time as it was.
    auto& db = *ctx.main;
    if (out.ok) {
        settings::setSetting(db, "webpush_last_sync_at", rfc3339Now());
        settings::setSetting(db, "webpush_last_error", "");
        log::info("webpush sync complete", {{"total", out.summary.totalProps},
                                            {"inserted", out.summary.inserted},
                                            {"updated", out.summary.updated},
                                            {"images_uploaded", out.summary.imagesUploaded}});
    } else {
        settings::setSetting(db, "webpush_last_error", out.error);
        log::warn("webpush sync failed", {{"error", out.error}});
    }
    return out;
}

// options_ is declared before loop_ and so is ready when the loop is built. The callback holds
// references to the context and this object, so both must outlive the loop's runs; it drops the
// returned result, whose outcome publish has already stored.
Publisher::Publisher(server::ServerContext& ctx, sync::LoopTimings timings, PublishOptions options)
    : options_(std::move(options)),
      loop_(sync::Target::Website, timings, [&ctx, this] { publish(ctx, options_); }) {}

std::shared_ptr<Publisher> publisher(server::ServerContext& ctx, sync::LoopTimings timings, PublishOptions options) {
    return server::serviceOf<Publisher>(ctx, "webpush", [&] {
        return std::make_shared<Publisher>(ctx, timings, std::move(options));
    });
}

void startLoop(server::ServerContext& ctx, sync::LoopTimings timings, PublishOptions options) {
    publisher(ctx, timings, std::move(options))->loop().start();
}

}  // namespace dravo::webpush
