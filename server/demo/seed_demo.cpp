/*
 * Fills the main database with a repeatable demonstration office inside one transaction. seedDemo
 * takes a connection, switches foreign keys off, lets a Seeder run, and deletes the image folders
 * it made if the run fails. Seeder::run refuses a database that already holds properties unless a
 * reset is asked for, then goes through its steps in a fixed order. The properties step fills
 * props_, which customers, link, contracts and accounting read; customers fills customerIds_,
 * which link and smsLog pick from. The random values come from one generator with a fixed seed, so
 * adding, removing or moving a draw changes the data produced after it.
 */
#include "demo/seed_demo.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "accounting/operations.h"
#include "core/context.h"
#include "auth/permissions.h"
#include "crypto/crypto.h"
#include "password/password.h"
#include "db/database.h"
#include "demo/placeholder_jpeg.h"
#include "jalali/jalali.h"

namespace dravo::demo {
namespace {

namespace fs = std::filesystem;

// Changing this changes the whole office. The same build repeats its data exactly, but the
// standard leaves the distribution algorithms open, so another standard library may turn the same
// seed into other values.
constexpr uint32_t kSeed = 14040101;
constexpr int kProperties = 200;
// At least two are needed: link looks for a buyer who differs from the owner and would loop
// forever with one customer.
constexpr int kCustomers = 110;
// The administrator is not counted here. He has id 1 and these agents get ids 2 to 9, a range that
// properties, accounting and zones rely on.
constexpr int kAgents = 8;

// A centre point with the name that goes into addresses and customers' wishes. ZoneDef refers to
// these entries by index, so reordering the array moves the zones.
struct Neighbourhood {
    const char* name;
    double lat, lng;
};

// Real neighbourhood centres of Tehran.
constexpr std::array<Neighbourhood, 12> kNeighbourhoods = {{
    {"تجریش", 35.8048, 51.4336},     {"نیاوران", 35.8150, 51.4700},  {"زعفرانیه", 35.8030, 51.4150},
    {"ونک", 35.7570, 51.4100},        {"سعادت آباد", 35.7850, 51.3770}, {"پاسداران", 35.7750, 51.4700},
    {"یوسف آباد", 35.7300, 51.4030},  {"اکباتان", 35.7090, 51.3090},   {"تهران‌پارس", 35.7380, 51.5380},
    {"نارمک", 35.7400, 51.5050},      {"شهرک غرب", 35.7600, 51.3650},  {"جردن", 35.7700, 51.4170},
}};

// Ranges from which a listing of this type is drawn. The colour is stored in the icon column, and
// the price range is used for sales only; rentals have ranges of their own in properties.
struct TypeDef {
    const char* name;
    const char* colour;
    double minArea, maxArea;
    double pricePerMetreMin, pricePerMetreMax;  // toman
};

// The order matters: position plus one is the id in the types table, and properties treats id 4 as
// land.
constexpr std::array<TypeDef, 5> kTypes = {{
    {"آپارتمان", "#3498db", 55, 220, 60e6, 180e6},
    {"ویلایی", "#27ae60", 150, 600, 80e6, 250e6},
    {"مغازه", "#e67e22", 20, 120, 150e6, 400e6},
    {"زمین", "#8e6e53", 100, 1000, 40e6, 150e6},
    {"دفتر کار", "#9b59b6", 40, 300, 70e6, 200e6},
}};

constexpr std::array<const char*, 12> kStreets = {"ولیعصر", "شریعتی", "میرداماد", "فرشته",   "گلستان", "بهار",
                                                  "نیلوفر", "لاله",   "سرو",     "صبا",     "یاس",    "ارغوان"};
constexpr std::array<const char*, 10> kFirstNames = {"علی", "زهرا", "محمد", "مریم", "رضا",
                                                     "فاطمه", "حسین", "سارا", "مهدی", "نرگس"};
constexpr std::array<const char*, 10> kLastNames = {"احمدی", "محمدی", "رضایی", "حسینی", "کریمی",
                                                    "موسوی", "جعفری", "صادقی", "رحیمی", "نوری"};
constexpr std::array<Rgb, 5> kPalette = {{{52, 152, 219}, {46, 204, 113}, {230, 126, 34}, {155, 89, 182}, {241, 196, 15}}};

// Good for a single run: the generator and the collected rows are not reset between calls. The
// methods share one connection, so their writes belong to the transaction opened in run.
class Seeder {
public:
    Seeder(server::ServerContext& ctx, db::Connection& conn) : ctx_(ctx), conn_(conn), rng_(kSeed) {}

