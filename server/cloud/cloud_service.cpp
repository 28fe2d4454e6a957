/*
 * Collects the listings flagged for sharing from the main database, posts them to the cloud
 * service in numbered batches and stores the outcome in the settings. readSettings supplies the
 * address and token, sharedListings builds the whole JSON array in memory, and syncShared cuts it
 * into parts, sends them under one session id and adds up the counts that come back. Sharer wraps
 * syncShared in a loop, and startLoop starts the loop of the instance that sharer() gets from the
 * server context.
 */
#include "cloud/cloud_service.h"

#include <ctime>

#include "core/clock.h"
#include "cloud/cloud_client.h"
#include "core/context.h"
#include "core/log.h"
#include "crypto/crypto.h"
#include "db/database.h"
#include "secrets/secret_store.h"
#include "settings/app_settings.h"
#include "text/text.h"

namespace dravo::cloud {

using Json = nlohmann::json;

std::string CloudSettings::trimmedUrl() const { return trim(url); }

CloudSettings readSettings(server::ServerContext& ctx) {
    auto& db = *ctx.main;
    CloudSettings s;
    s.url = trim(settings::getSetting(db, "cloud_url"));
    secrets::Secret t = secrets::read(db, ctx.basePath, "cloud_token");
    s.hasToken = t.set;
    s.token = t.value;
    s.tokenError = t.error;
    return s;
}

namespace {

std::string nowText() { return server::clockText("%Y-%m-%d %H:%M:%S"); }

}  // namespace

Json sharedListings(server::ServerContext& ctx) {
    Json out = Json::array();
    auto& db = *ctx.main;
    std::string city = trim(settings::getSetting(db, "office_city"));
    std::string sourceName = settings::getSetting(db, "office_name");
    std::string sourcePhone = settings::getSetting(db, "office_phone");
    // Taken once before the query, so all rows of a run carry the same synced_at.
    std::string synced = nowText();
    auto conn = db.acquire();
    if (!conn) return out;
    // An imported classified belongs to another office: it is never shared, whatever its flag says.
    db::Statement st(*conn,
                     "SELECT COALESCE(t.name, ''), COALESCE(m.metraj, ''), COALESCE(m.dimension, ''), "
                     "COALESCE(m.address, ''), COALESCE(m.price, 0), m.lat, m.lng, COALESCE(m.phone, ''), "
                     "COALESCE(m.\"desc\", ''), COALESCE(m.water, 0), COALESCE(m.gas, 0), COALESCE(m.electricity, 0), "
                     "COALESCE(m.deal_type, 'sale'), COALESCE(m.prepaid_price, 0), COALESCE(m.monthly_rent, 0), "
                     "COALESCE(m.status, 'available') FROM melk m LEFT JOIN types t ON t.id = CAST(m.\"Type\" AS INTEGER) "
                     "WHERE m.share_cloud = 1 AND COALESCE(m.divar_post_id, '') = '' ORDER BY m.rowid");
    while (st.step()) {
        std::string address = st.text(3);
        // With the office city "تهران", the address "ونک" becomes "تهران، ونک" and an empty
        // address becomes "تهران". An address that already starts with the city is left as it is,
        // so the city is not doubled.
        if (!city.empty() && !startsWith(address, city)) address = address.empty() ? city : city + "، " + address;
        out.push_back({{"Type", st.text(0)},        {"Metraj", st.text(1)},       {"Dimension", st.text(2)},
                       {"Address", address},        {"Price", st.f64(4)},         {"Lat", st.f64(5)},
                       {"Lng", st.f64(6)},          {"Phone", st.text(7)},        {"Desc", st.text(8)},
                       {"Water", st.i64(9)},        {"Gas", st.i64(10)},          {"Electricity", st.i64(11)},
                       {"DealType", st.text(12)},   {"PrepaidPrice", st.f64(13)}, {"MonthlyRent", st.f64(14)},
                       {"Status", st.text(15)},     {"source_name", sourceName},  {"source_phone", sourcePhone},
                       {"synced_at", synced}});
    }
    if (!st.ok()) log::error("cloud: shared listings query failed", {{"error", st.error()}});
    return out;
}

SyncResult syncShared(server::ServerContext& ctx, size_t batchSize) {
    SyncResult out;
    CloudSettings s = readSettings(ctx);
    // A skipped run returns with ok still true and touches no setting, so the last sync time and
    // error stay as they were.
    if (!s.configured()) {
        out.skipped = true;
        return out;
    }
    auto& db = *ctx.main;
    // configured() looks at hasToken, not at the token's text, so a stored token that could not be
    // opened is caught here, before any network call.
    if (!s.tokenError.empty()) {
        out.ok = false;
        out.error = "cloud: the stored credential cannot be opened";
    } else {
        CloudClient client(s.url, s.token);
        Json listings = sharedListings(ctx);
        std::string session = uuidV4();
        // A batch size of 0 is raised to 1, since the next line divides by it.
        size_t size = std::max<size_t>(1, batchSize);
        // Rounds up: 250 listings in batches of 100 give (250 + 99) / 100 = 3. An empty list still
        // makes one batch, so the service gets a final call even with nothing to share.
        size_t batches = listings.empty() ? 1 : (listings.size() + size - 1) / size;
        int64_t inserted = 0, updated = 0, pruned = 0;
        Json last;
        for (size_t b = 0; b < batches && out.ok; ++b) {
            Json part = Json::array();
            // The upper bound is cut to the list's length: for 250 listings the third batch runs
            // from 200 to 249.
            for (size_t i = b * size; i < std::min(listings.size(), (b + 1) * size); ++i) part.push_back(listings[i]);
            // Batch numbers start at 1, and the final flag is true for the last batch alone.
            CloudResult r = client.syncBatch(session, static_cast<int>(b + 1), b + 1 == batches, part);
            if (!r.ok) {
                out.ok = false;
                out.error = r.error;
                break;
            }
            last = r.body;
            inserted += last.value("inserted", int64_t{0});
            updated += last.value("updated", int64_t{0});
            pruned += last.value("pruned", int64_t{0});
        }
        if (out.ok) {
            // The counts are summed over the batches, but total and balance come from the last
            // answer. Without a total there the number of listings is used, and a missing balance
            // becomes null.
            out.totals = {{"total", last.value("total", static_cast<int64_t>(listings.size()))},
                          {"inserted", inserted},
                          {"updated", updated},
                          {"pruned", pruned},
                          {"balance", last.contains("balance") ? last["balance"] : Json()}};
        }
    }
    if (out.ok) {
        settings::setSetting(db, "cloud_last_sync", nowText());
        settings::setSetting(db, "cloud_last_sync_error", "");
        log::info("cloud sync complete", {{"total", out.totals["total"].dump()},
                                          {"inserted", out.totals["inserted"].dump()},
                                          {"updated", out.totals["updated"].dump()},
                                          {"pruned", out.totals["pruned"].dump()},
                                          {"balance", out.totals["balance"].dump()}});
    } else {
        // A failure writes only the error; cloud_last_sync keeps the time of the last success.
        settings::setSetting(db, "cloud_last_sync_error", out.error);
        log::warn("cloud sync failed", {{"error", out.error}});
    }
    return out;
}

// The loop's callback holds a reference to ctx, so the context must outlive the Sharer. It drops
// the SyncResult, because syncShared has already put the outcome in the settings and the log.
Sharer::Sharer(server::ServerContext& ctx, sync::LoopTimings timings)
    : loop_(sync::Target::Cloud, timings, [&ctx] { syncShared(ctx); }) {}

std::shared_ptr<Sharer> sharer(server::ServerContext& ctx, sync::LoopTimings timings) {
    // The timings reach a Sharer only through this factory, so they change nothing when an
    // existing instance is returned.
    return server::serviceOf<Sharer>(ctx, "cloud", [&] { return std::make_shared<Sharer>(ctx, timings); });
}

void startLoop(server::ServerContext& ctx, sync::LoopTimings timings) { sharer(ctx, timings)->loop().start(); }

}  // namespace dravo::cloud
