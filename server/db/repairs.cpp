// One-time data repairs run at start. Each one writes its marker only after it has finished, so an
// interrupted repair runs again at the next start.
#include <nlohmann/json.hpp>

#include "db/default_templates.h"
#include "db/migrate_util.h"
#include "core/log.h"
#include "text/text.h"

namespace dravo::db::migrate {

namespace {

// A value counts as missing when nothing is left after trimming or when it is exactly "0": " 0 "
// is missing, while "00" is kept as a value.
bool emptyOrZero(const std::string& v) {
    std::string t = trim(v);
    return t.empty() || t == "0";
}

// Recovered values: "-..." placeholders of older versions are not phones either.
bool unusable(const std::string& v) { return emptyOrZero(v) || v[0] == '-'; }

void migrationFailed(std::string_view error) { log::error("Migration failed: ", {{"error", error}}); }

// Writes the repair's marker with its changes; false (logged) when they could not be committed.
bool markDone(Connection& c, Transaction& tx, std::string_view marker) {
    setMarker(c, marker);
    Status s = tx.commit();
    if (!s) migrationFailed(s.error);
    return s.ok;
}

}  // namespace

// Fills an empty "_new" column from its legacy column, customer by customer. A real current value
// wins over the legacy one, and a value another customer already holds is not copied. A missing
// "_new" column or a failed read returns before markDone, so the work is tried again at the next
// start.
void legacyCustomerBackfill(Connection& c) {
    const char* marker = "customers_legacy_backfill_v2";
    if (markerDone(c, marker) || !tableExists(c, "customers")) return;
    struct Pair {
        const char *legacy, *current;
    };
    // The order fixes the positions below: pair k is read into v[k * 2] (legacy) and v[k * 2 + 1]
    // (current), so national_id is v[4] and national_id_new is v[5].
    const Pair pairs[] = {{"phone1", "phone1_new"}, {"phone2", "phone2_new"}, {"national_id", "national_id_new"}};
    for (const auto& p : pairs)
        if (!columnExists(c, "customers", p.legacy) || !columnExists(c, "customers", p.current)) {
            // A file without the legacy columns has nothing to copy.
            if (!columnExists(c, "customers", p.legacy)) continue;
            log::error("Migration failed: ", {{"error", std::string("missing column ") + p.current}});
            return;
        }

    Transaction tx(c);
    if (!tx.ok()) return migrationFailed(tx.error());
    int changed = 0;
    // All rows are read before the first UPDATE, so no SELECT is still stepping through customers
    // while its rows are changed.
    std::vector<std::pair<int64_t, std::vector<std::string>>> rows;
    {
        std::string cols = "id";
        for (const auto& p : pairs) {
            // An absent legacy column is read as '' to keep six values per row, and the cast makes
            // a phone stored as a number arrive as text.
            bool has = columnExists(c, "customers", p.legacy);
            cols += has ? std::string(", CAST(\"") + p.legacy + "\" AS TEXT)" : std::string(", ''");
            cols += std::string(", \"") + p.current + "\"";
        }
        Statement st(c, "SELECT " + cols + " FROM customers ORDER BY id");
        while (st.step()) {
            std::vector<std::string> v;
            for (int i = 1; i <= 6; ++i) v.push_back(st.text(i));
            rows.emplace_back(st.i64(0), std::move(v));
        }
        // step() also ends the loop on an error; without this check a half-read table would be
        // marked as done.
        if (!st.ok()) return migrationFailed(st.error());
    }
    for (const auto& [id, v] : rows) {
        std::string sets;
        std::vector<std::string> values;
        for (size_t k = 0; k < 3; ++k) {
            const auto& p = pairs[k];
            std::string legacy = trim(v[k * 2]);
            const std::string& current = v[k * 2 + 1];
            if (!emptyOrZero(current) || legacy.empty() || legacy == "0") continue;
            // "-" followed by a time stamp is what older versions stored for "none" in these NOT NULL UNIQUE
            // columns: a placeholder, not a phone number or national id.
            if (legacy[0] == '-') continue;
            // A unique index refuses a second equal phone1_new or national_id_new, and one refusal
            // would lose the row's whole UPDATE, so a taken value is left out beforehand. Earlier
            // rows' updates are already visible on this connection: if ids 3 and 8 share a legacy
            // phone, 3 gets it and 8 stays empty.
            Statement taken(c, std::string("SELECT 1 FROM customers WHERE id != ? AND \"") + p.current + "\" = ?");
            taken.bindAll(id, legacy);
            if (taken.step()) continue;
            sets += std::string(sets.empty() ? "" : ", ") + "\"" + p.current + "\" = ?";
            values.push_back(legacy);
        }
        if (sets.empty()) continue;
        Statement up(c, "UPDATE customers SET " + sets + " WHERE id = ?");
        // Values are bound in the order their columns were added to sets, the id last: with two
        // columns they take 1 and 2 and the id takes 3.
        int i = 1;
        for (const auto& val : values) up.bind(i++, val);
        up.bind(i, id);
        if (Status s = up.run(); !s) {
            log::error("Migration failed: ", {{"error", s.error}, {"customer_id", id}});
            continue;
        }
        ++changed;
    }
    if (markDone(c, tx, marker)) log::info("Backfilled legacy customer columns", {{"rows", changed}});
}

// Reduces unusual deal types to 'sale' or 'rental'. The steps run from sure to assumed: known
// spellings first, then the type of the invoiced property, then 'sale' for what is left. The order
// matters, since the last step leaves nothing for the others to recognise.
void commissionDealTypeRepair(Connection& c) {
    const char* marker = "commission_deal_type_normalized_v1";
    if (markerDone(c, marker) || !tableExists(c, "commissions") || !columnExists(c, "commissions", "deal_type")) return;
    // COALESCE turns NULL into '', because NULL NOT IN (...) is not true and such rows would be
    // missed.
    const char* abnormal = "COALESCE(LOWER(TRIM(deal_type)), '') NOT IN ('sale', 'rental')";
    Transaction tx(c);
    auto any = queryInt(c, std::string("SELECT COUNT(*) FROM commissions WHERE ") + abnormal);
    if (any && *any > 0) {
        auto step = [&](const char* what, const std::string& sql) {
            Status s = c.exec(sql);
            if (!s) log::error(std::string("commission deal_type repair failed (") + what + ")", {{"error", s.error}});
        };
        // The Persian words for rental and sale are mapped as well; TRIM and LOWER also turn '
        // Rental' into 'rental'.
        step("rental", "UPDATE commissions SET deal_type = 'rental' WHERE LOWER(TRIM(deal_type)) IN ('rental', 'اجاره')");
        step("sale", "UPDATE commissions SET deal_type = 'sale' WHERE LOWER(TRIM(deal_type)) IN ('sale', 'فروش')");
        if (columnExists(c, "commissions", "invoice_id") && columnExists(c, "invoices", "property_lat") &&
            columnExists(c, "melk", "deal_type"))
            step("derive",
                 std::string("UPDATE commissions SET deal_type = 'rental' WHERE ") + abnormal +
                     " AND EXISTS (SELECT 1 FROM invoices i JOIN melk m ON m.lat = i.property_lat AND m.lng = "
                     "i.property_lng WHERE i.id = commissions.invoice_id AND LOWER(TRIM(m.deal_type)) IN ('rental', "
                     "'اجاره'))");
        step("default", std::string("UPDATE commissions SET deal_type = 'sale' WHERE ") + abnormal);
    }
    markDone(c, tx, marker);
}

namespace {

// Takes the first name that holds a string or an integer; null and other types fall through to the
// next name. A string ends the search even when it is empty, and an integer such as 912 comes back
// as "912".
std::string member(const nlohmann::json& obj, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        auto it = obj.find(n);
        if (it == obj.end()) continue;
        if (it->is_string()) return trim(it->get<std::string>());
        if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    }
    return {};
}

struct Phones {
    std::string phone1, phone2;
};

// The phones of the newest create or update entry of this customer in the activity log.
Phones phonesFromActivity(Connection& c, int64_t id) {
    Phones out;
    if (!tableExists(c, "activity_log")) return out;
    // Only the newest entry is looked at: when it carries no phone, older ones are not searched.
    Statement st(c,
                 "SELECT new_values FROM activity_log WHERE entity_type = 'customer' AND entity_id = ? AND action IN "
                 "('create', 'update') ORDER BY id DESC LIMIT 1");
    st.bind(1, std::to_string(id));
    if (!st.step()) return out;
    // With exceptions turned off, broken JSON gives a discarded value instead of a throw, and the
    // customer simply has no phones from the log.
    auto doc = nlohmann::json::parse(st.text(0), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return out;
    // Entries carry either the request ("phone1") or the stored record ("Phone1").
    out.phone1 = member(doc, {"phone1", "Phone1", "phone1_new"});
    out.phone2 = member(doc, {"phone2", "Phone2", "phone2_new"});
    return out;
}

Phones phonesFromArchive(Connection* archive, int64_t id) {
    Phones out;
    if (!archive || !tableExists(*archive, "customers")) return out;
    // Builds the SQL expression for one phone from the columns this archive file has. With both
    // present, blank and '0' become NULL, so COALESCE falls back to the legacy column: current ' 0
    // ' and legacy 912 give '912'. With neither it selects ''.
    auto col = [&](const char* current, const char* legacy) -> std::string {
        if (columnExists(*archive, "customers", current))
            return legacy && columnExists(*archive, "customers", legacy)
                       ? std::string("COALESCE(NULLIF(NULLIF(TRIM(\"") + current + "\"), ''), '0'), CAST(\"" + legacy +
                             "\" AS TEXT))"
                       : std::string("\"") + current + "\"";
        if (columnExists(*archive, "customers", legacy)) return std::string("CAST(\"") + legacy + "\" AS TEXT)";
        return "''";
    };
    Statement st(*archive, "SELECT " + col("phone1_new", "phone1") + ", " + col("phone2_new", "phone2") +
                               " FROM customers WHERE id = ?");
    st.bind(1, id);
    if (st.step()) {
        out.phone1 = trim(st.text(0));
        out.phone2 = trim(st.text(1));
    }
    return out;
}

}  // namespace

// Picks customers with a missing first phone or a placeholder, recovers phones from the activity
// log or else the archive, and writes only rows whose values change. A null archive just means one
// source fewer.
void customerPhoneRepair(Connection& c, Connection* archive) {
    const char* marker = "customers_phone_repair_v2";
    if (markerDone(c, marker) || !tableExists(c, "customers")) return;
    for (const char* col : {"phone1_new", "phone2_new", "national_id_new"})
        if (!columnExists(c, "customers", col)) return migrationFailed(std::string("missing column ") + col);
    bool hasLegacyPhone = columnExists(c, "customers", "phone1");
    // An empty phone2_new alone does not select a row, only '0' does; on a row selected for
    // another reason an empty second phone is looked up too.
    std::string where = "phone1_new IS NULL OR TRIM(phone1_new) IN ('', '0') OR TRIM(phone2_new) = '0' OR "
                        "national_id_new LIKE '-%'";
    if (hasLegacyPhone) where += " OR phone1 IS NULL OR TRIM(phone1) IN ('', '0')";

    struct Row {
        int64_t id;
        std::string phone1, phone2, nationalId, legacyPhone1;
        bool phone1Null;
    };
    std::vector<Row> rows;
    {
        Statement st(c, std::string("SELECT id, phone1_new, phone2_new, national_id_new, ") +
                            (hasLegacyPhone ? "CAST(phone1 AS TEXT)" : "''") + ", phone1_new IS NULL FROM customers WHERE " +
                            where + " ORDER BY id");
        while (st.step()) rows.push_back({st.i64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.i64(5) != 0});
        if (!st.ok()) return migrationFailed(st.error());
    }

    Transaction tx(c);
    if (!tx.ok()) return migrationFailed(tx.error());
    int repaired = 0;
    for (const auto& r : rows) {
        std::string phone1 = trim(r.phone1), phone2 = trim(r.phone2), nationalId = r.nationalId;
        if (emptyOrZero(phone1) || emptyOrZero(phone2)) {
            Phones act = phonesFromActivity(c, r.id);
            Phones arc;
            bool archiveRead = false;
            // The log comes first; the archive is read at most once per customer, and only when
            // the log has no usable value for a wanted phone. The member pointer chooses which
            // phone.
            auto recovered = [&](std::string Phones::*field) {
                if (!unusable(act.*field)) return act.*field;
                if (!archiveRead) {
                    arc = phonesFromArchive(archive, r.id);
                    archiveRead = true;
                }
                return unusable(arc.*field) ? std::string() : arc.*field;
            };
            if (emptyOrZero(phone1)) {
                std::string candidate = recovered(&Phones::phone1);
                phone1.clear();
                if (!candidate.empty()) {
                    Statement taken(c, "SELECT 1 FROM customers WHERE id != ? AND phone1_new = ?");
                    taken.bindAll(r.id, candidate);
                    if (taken.step())
                        log::warn("customer repair: recovered phone belongs to another row", {{"customer_id", r.id}});
                    else
                        phone1 = candidate;
                }
            }
            if (emptyOrZero(phone2)) {
                // phone2_new has no unique index, so no other row needs checking; without a find,
                // "0" becomes empty.
                std::string candidate = recovered(&Phones::phone2);
                phone2 = candidate;
            }
        }
        // '' is outside the partial unique index on national_id_new, so several customers may have
        // their placeholder cleared.
        if (!nationalId.empty() && nationalId[0] == '-') nationalId.clear();
        std::string legacy = r.legacyPhone1;
        if (hasLegacyPhone && emptyOrZero(legacy) && !phone1.empty()) legacy = phone1;

        bool same = phone1 == r.phone1 && phone2 == r.phone2 && nationalId == r.nationalId &&
                    legacy == r.legacyPhone1 && !(r.phone1Null && !phone1.empty());
        if (same) continue;
        // An empty first phone is stored as NULL: the unique index on phone1_new would refuse a second ''.
        bool writeLegacy = hasLegacyPhone && legacy != r.legacyPhone1;
        Statement up(c, std::string("UPDATE customers SET phone1_new = ?, phone2_new = ?, national_id_new = ?") +
                            (writeLegacy ? ", phone1 = ?" : "") + " WHERE id = ?");
        int i = 1;
        if (phone1.empty()) up.bind(i++, nullptr);
        else up.bind(i++, phone1);
        up.bind(i++, phone2);
        up.bind(i++, nationalId);
        if (writeLegacy) up.bind(i++, legacy);
        up.bind(i, r.id);
        if (Status s = up.run(); !s) {
            log::error("Migration failed: ", {{"error", s.error}, {"customer_id", r.id}});
            continue;
        }
        ++repaired;
    }
    if (markDone(c, tx, marker)) log::info("Customer phone repair finished", {{"count", repaired}});
}

// Seeds one template per category. The marker is kept apart from the template, so a deleted
// template is not seeded again, while a category added to defaultTemplates() later is seeded at
// the next start.
void seedDefaultTemplates(Connection& c) {
    if (!tableExists(c, "contract_templates")) return;
    for (const auto& t : defaultTemplates()) {
        std::string marker = std::string("seeded_default_template_") + t.category;
        if (markerDone(c, marker)) continue;
        // The template and its marker go in together, so an interruption cannot seed it twice.
        Transaction tx(c);
        Statement st(c, "INSERT INTO contract_templates (name, type, category, body) VALUES (?, 'general', ?, ?)");
        st.bindAll(t.name, t.category, t.body);
        Status s = st.run();
        // A missing marker counts as failure: without the commit the insert is not kept either,
        // and the next start tries again.
        if (s && !writeSetting(c, marker, "1")) s = Status::failure("marker not written");
        if (s) s = tx.commit();
        if (!s) {
            log::error("Migration failed: ", {{"error", s.error}, {"category", t.category}});
            continue;
        }
        log::info("Seeded default template", {{"category", t.category}, {"name", t.name}});
    }
}

}  // namespace dravo::db::migrate