    bool run(bool reset, SeedSummary& summary, std::string& error);
    // Image folders this run made, to be taken away again when the run fails: the database rolls back, the
    // files would stay.
    const std::vector<std::string>& madeFolders() const { return madeFolders_; }

private:
    // What later steps need to know about a row in melk, kept in memory so that they need not read
    // it back. The pair lat and lng identifies the property in the other tables.
    struct Property {
        int64_t type;
        double lat, lng;
        double area;
        // A sale has only a price and a rental only prepaid and rent; the unused ones are 0.
        double price, prepaid, rent;
        std::string dealType, status, neighbourhood;
        int64_t agentId;
        // 0 means that no customer is linked. link sets both or neither.
        int64_t owner = 0, buyer = 0;
    };

    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    // Both ends can come up, unlike uniform, which leaves out its upper end.
    int64_t between(int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng_); }
    bool chance(double p) { return uniform(0, 1) < p; }
    // Returns a reference into the container, which must not be empty: the upper bound is size
    // minus one, and the range would be inverted.
    template <class C>
    const auto& pick(const C& c) {
        return c[static_cast<size_t>(between(0, static_cast<int64_t>(std::size(c)) - 1))];
    }
    // Built as text so that leading zeros survive in phone and identity numbers.
    std::string digits(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + between(0, 9)));
        return s;
    }

    // Binds the arguments to the question marks in order and runs the statement once. `error` is
    // written only on failure, so callers can chain calls with || and report the first that
    // failed.
    template <class... A>
    bool exec(std::string& error, const std::string& sql, const A&... args) {
        db::Statement st(conn_, sql);
        st.bindAll(args...);
        db::Status s = st.run();
        if (!s) error = s.error;
        return s.ok;
    }
    // Logs the row as the work of agent 1, the administrator. The old values are an empty object
    // because seeding only creates things.
    bool activity(std::string& error, const char* action, const char* entity, const std::string& id,
                  const nlohmann::ordered_json& values) {
        return exec(error,
                    "INSERT INTO activity_log (agent_id, agent_name, action, entity_type, entity_id, old_values, "
                    "new_values) VALUES (1, 'مدیر سیستم', ?, ?, ?, '{}', ?)",
                    action, entity, id, values.dump());
    }

    bool wipe(std::string& error);
    bool types(std::string& error);
    bool agents(std::string& error);
    bool properties(std::string& error);
    bool customers(std::string& error);
    bool link(std::string& error);
    bool contracts(std::string& error);
    bool accounting(std::string& error);
    bool zones(std::string& error);
    bool smsLog(std::string& error);

    server::ServerContext& ctx_;
    db::Connection& conn_;
    std::mt19937 rng_;
    // Filled by properties and completed by link, which adds owner and buyer in place; contracts
    // and accounting must therefore come after link.
    std::vector<Property> props_;
    std::vector<int64_t> customerIds_;
    int agentCount_ = 0;
    std::vector<std::string> madeFolders_;
};

// Gives six decimals, the precision to which properties rounds its coordinates: 35.8048 becomes
// "35.804800". Equal texts therefore mean the same place.
std::string coordText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// Turns a coordinate into its half of an upload folder name: 35.8048 becomes "35_804800".
std::string folderPart(double v) {
    std::string s = coordText(v);
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

// Empties the business tables. It runs inside the transaction of run, so a step that fails later
// brings the old data back as well.
bool Seeder::wipe(std::string& error) {
    static constexpr const char* kTables[] = {
        "property_images", "invoice_payments", "invoice_items", "commissions", "salary_advances", "salaries",
        "agent_salary_config", "transactions", "invoices", "transaction_categories", "bank_accounts", "zone_agents",
        "zones", "contracts", "contract_templates", "activity_log", "sms_log", "melk", "customers", "agents",
        "agent_permissions", "types"};
    // A table name cannot be bound as a parameter, so it is joined into the SQL; the names come
    // from the constant list above.
    for (const char* t : kTables) {
        std::string err;
        if (!exec(err, std::string("DELETE FROM \"") + t + "\"")) {
            error = "wipe: delete " + std::string(t) + ": " + err;
            return false;
        }
        // Fresh ids, so that two seeded offices are identical row for row.
        exec(err, "DELETE FROM sqlite_sequence WHERE name = ?", t);
    }
    std::string err;
    // In LIKE a bare underscore matches any character, so the pattern escapes it to match
    // literally. Other settings stay, which is why later inserts into app_settings must cope with
    // keys that exist.
    if (!exec(err, "DELETE FROM app_settings WHERE key LIKE 'seeded\\_default\\_template\\_%' ESCAPE '\\' OR key = "
                   "'demo_seeded'")) {
        error = "wipe: " + err;
        return false;
    }
    return true;
}

bool Seeder::types(std::string& error) {
    // Ids are given explicitly so that they match the position in kTypes, whatever the table
    // assigned before.
    int64_t id = 1;
    for (const auto& t : kTypes)
        if (!exec(error, "INSERT INTO types (id, name, icon) VALUES (?, ?, ?)", id++, t.name, t.colour)) return false;
    return true;
}

bool Seeder::agents(std::string& error) {
    // run looks only at melk before seeding, so without a reset there may already be agents here.
    // Clearing them leaves the fixed ids 1 to 9 free.
    if (!exec(error, "DELETE FROM agent_permissions") || !exec(error, "DELETE FROM agents")) return false;
    // An empty hash is how password::hash reports failure; storing it would leave an account
    // without a usable password.
    auto hashed = [&](const std::string& pass, std::string& hash) {
        hash = password::hash(pass);
        if (hash.empty()) error = "password hashing failed";
        return !hash.empty();
    };
    auto grantDefaults = [&](int64_t id, const char* role) {
        return exec(error, "INSERT INTO agent_permissions (agent_id, permissions) VALUES (?, ?)", id,
                    auth::encodePermissionArray(auth::DefaultPermissions(role)));
    };
    std::string adminHash;
    if (!hashed(demoAdminPassword(), adminHash)) return false;
    if (!exec(error,
              "INSERT INTO agents (id, first_name, last_name, role, username, password, is_active, notes) VALUES "
              "(1, 'مدیر', 'سیستم', 'admin', 'admin', ?, 1, 'حساب نمایشی دمو')",
              adminHash) ||
        !grantDefaults(1, "admin"))
        return false;
    for (int i = 0; i < kAgents; ++i) {
        // Id 1 is taken by the administrator, so the numbers in id and username differ by one:
        // "agent1" has id 2 and "agent8" id 9.
        int64_t id = i + 2;
        std::string phone = "09" + digits(9);
        std::string national = digits(10);
        // Each account a salt of its own; none of them the administrator's password.
        std::string hash;
        if (!hashed(demoAgentPassword(), hash)) return false;
        // The share is drawn in steps of ten: 30, 40, 50 or 60 percent.
        if (!exec(error,
                  "INSERT INTO agents (id, first_name, last_name, phone, national_id, role, username, password, "
                  "is_active, notes, agency_share_percent) VALUES (?, ?, ?, ?, ?, 'agent', ?, ?, 1, 'حساب نمایشی "
                  "دمو', ?)",
                  id, pick(kFirstNames), pick(kLastNames), phone, national, "agent" + std::to_string(i + 1), hash,
                  static_cast<double>(between(3, 6) * 10)) ||
            !grantDefaults(id, "agent"))
            return false;
    }
    // Counts the administrator too, so the summary reports 9.
    agentCount_ = kAgents + 1;
    return true;
}

// Draws each listing around a random neighbourhood, writes it with its log entry, gives every
// fourth one photographs, and keeps it in props_ for the later steps.
bool Seeder::properties(std::string& error) {
    // Coordinates serve as the key of a property, so two listings must not share a point. They are
    // compared as text, in the form used for log ids and folder names.
    std::set<std::pair<std::string, std::string>> used;
    std::error_code ec;
    for (int i = 0; i < kProperties; ++i) {
        Property p;
        const auto& hood = pick(kNeighbourhoods);
        p.neighbourhood = hood.name;
        do {
            // An offset of 0.012 degrees is about 1.3 km north or south. Rounding to six decimals
            // keeps the stored number in step with its text: 35.8082567 is stored as 35.808257.
            p.lat = std::round((hood.lat + uniform(-0.012, 0.012)) * 1e6) / 1e6;
            p.lng = std::round((hood.lng + uniform(-0.012, 0.012)) * 1e6) / 1e6;
        } while (!used.insert({coordText(p.lat), coordText(p.lng)}).second);
        p.type = between(1, static_cast<int64_t>(kTypes.size()));
        // Type ids start at 1 and the array at 0.
        const auto& t = kTypes[static_cast<size_t>(p.type - 1)];
        p.area = std::round(uniform(t.minArea, t.maxArea));
        // For land the && stops before chance is called, so no random number is used up; about 35
        // percent of the other types become rentals.
        bool rental = p.type != 4 && chance(0.35);  // land is only sold
        p.dealType = rental ? "rental" : "sale";
        if (rental) {
            p.price = 0;
            // Rounded to whole millions: 100 metres at 5,234,567 make 523,456,700, stored as
            // 523,000,000.
            p.prepaid = std::round(p.area * uniform(2e6, 12e6) / 1e6) * 1e6;
            // Rent is rounded to steps of 100,000, so 100 metres at 123,456 give 12,300,000 rather
            // than 12,345,600.
            p.rent = std::round(p.area * uniform(80e3, 400e3) / 1e5) * 1e5;
        } else {
            p.price = std::round(p.area * uniform(t.pricePerMetreMin, t.pricePerMetreMax) / 1e6) * 1e6;
            p.prepaid = p.rent = 0;
        }
        double roll = uniform(0, 1);
        // About four in five stay available. The later steps take any other status as a closed
        // deal that needs a contract and an invoice.
        p.status = roll < 0.8 ? "available" : (rental ? "rented" : "sold");
        // Listings go to ids 2 to 9, so the administrator holds none.
        p.agentId = between(2, kAgents + 1);
        std::string address = std::string("تهران، ") + hood.name + "، خیابان " + pick(kStreets) + "، پلاک " +
                              std::to_string(between(1, 180));
        std::string phone = "09" + digits(9);
        int water = chance(0.95), gas = chance(0.9), electricity = chance(0.97);
        // The area was rounded above, so casting it to int for the text loses nothing.
        if (!exec(error,
                  "INSERT INTO melk (Type, metraj, dimension, address, price, lat, lng, phone, desc, water, gas, "
                  "electricity, agent_id, status, prepaid_price, monthly_rent, deal_type, publish_web, share_cloud) "
                  "VALUES (?, ?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                  std::to_string(p.type), std::to_string(static_cast<int>(p.area)), address, p.price, p.lat, p.lng,
                  phone, std::string(t.name) + " در " + hood.name + "، نورگیر و دسترسی مناسب", water, gas,
                  electricity, p.agentId, p.status, p.prepaid, p.rent, p.dealType, static_cast<int>(chance(0.3))))
            return false;
        nlohmann::ordered_json values = {{"Type", p.type}, {"Metraj", std::to_string(static_cast<int>(p.area))},
                                         {"Address", address}, {"Price", p.price}, {"Lat", p.lat},
                                         {"Lng", p.lng}, {"Status", p.status}, {"DealType", p.dealType}};
        if (!activity(error, "create", "property", coordText(p.lat) + "," + coordText(p.lng), values)) return false;

        // With 200 properties this picks i = 0, 4, ... 196, so 50 of them have photographs.
        if (i % 4 == 0) {
            std::string folder = ctx_.file("uploads/" + folderPart(p.lat) + "_" + folderPart(p.lng));
            // Noted before it is created, and only when it was not there already: a failed run
            // deletes the folders in this list with all their contents, and must not take one that
            // existed earlier.
            if (!fs::exists(folder, ec)) madeFolders_.push_back(folder);
            fs::create_directories(folder, ec);
            int images = static_cast<int>(between(1, 3));
            for (int k = 0; k < images; ++k) {
                std::string name = "demo_" + std::to_string(i) + "_" + std::to_string(k) + ".jpg";
                std::string path = folder + "/" + name;
                Rgb top = pick(kPalette), bottom = pick(kPalette);
                // Needs the folder to exist. If it could not be created, the run ends here because
                // the file cannot be opened.
                if (!writeGradientJpeg(path, 800, 600, top, bottom, error)) return false;
                int64_t size = static_cast<int64_t>(fs::file_size(path, ec));
                // The row holds a path relative to the data directory, while the file itself was
                // written through the full path from ctx_.file.
                if (!exec(error,
                          "INSERT INTO property_images (property_lat, property_lng, file_path, original_name, "
                          "mime_type, file_size, display_order) VALUES (?, ?, ?, ?, 'image/jpeg', ?, ?)",
                          p.lat, p.lng, "uploads/" + folderPart(p.lat) + "_" + folderPart(p.lng) + "/" + name, name,
                          size, k))
                    return false;
            }
        }
        // Must stay the last use of p, whose strings are moved away here.
        props_.push_back(std::move(p));
    }
    return true;
}

// Builds each customer's wishes from a random listing in props_, so properties must have run. The
// customer also gets that listing's agent, neighbourhood, type and kind of deal.
bool Seeder::customers(std::string& error) {
    // Redrawing until insert succeeds keeps phones and national ids unique among the customers.
    std::set<std::string> phones, nationals;
    for (int i = 0; i < kCustomers; ++i) {
        const Property& p = pick(props_);
        std::string phone, national;
        do phone = "0912" + digits(7);
        while (!phones.insert(phone).second);
        do national = digits(10);
        while (!nationals.insert(national).second);
        std::string first = pick(kFirstNames), last = pick(kLastNames);
        // Criteria loosened around a real listing, so matching finds it and its neighbours.
        double sizeMin = std::floor(p.area * 0.75), sizeMax = std::ceil(p.area * 1.3);
        // The pair for the other kind of deal stays at 0. Lower bounds are rounded down and upper
        // ones up, so rounding cannot push the source listing out: an area of 81 gives 60 to 106.
        double budgetMin = 0, budgetMax = 0, prepaidMin = 0, prepaidMax = 0, rentMin = 0, rentMax = 0;
        if (p.dealType == "sale") {
            budgetMin = std::floor(p.price * 0.7);
            budgetMax = std::ceil(p.price * 1.3);
        } else {
            prepaidMin = std::floor(p.prepaid * 0.6);
            prepaidMax = std::ceil(p.prepaid * 1.5);
            rentMin = std::floor(p.rent * 0.6);
            rentMax = std::ceil(p.rent * 1.5);
        }
        // Written explicitly, so customerIds_ holds exactly the ids in the table, 1 to 110.
        int64_t id = i + 1;
        std::string email = "customer" + std::to_string(id) + "@example.com";
        if (!exec(error,
                  "INSERT INTO customers (id, first_name, last_name, phone1_new, phone2_new, national_id_new, email, "
                  "address, notes, budget_min, budget_max, desired_location, desired_type, size_min, size_max, "
                  "prepaid_budget_min, prepaid_budget_max, monthly_rent_min, monthly_rent_max, desired_deal_type, "
                  "agent_id) VALUES (?, ?, ?, ?, '', ?, ?, ?, 'مشتری نمایشی دمو', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  id, first, last, phone, national, email, std::string("تهران، ") + p.neighbourhood, budgetMin,
                  budgetMax, p.neighbourhood, std::to_string(p.type), sizeMin, sizeMax, prepaidMin, prepaidMax,
                  rentMin, rentMax, p.dealType, p.agentId))
            return false;
        nlohmann::ordered_json values = {{"first", first}, {"last", last}, {"phone1", phone}, {"national", national},
                                         {"desired_deal_type", p.dealType}};
        if (!activity(error, "create", "customer", std::to_string(id), values)) return false;
        customerIds_.push_back(id);
    }
    return true;
}

// Gives closed deals an owner and a buyer. It changes props_ through a reference as well as the
// table, because contracts and accounting read the buyer from memory.
bool Seeder::link(std::string& error) {
    for (auto& p : props_) {
        // Available listings have no buyer yet, and about a fifth of the closed ones are left
        // without customers.
        if (p.status == "available" || chance(0.2)) continue;
        p.owner = pick(customerIds_);
        do p.buyer = pick(customerIds_);
        while (p.buyer == p.owner);
        // Comparing doubles for equality works here because these are the very values that
        // properties bound when inserting the row.
        if (!exec(error, "UPDATE melk SET customer_id = ?, sold_to_customer_id = ? WHERE lat = ? AND lng = ?", p.owner,
                  p.buyer, p.lat, p.lng))
            return false;
    }
    return true;
}

// Writes one contract for each property that is no longer available, with the text and columns
// depending on whether it was let or sold.
bool Seeder::contracts(std::string& error) {
    int n = 0;
    for (const auto& p : props_) {
        if (p.status == "available") continue;
        ++n;
        // A deal that link left without a buyer gets a general wording instead of a customer
        // number.
        std::string party = p.buyer ? "مشتری " + std::to_string(p.buyer) : "طرف قرارداد";
        if (p.dealType == "rental") {
            // Leases that started between a year and a month ago, some of them ending soon.
            int startAgo = static_cast<int>(between(30, 360));
            // Each lease is still running: one begun 360 days ago ends in 5 days, one begun 30
            // days ago in 335. Those begun 335 or more days ago already fall within the 30 days of
            // notice stored below.
            int start = -startAgo, end = start + 365;
            std::string content = "<div dir=\"rtl\"><h2>قرارداد اجاره</h2><p>ملک واقع در " + p.neighbourhood +
                                  " به " + party + " اجاره داده شد.</p></div>";
            if (!exec(error,
                      "INSERT INTO contracts (template_id, property_lat, property_lng, content, rent_start_date, "
                      "rent_end_date, rent_duration_days, notification_days_before) VALUES (0, ?, ?, ?, ?, ?, 365, "
                      "30)",
                      p.lat, p.lng, content, accounting::dateAfterDays(start), accounting::dateAfterDays(end)))
                return false;
        } else {
            std::string content = "<div dir=\"rtl\"><h2>مبایعه نامه</h2><p>ملک واقع در " + p.neighbourhood + " به " +
                                  party + " فروخته شد.</p></div>";
            if (!exec(error,
                      "INSERT INTO contracts (template_id, property_lat, property_lng, content) VALUES (0, ?, ?, ?)",
                      p.lat, p.lng, content))
                return false;
        }
    }
    return n >= 0;
}

// Books the money side through the accounting functions rather than by plain inserts, wherever
// balances, invoices and payments are involved. Categories and accounts come first because the
// deals and transactions refer to their ids.
bool Seeder::accounting(std::string& error) {
    using namespace accounting;
    auto fail = [&](const OpResult& r) {
        error = r.error;
        return false;
    };
    // Categories 1 and 2 are the ones the server books by itself.
    struct Category {
        const char* name;
        const char* type;
        const char* icon;
    };
    // Position plus one is the id. The everyday transactions below pick 3 to 4 for income and 5 to
    // 7 for expenses, so keep those groups together.
    static constexpr Category kCategories[] = {
        {"دریافت فاکتور", "income", "💰"}, {"پرداخت کمیسیون", "expense", "💸"}, {"کمیسیون فروش", "income", "🏠"},
        {"کمیسیون اجاره", "income", "🔑"}, {"اجاره دفتر", "expense", "🏢"},     {"قبوض و هزینه ها", "expense", "🧾"},
        {"حقوق و دستمزد", "expense", "👥"},
    };
    int64_t categoryId = 1;
    for (const auto& c : kCategories)
        if (!exec(error, "INSERT INTO transaction_categories (id, name, type, icon) VALUES (?, ?, ?, ?)", categoryId++,
                  c.name, c.type, c.icon))
            return false;

    int64_t mainAccount = 0, secondAccount = 0;
    if (auto r = createBankAccount(conn_, {"حساب جاری ملت", "1234567890", "بانک ملت", 500000000, "", "", true},
                                   &mainAccount);
        !r)
        return fail(r);
    if (auto r = createBankAccount(conn_, {"حساب پس انداز ملی", "9876543210", "بانک ملی", 200000000, "", "", true},
                                   &secondAccount);
        !r)
        return fail(r);
    // An upsert, since wipe leaves this key in place and a second seeding would meet it again.
    if (!exec(error,
              "INSERT INTO app_settings (key, value) VALUES ('default_bank_account_id', ?) ON CONFLICT(key) DO UPDATE "
              "SET value=excluded.value",
              std::to_string(mainAccount)))
        return false;

    for (int64_t agent = 2; agent <= kAgents + 1; ++agent) {
        int64_t id = 0;
        if (auto r = upsertSalaryConfig(conn_, {agent, static_cast<double>(between(12, 25)) * 1e6, 0, true}, &id); !r)
            return fail(r);
    }

    // Every closed deal becomes a commission invoice; most are confirmed and paid, some wait for approval.
    int deals = 0;
    for (const auto& p : props_) {
        if (p.status == "available") continue;
        // A rental is valued at its prepaid sum plus a year's rent: 500 million and 12 million a
        // month make 644 million, and 2 percent of that is a commission of 12,880,000.
        double dealAmount = p.dealType == "sale" ? p.price : p.prepaid + p.rent * 12;
        DealInput in;
        in.propertyLat = p.lat;
        in.propertyLng = p.lng;
        in.dealType = p.dealType;
        in.agentId = p.agentId;
        in.dealAmount = dealAmount;
        in.commissionPercentage = p.dealType == "sale" ? 1 : 2;
        in.commissionAmount = std::round(dealAmount * in.commissionPercentage / 100);
        in.description = p.dealType == "sale" ? "کمیسیون فروش ملک" : "کمیسیون اجاره ملک";
        // In every four deals the last stays unconfirmed.
        in.confirm = deals % 4 != 3;
        // Is 0 when link gave this deal no customer.
        in.customerId = p.buyer;
        in.dueDate = dateAfterDays(30);
        in.callerAgentId = 1;
        DealResult deal;
        if (auto r = closeDeal(conn_, in, 0, &deal); !r) return fail(r);
        // Of twelve deals counted from 0, numbers 3, 7 and 11 are unconfirmed, 2, 5 and 8 are
        // confirmed but unpaid, and the other six are paid in full.
        if (in.confirm && deals % 3 != 2) {
            PaymentInput pay;
            pay.bankAccountId = deals % 2 ? secondAccount : mainAccount;
            pay.amount = in.commissionAmount;
            pay.paymentDate = dateAfterDays(-static_cast<int>(between(1, 60)));
            pay.agentId = 1;
            PaymentResult paid;
            if (auto r = addInvoicePayment(conn_, deal.invoiceId, pay, &paid); !r) return fail(r);
        }
        // Counts closed deals only, so the patterns above do not depend on how many available
        // listings lie between them.
        ++deals;
    }

    // Everyday income and expenses over the last three months, a few left as drafts.
    for (int i = 0; i < 40; ++i) {
        TransactionInput t;
        bool income = chance(0.45);
        t.type = income ? "income" : "expense";
        t.categoryId = income ? between(3, 4) : between(5, 7);
        t.amount = static_cast<double>(between(5, 120)) * 1e6;
        t.description = income ? "دریافت کمیسیون نقدی" : "هزینه جاری دفتر";
        t.transactionDate = dateAfterDays(-static_cast<int>(between(0, 90)));
        t.agentId = between(2, kAgents + 1);
        t.bankAccountId = chance(0.7) ? mainAccount : secondAccount;
        // Leaves four drafts among the forty: i = 9, 19, 29 and 39.
        t.status = i % 10 == 9 ? "draft" : "confirmed";
        int64_t id = 0;
        if (auto r = createTransaction(conn_, t, &id); !r) return fail(r);
    }

    // Advances repaid from next month's salary, the first one already approved so it can be deducted.
    int gy = 0, gm = 0, gd = 0;
    // Today's date is Gregorian text and repayment months are Persian, so it is split and
    // converted before the next month is worked out.
    std::sscanf(todayText().c_str(), "%d-%d-%d", &gy, &gm, &gd);
    JalaliDay today = gregorianToJalali(gy, gm, gd);
    // Month 5 gives 6, and month 12 wraps to 1, in which case the year below moves on too.
    int repayMonth = today.month % 12 + 1;
    int repayYear = today.month == 12 ? today.year + 1 : today.year;
    for (int64_t agent = 2; agent <= 4; ++agent) {
        AdvanceInput a;
        a.agentId = agent;
        a.amount = static_cast<double>(between(2, 8)) * 1e6;
        a.repayMonth = repayMonth;
        a.repayYear = repayYear;
        a.notes = "مساعده نمایشی";
        int64_t id = 0;
        if (auto r = createAdvance(conn_, a, &id); !r) return fail(r);
        // Agents 2 to 4 get an advance each, and only the first is approved; the other two keep
        // the status createAdvance gave them.
        if (agent == 2) {
            if (auto r = setAdvanceStatus(conn_, id, "approved"); !r) return fail(r);
        }
    }
    return true;
}

bool Seeder::zones(std::string& error) {
    // Squares around four neighbourhood centres far enough apart never to overlap.
    struct ZoneDef {
        size_t hood;
        const char* colour;
    };
    // Indexes into kNeighbourhoods. Entries 0 and 3 lie 0.0478 degrees of latitude apart, more
    // than twice the 0.022 side of a square.
    static constexpr ZoneDef kZones[] = {{0, "#e74c3c"}, {3, "#3498db"}, {7, "#2ecc71"}, {8, "#f39c12"}};
    int64_t id = 1;
    for (const auto& z : kZones) {
        const auto& h = kNeighbourhoods[z.hood];
        double d = 0.011;
        nlohmann::json ring = nlohmann::json::array();
        // GeoJSON wants longitude before latitude and a closed ring, so the first corner is
        // repeated as the fifth point.
        for (auto [dx, dy] : {std::pair{-d, -d}, {d, -d}, {d, d}, {-d, d}, {-d, -d}})
            ring.push_back({std::round((h.lng + dx) * 1e6) / 1e6, std::round((h.lat + dy) * 1e6) / 1e6});
        // The extra braces wrap the ring in an array, because a Polygon holds a list of rings.
        nlohmann::json geo = {{"type", "Polygon"}, {"coordinates", {ring}}};
        if (!exec(error, "INSERT INTO zones (id, name, color, geojson) VALUES (?, ?, ?, ?)", id,
                  std::string("منطقه ") + h.name, z.colour, geo.dump()))
            return false;
        // Zone 1 gets agents 2 and 3, zone 4 gets 8 and 9, so each of the eight agents has exactly
        // one zone.
        for (int64_t agent : {id * 2, id * 2 + 1})
            if (!exec(error, "INSERT INTO zone_agents (zone_id, agent_id) VALUES (?, ?)", id, agent)) return false;
        ++id;
    }
    return true;
}

bool Seeder::smsLog(std::string& error) {
    static constexpr const char* kTriggers[] = {"customer_welcome", "property_match", "contract_expiry",
                                                "invoice_reminder", "manual", "test"};
    int n = 0;
    for (const char* trigger : kTriggers) {
        for (int k = 0; k < 4; ++k, ++n) {
            // The last of every four messages fails, which makes 18 sent and 6 failed. Failed rows
            // carry an error text and leave recid and sent_at empty.
            bool sent = k != 3;
            char recid[16];
            std::snprintf(recid, sizeof recid, "R%08d", static_cast<int>(between(0, 99999999)));
            std::string recipient = "0912" + digits(7);
            if (!exec(error,
                      "INSERT INTO sms_log (recipient, text, trigger, related_id, status, recid, error, sent_at) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                      recipient, "پیامک نمایشی دمو", trigger, std::to_string(pick(customerIds_)),
                      sent ? "sent" : "failed", sent ? std::string(recid) : std::string(),
                      sent ? std::string() : std::string("درگاه پیامک پاسخ نداد"),
                      sent ? accounting::nowText() : std::string()))
                return false;
        }
    }
    return true;
}

// Checks, seeds and commits. `summary` is filled only after the commit, so on failure it keeps
// what the caller put in.
bool Seeder::run(bool reset, SeedSummary& summary, std::string& error) {
    auto count = db::queryInt(conn_, "SELECT COUNT(*) FROM melk", &error);
    if (!count) return false;
    if (*count > 0 && !reset) {
        std::printf("seed-demo: database already holds %lld properties — refusing to seed over it.\n",
                    static_cast<long long>(*count));
        std::printf("seed-demo: pass --seed-demo-reset to wipe and re-seed.\n");
        error = "database not empty";
        return false;
    }
    // The returns between here and the commit leave the rollback to tx, so a new step only has to
    // return false.
    db::Transaction tx(conn_);
    if (!tx.ok()) {
        error = tx.error();
        return false;
    }
    if (reset && !wipe(error)) return false;
    std::printf("seed-demo: seeding demo dataset …\n");
    std::fflush(stdout);
    struct Step {
        const char* name;
        bool (Seeder::*fn)(std::string&);
    };
    // The order follows the data: each step may use what the ones before it stored in the members.
    static constexpr Step kSteps[] = {
        {"types", &Seeder::types},         {"agents", &Seeder::agents},         {"properties", &Seeder::properties},
        {"customers", &Seeder::customers}, {"link", &Seeder::link},             {"contracts", &Seeder::contracts},
        {"accounting", &Seeder::accounting}, {"zones", &Seeder::zones},          {"sms log", &Seeder::smsLog},
    };
    for (const auto& step : kSteps) {
        std::string err;
        if (!(this->*step.fn)(err)) {
            // The step's name goes in front of the message, so a refused zone row is reported as
            // "zones: ...".
            error = std::string(step.name) + ": " + err;
            return false;
        }
    }
    // Written last and in the same transaction, so demo_seeded can be found only where the whole
    // office was stored.
    for (auto [key, value] : {std::pair{"default_city_lat", "35.7650"}, {"default_city_lng", "51.4300"},
                              {"default_zoom", "12"}, {"demo_seeded", "1"}}) {
        if (!exec(error,
                  "INSERT INTO app_settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                  "value=excluded.value, updated_at=datetime('now','localtime')",
                  key, value))
            return false;
    }
    db::Status c = tx.commit();
    if (!c) {
        error = c.error;
        return false;
    }
    summary = {static_cast<int>(props_.size()), static_cast<int>(customerIds_.size()), agentCount_};
    return true;
}

}  // namespace

std::string demoAdminPassword() {
    const char* env = std::getenv("DRAVO_ADMIN_PASSWORD");
    // A variable that is set but empty counts as unset, so the account does not end up with an
    // empty password.
    return env && *env ? env : "dravo-demo";
}

std::string demoAgentPassword() {
    const char* env = std::getenv("DRAVO_DEMO_AGENT_PASSWORD");
    return env && *env ? env : "dravo-agent";
}

bool seedDemo(server::ServerContext& ctx, bool reset, SeedSummary& summary, std::string& error) {
    auto conn = ctx.main->acquire(&error);
    if (!conn) return false;
    conn->exec("PRAGMA foreign_keys=OFF");
    Seeder seeder(ctx, *conn);
    bool ok = seeder.run(reset, summary, error);
    // Restored on success and failure alike, before the connection is given back.
    conn->exec("PRAGMA foreign_keys=ON");
    if (!ok) {
        std::error_code ec;
        // The rollback does not reach the disk. After a refusal the list is empty and nothing is
        // deleted; the error code keeps one stubborn folder from stopping the loop with an
        // exception.
        for (const auto& folder : seeder.madeFolders()) fs::remove_all(folder, ec);
    }
    return ok;
}

}  // namespace dravo::demo
