// Match-all and the customers dashboard on one generated office, measured in process and over HTTP side by
// side:
//   in process — the matching and the whole answer built in memory, as the library gives it
//                (matchAllBody / dashboardBody), timed and with the process's peak memory during the run;
//   over HTTP  — the real server's GET /match_all and GET /api/customers/dashboard on 127.0.0.1, timed until
//                the last byte arrived, with the server's peak memory during the request.
// Both print the answer's size and a hash of its text, so two builds can be compared on the same
// data: equal hashes, equal answers. The per-customer SQL form is checked once against the indexed form.
//
// Then the first and the last page (of 100) of each, over HTTP: right after a write, when the server works the
// matching out again, beside the same page while nothing has changed and the server answers from what it kept.
//
// usage: bench_matching [customers=10000] [listings=50000] [runs=3] [--no-query-form]
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/schema.h"
#include "matching/matching.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace dravo;

// The one value serves both ends: startServer hands it to the child through the environment and
// main logs in with it, so the two cannot drift apart.
constexpr const char* kAdminPassword = "bench-admin-pass";

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

const char* const kQuarters[] = {"ونک", "تجریش", "سعادت آباد", "پونک", "نارمک", "یوسف آباد", "جردن", "الهیه",
                                 "ستارخان", "صادقیه", "شهرک غرب", "نیاوران", "Vanak", "Tajrish", "Niavaran",
                                 "Jordan", "Elahieh", "Pasdaran", "Zafaranieh", "Gisha"};
constexpr int kQuarterCount = sizeof(kQuarters) / sizeof(kQuarters[0]);

// The remainder picks the base name and the quotient the district, so 45 gives the sixth name with
// district 3 and 159 gives "Gisha 8". Listings and customers both draw 0 to 159 here, which is
// what lets a wished location turn up in an address.
std::string quarterOf(int i) {
    // 20 base names × 8 districts: 160 distinct neighbourhoods.
    return std::string(kQuarters[i % kQuarterCount]) + " " + std::to_string(i / kQuarterCount + 1);
}

// Draws evenly on the logarithm, so small values are as common as large ones in proportion: of 40
// to 400, about half the draws fall below 126, the geometric middle. Both bounds must be above
// zero.
double logUniform(std::mt19937& rng, double lo, double hi) {
    std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
    return std::exp(u(rng));
}

double roundTo(double v, double step) { return std::round(v / step) * step; }

// Fills the office in one transaction and returns false at the first row that fails, before
// COMMIT. The listings come first and both tables share one generator, so a different number of
// listings changes the customers too.
bool fill(db::Connection& conn, int customers, int listings) {
    // The fixed seed makes two runs with the same counts produce the same rows, which comparing
    // hashes between builds depends on. Adding, removing or reordering a draw below shifts every
    // later value and so changes the hashes.
    std::mt19937 rng(20240601);
    std::uniform_real_distribution<double> u(0, 1);
    if (!conn.exec("BEGIN").ok) return false;
    {
        // The bind numbers count the question marks, not the columns: dimension is a literal, so
        // address is number 3 although it is the fourth column. A new placeholder in the middle
        // moves all the numbers after it.
        db::Statement st(conn,
                         "INSERT INTO melk (Type, metraj, dimension, address, price, lat, lng, phone, desc, water, gas, "
                         "electricity, agent_id, status, customer_id, sold_to_customer_id, prepaid_price, monthly_rent, "
                         "deal_type, publish_web, divar_post_id, share_cloud) VALUES (?, ?, '', ?, ?, ?, ?, '021', "
                         "'desc', 1, 1, 1, ?, ?, 0, 0, ?, ?, ?, 0, '', 1)");
        for (int i = 0; i < listings; ++i) {
            bool rental = u(rng) < 0.3;
            double r = u(rng);
            // One draw splits the listings 85 / 8 / 7 percent: 0.90 is sold and 0.95 is rented.
            // The split takes no account of whether the listing is a rental.
            const char* status = r < 0.85 ? "available" : (r < 0.93 ? "sold" : "rented");
            int metraj = static_cast<int>(logUniform(rng, 40, 400));
            // About one size in twenty carries the unit after the number, as in "120 متر", and the
            // column is bound as text, so the matching also has to cope with sizes that are not
            // plain numbers.
            std::string metrajText = std::to_string(metraj) + (u(rng) < 0.05 ? " متر" : "");
            double perMetre = logUniform(rng, 20e6, 200e6);
            // A rental has price 0 and a sale has deposit and rent 0. Each conditional draws only
            // for its own kind, so rentals and sales use up different numbers of random values.
            double price = rental ? 0 : roundTo(metraj * perMetre, 1e6);
            double prepaid = rental ? roundTo(logUniform(rng, 100e6, 3e9), 1e6) : 0;
            double monthly = rental ? roundTo(logUniform(rng, 5e6, 100e6), 1e5) : 0;
            int quarter = static_cast<int>(u(rng) * 160);
            std::string address = "تهران، " + quarterOf(quarter) + "، کوچه " + std::to_string(i % 40 + 1);
            // One prepared statement serves all the rows, so it is reset before the next values
            // are bound. All eleven placeholders are bound on each pass, so nothing is carried
            // over from the row before.
            st.reset();
            st.bind(1, std::to_string(1 + static_cast<int>(u(rng) * 12)));
            st.bind(2, metrajText);
            st.bind(3, address);
            st.bind(4, price);
            // Each listing lies a little further north, 50,000 of them reaching from 35.5 to about
            // 36.0, while the longitude starts again after 997 listings.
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
            // Zero and empty text are what a customer is stored with for a wish that was not
            // drawn; the branches below overwrite only the ones this customer has.
            double budgetMin = 0, budgetMax = 0, sizeMin = 0, sizeMax = 0, depMin = 0, depMax = 0, rentMin = 0,
                   rentMax = 0;
            std::string location, deal;
            int type = 0;
            double r = u(rng);
            // The same draw decides all three groups: 8 percent without wishes, the next 5 percent
            // with a deposit range alone, and the remaining 87 percent with mixed wishes.
            if (r < 0.08) {
                // no wishes at all
            } else if (r < 0.13) {
                depMin = roundTo(logUniform(rng, 100e6, 3e9), 1e6);  // a rental range alone
                depMax = depMin * 1.3;
            } else {
                // Wishes as an office records them: a kind of property, a size and a price band, often a
                // neighbourhood.
                bool wantsRental = u(rng) < 0.25;
                // Works out to about 25 percent rental, 60 percent sale and 15 percent with no
                // deal type. The second draw happens only for those who do not want a rental.
                deal = wantsRental ? "rental" : (u(rng) < 0.8 ? "sale" : "");
                int metraj = static_cast<int>(logUniform(rng, 40, 400));
                if (u(rng) < 0.85) {
                    // The band is widened to whole metres: 105 gives 94 to 116. One in five of
                    // these customers gets a lower bound alone, with the upper one left at 0.
                    sizeMin = std::floor(metraj * 0.9);
                    sizeMax = u(rng) < 0.8 ? std::ceil(metraj * 1.1) : 0;
                }
                if (wantsRental) {
                    depMin = roundTo(logUniform(rng, 100e6, 3e9), 1e6);
                    depMax = depMin * 1.1;
                    if (u(rng) < 0.5) rentMax = roundTo(logUniform(rng, 5e6, 100e6), 1e5);
                } else {
                    // The budget is built from the same size as the size band, at the price per
                    // metre used for listings, so the two wishes fit together. A centre of 10,000
                    // million gives 9,500 to 10,500 million; one buyer in five gets only the
                    // minimum.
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
            // Adding to 100000000 keeps the number at eleven digits and different for each
            // customer: customer 42 gets 09100000042.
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

// Holds the child process and the read end of its output pipe; -1 means there is nothing to stop
// or close. There is no destructor, so whoever calls startServer must also call stopServer.
struct Server {
    pid_t pid = -1;
    int port = 0;
    int outFd = -1;
};

// Starts the server on a port the system picks and learns the number from the line it prints. It
// can return false with the child already recorded in out, so the caller has to call stopServer
// after a failure too.
bool startServer(const std::string& dir, Server& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        // The copy on standard output is enough. With the spare ends closed, the pipe's write side
        // in the child hangs on its standard output alone.
        close(fds[1]);
        setenv("DRAVO_DB_PATH", dir.c_str(), 1);
        setenv("DRAVO_ADMIN_PASSWORD", kAdminPassword, 1);
        // DRAVO_BENCH_SERVER: another build of the server to measure on the same office (an older one).
        const char* bin = std::getenv("DRAVO_BENCH_SERVER");
        if (!bin || !*bin) bin = DRAVO_SERVER_BIN;
        execl(bin, bin, "--port", "0", static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit skips the exit handlers and the flushing of stdio,
        // which would otherwise write out the child's copy of text the parent has printed but not
        // yet flushed.
        _exit(127);
    }
    // While the parent held a write end itself, read would never report the end of the pipe, and a
    // server that died at once would leave the loop below waiting.
    close(fds[1]);
    out.pid = pid;
    // The read end stays open until stopServer, because a server that later printed to a pipe
    // without a reader would receive SIGPIPE.
    out.outFd = fds[0];
    std::string text;
    char buf[512];
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        auto pos = text.find("Server listening on 0.0.0.0:");
        // A read can end in the middle of the number, so the port is taken only once the line is
        // complete; otherwise 40123 could be read as 401.
        if (pos != std::string::npos && text.find('\n', pos) != std::string::npos) {
            out.port = std::atoi(text.c_str() + pos + std::strlen("Server listening on 0.0.0.0:"));
            break;
        }
    }
    return out.port > 0;
}

// Waits for the child to exit as well as signalling it, so its directory can be deleted afterwards
// and no zombie remains. The fields go back to -1, which makes a second call do nothing.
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

// Peak resident memory of a process since the last reset, in MB (Linux: VmHWM, reset through clear_refs).
void resetPeak(const std::string& proc) { std::ofstream(proc + "/clear_refs") << "5"; }
// The kernel gives the figure in kB, so "VmHWM: 204800 kB" becomes 200. The result is 0 when the
// file cannot be read or has no such line, as after the process has gone.
double peakMb(const std::string& proc) {
    std::ifstream in(proc + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// A hash of a text that does not depend on how the text arrives in pieces: eight bytes at a time, so that
// hashing what arrives over HTTP costs little of the time measured.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    uint64_t word = 0;
    int filled = 0;
    size_t bytes = 0;
    // Multiplying carries a change only towards the higher bits, so the shifted old state is added
    // to bring high bits back down to the low ones.
    void mix(uint64_t w) { h = (h ^ w) * 0x100000001b3ull + (h >> 29); }
    // First completes the word left over from the last piece, then takes whole words, then keeps
    // the rest for the next call. Pieces of 5 and 11 bytes give the same two words as 16 bytes at
    // once: 5 are kept, 3 complete them, and 8 follow as one word.
    void add(const char* p, size_t n) {
        bytes += n;
        while (n > 0 && filled > 0) {
            // The first byte goes into the lowest bits, which is how memcpy loads a word on a
            // little-endian machine. The two ways must agree, or the hash would depend on where
            // the pieces were cut.
            word |= static_cast<uint64_t>(static_cast<unsigned char>(*p++)) << (8 * filled);
            --n;
            if (++filled == 8) mix(word), word = 0, filled = 0;
        }
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            mix(w);
        }
        for (; n > 0; --n) {
            word |= static_cast<uint64_t>(static_cast<unsigned char>(*p++)) << (8 * filled);
            if (++filled == 8) mix(word), word = 0, filled = 0;
        }
    }
    // Mixes in the unfinished word without changing the state. The count of its bytes is added
    // because a trailing zero byte leaves the word as it was: "a" and "a" followed by a zero byte
    // differ only in that count.
    uint64_t value() const { return filled ? (h ^ word) * 0x100000001b3ull + static_cast<uint64_t>(filled) : h; }
};

// FNV-1a, byte by byte: slow, so only used outside the timed part, for a figure that older builds of this
// benchmark printed too.
uint64_t fnv1a(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    // The bytes are taken as unsigned, since a signed char would extend the sign of the Persian
    // text's UTF-8 bytes across the whole word.
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// CPU time (user and system) in ms: of this process, and of another one from its /proc/<pid>/stat.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
double cpuMsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a closing one, so
    // splitting starts after the last. The first entry is then field 3 of the file, which puts
    // field 14 at index 11.
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') fields.push_back(field), field.clear();
        else field += text[i];
    }
    if (fields.size() < 13) return 0;  // fields[11], [12]: utime, stime (fields 14 and 15 of the file)
    // The times are in clock ticks: at 100 ticks a second, 250 and 50 make 3000 ms, and nothing
    // finer than 10 ms shows.
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// One measured run: times in ms, peak in MB. Only inProcess fills fnv; overHttp leaves it 0, so
// the two sides are compared by hash and bytes.
struct Sample {
    double ms = 0, peak = 0, cpu = 0;
    size_t bytes = 0;
    uint64_t hash = 0, fnv = 0;
};

struct Figures {
    std::vector<Sample> runs;
    bool failed = false;
    // "best / median / worst"
    std::string times() const {
        if (runs.empty()) return "failed";
        std::vector<double> t;
        for (const auto& r : runs) t.push_back(r.ms);
        std::sort(t.begin(), t.end());
        char buf[96];
        // With an even number of runs the middle one is the upper of the two: of four runs, the
        // third fastest.
        std::snprintf(buf, sizeof buf, "%5.0f /%5.0f /%5.0f ms", t.front(), t[t.size() / 2], t.back());
        return buf;
    }
    // The median CPU time: on a busy machine the wall time waits for other work, the CPU time does not.
    double cpu() const {
        std::vector<double> t;
        for (const auto& r : runs) t.push_back(r.cpu);
        std::sort(t.begin(), t.end());
        return t.empty() ? 0 : t[t.size() / 2];
    }
    double peak() const {
        double p = 0;
        for (const auto& r : runs) p = std::max(p, r.peak);
        return p;
    }
    // True when each run gave the same answer as the first. It is also true with no runs at all,
    // so main checks separately that there was one.
    bool stable() const {
        for (const auto& r : runs)
            if (r.hash != runs.front().hash || r.bytes != runs.front().bytes) return false;
        return true;
    }
};

// The library's own forms, in this process.
bool inProcess(db::Database& database, matching::Form form, bool dashboard, Sample& out, std::string* keep = nullptr) {
    std::string err;
    // The reset brings the peak down to what is resident now, not to zero, so the office's open
    // database and memory kept from earlier runs still count.
    resetPeak("/proc/self");
    double c0 = cpuMs();
    auto t0 = Clock::now();
    matching::MatchAll m;
    if (!matching::computeMatchAll(database, database, form, m, err)) {
        std::fprintf(stderr, "match all: %s\n", err.c_str());
        return false;
    }
    std::string body;
    if (dashboard) {
        auto conn = database.acquire(&err);
        if (!conn) return false;
        body = matching::dashboardBody(*conn, m);
    } else {
        body = matching::matchAllBody(m);
    }
    // Time, CPU and peak are read before the hashing below, which is not part of the work being
    // measured.
    out.ms = msSince(t0);
    out.cpu = cpuMs() - c0;
    out.peak = peakMb("/proc/self");
    Hash h;
    h.add(body.data(), body.size());
    out.bytes = h.bytes;
    out.hash = h.value();
    out.fnv = fnv1a(body);
    if (keep) *keep = std::move(body);
    return true;
}

// Hashes the body as it arrives instead of storing it, so this hashing does fall inside the timed
// part, unlike in inProcess. The CPU figure adds server and client, and the peak is the server's
// alone.
bool overHttp(httplib::Client& http, const httplib::Headers& auth, const Server& server, const char* path,
              Sample& out) {
    std::string proc = "/proc/" + std::to_string(server.pid);
    resetPeak(proc);
    Hash h;
    double c0 = cpuMsOf(server.pid) + cpuMs();
    auto t0 = Clock::now();
    auto r = http.Get(path, auth, [&](const char* data, size_t n) {
        h.add(data, n);
        return true;
    });
    out.ms = msSince(t0);
    out.cpu = cpuMsOf(server.pid) + cpuMs() - c0;
    out.peak = peakMb(proc);
    out.bytes = h.bytes;
    out.hash = h.value();
    if (!r || r->status != 200) {
        std::fprintf(stderr, "%s failed: %s\n", path, r ? std::to_string(r->status).c_str() : httplib::to_string(r.error()).c_str());
        return false;
    }
    return true;
}

// fresh is the one request after a write; kept, best and worst come from the repeats that follow.
// same turns false when a repeat fails or differs by a byte, or when the first request itself
// fails.
struct PageFigures {
    std::string target;
    double fresh = 0, kept = 0, best = 0, worst = 0;
    size_t bytes = 0;
    bool same = true;
};

// The first and the last page of match-all and of the dashboard: once right after a write, then again and again.
template <class Touch>
std::vector<PageFigures> measurePages(httplib::Client& http, const httplib::Headers& auth, Touch touch, int runs) {
    std::vector<PageFigures> out;
    for (std::string path : {"/match_all", "/api/customers/dashboard"}) {
        int64_t last = 1;
        if (auto first = http.Get((path + "?page=1&page_size=100").c_str(), auth); first && first->status == 200) {
            // Parsing without exceptions gives a value that is not an object for bad JSON, and a
            // missing key reads as null, so in either case last stays at 1.
            auto doc = nlohmann::json::parse(first->body, nullptr, false);
            if (doc.is_object() && doc["total_pages"].is_number()) last = doc["total_pages"].get<int64_t>();
            // Two lists may be paged separately, and the longer one decides: with 3 and 7 pages,
            // page 7 is measured.
            for (const char* list : {"top_matches", "followups"})
                if (doc.is_object() && doc[list].is_object() && doc[list]["total_pages"].is_number())
                    last = std::max(last, doc[list]["total_pages"].get<int64_t>());
        }
        for (int64_t page : {int64_t{1}, last}) {
            PageFigures f;
            f.target = path + "?page=" + std::to_string(page) + "&page_size=100";
            // The write comes before the clock starts, so its own cost is left out. It is repeated
            // for each page, because the request before it has already let the server keep its
            // result.
            touch();
            auto t0 = Clock::now();
            auto worked = http.Get(f.target.c_str(), auth);
            f.fresh = msSince(t0);
            if (!worked || worked->status != 200) {
                f.same = false;
                out.push_back(f);
                continue;
            }
            f.bytes = worked->body.size();
            std::vector<double> ms;
            // At least nine repeats, however few runs were asked for, so that the median is the
            // fifth of nine and one slow request does not move it.
            for (int i = 0; i < std::max(runs, 9); ++i) {
                t0 = Clock::now();
                auto r = http.Get(f.target.c_str(), auth);
                ms.push_back(msSince(t0));
                if (!r || r->body != worked->body) f.same = false;
            }
            std::sort(ms.begin(), ms.end());
            f.kept = ms[ms.size() / 2];
            f.best = ms.front();
            f.worst = ms.back();
            out.push_back(f);
        }
    }
    return out;
}

}  // namespace

// Returns 0 when the answers agree, 1 when the setup or an in-process run fails, and 2 when an
// answer differs or could not be fetched. The flag may stand anywhere among the numbers.
int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool queryForm = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-query-form") queryForm = false;
        else args.push_back(argv[i]);
    }
    int customers = args.size() > 0 ? std::atoi(args[0].c_str()) : 10000;
    int listings = args.size() > 1 ? std::atoi(args[1].c_str()) : 50000;
    // At least one run, because the table at the end and the comparison with the SQL form read the
    // first local run without checking.
    int runs = args.size() > 2 ? std::max(1, std::atoi(args[2].c_str())) : 3;
    char tmpl[] = "/tmp/bench-matching-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;

    // Index 0 is match-all and 1 the dashboard, here and in local, remote and each k below; the
    // order must stay the same in all of them.
    const char* paths[] = {"/match_all", "/api/customers/dashboard"};
    Figures local[2], remote[2];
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
        std::string dashboard;
        for (int i = 0; i < runs; ++i) {
            for (int k = 0; k < 2; ++k) {
                Sample s;
                if (!inProcess(*database, matching::Form::Indexed, k == 1, s, k == 1 ? &dashboard : nullptr)) return 1;
                local[k].runs.push_back(s);
            }
        }
        auto totals = nlohmann::json::parse(dashboard);
        std::printf("customers with criteria %lld, with matches %lld, total matches %lld\n",
                    static_cast<long long>(totals["customers_with_criteria"].get<int64_t>()),
                    static_cast<long long>(totals["customers_with_matches"].get<int64_t>()),
                    static_cast<long long>(totals["total_matches"].get<int64_t>()));
        if (queryForm) {
            // The reference form: one SQL query per customer. Slow; run once, for the comparison only.
            Sample q[2];
            if (!inProcess(*database, matching::Form::PerCustomerQuery, false, q[0]) ||
                !inProcess(*database, matching::Form::PerCustomerQuery, true, q[1]))
                return 1;
            // Compares with the first indexed run, so a difference points to the matching itself
            // before any server is involved.
            bool sameAll = q[0].hash == local[0].runs[0].hash && q[0].bytes == local[0].runs[0].bytes;
            bool sameDash = q[1].hash == local[1].runs[0].hash && q[1].bytes == local[1].runs[0].bytes;
            std::printf("per-customer SQL form: match_all %.0f ms, dashboard %.0f ms; identical answers: match_all %s, "
                        "dashboard %s\n",
                        q[0].ms, q[1].ms, sameAll ? "yes" : "NO", sameDash ? "yes" : "NO");
            if (!sameAll || !sameDash) {
                std::filesystem::remove_all(dir);
                return 2;
            }
        }
    }

    std::vector<PageFigures> pages;
    Server server;
    if (!startServer(dir, server)) {
        std::fprintf(stderr, "server did not start\n");
        // Needed although the start failed: the child may still be running, or have exited without
        // being waited for.
        stopServer(server);
        std::filesystem::remove_all(dir);
        return 1;
    }
    {
        httplib::Client http("127.0.0.1", server.port);
        http.set_read_timeout(300, 0);
        auto login = http.Post("/login", nlohmann::json{{"username", "admin"}, {"password", kAdminPassword}}.dump(),
                               "application/json");
        if (login && login->status == 200) {
            httplib::Headers auth = {
                {"Authorization", "Bearer " + nlohmann::json::parse(login->body)["token"].get<std::string>()}};
            // The server keeps match-all while customers and listings are unchanged: each run follows a write,
            // so each works it out again, as every request once did.
            auto writer = db::Database::open(dir + "/database.db", db::Kind::Office, err);
            // Sets a name to itself: a write that leaves the data as it was, so the server's
            // answers must still equal those worked out in process.
            auto touch = [&] {
                auto conn = writer->acquire(&err);
                db::Statement st(*conn, "UPDATE customers SET first_name = first_name WHERE rowid = 1");
                st.run();
            };
            for (int i = 0; i < runs; ++i)
                for (int k = 0; k < 2; ++k) {
                    touch();
                    Sample s;
                    if (overHttp(http, auth, server, paths[k], s)) remote[k].runs.push_back(s);
                    else remote[k].failed = true;
                }
            pages = measurePages(http, auth, touch, runs);
        } else {
            std::fprintf(stderr, "login failed\n");
        }
    }
    // The server has to be gone before the directory with its database is removed.
    stopServer(server);
    std::filesystem::remove_all(dir);

    std::printf("\n%d runs each; wall times best / median / worst, cpu = median CPU time (over HTTP: server and\n"
                "client together), peak = the serving process's largest resident size during a run\n", runs);
    std::printf("%-26s %-24s %8s %8s %-24s %8s %8s %9s %-18s\n", "", "in process", "cpu", "peak", "over HTTP", "cpu",
                "peak", "answer", "FNV-1a");
    bool ok = true;
    for (int k = 0; k < 2; ++k) {
        const Sample& a = local[k].runs.front();
        // After a failed login there are no remote runs. The first test then stops the reading of
        // front() on an empty vector, the row is marked as differing and the program returns 2.
        bool same = !remote[k].runs.empty() && remote[k].runs.front().hash == a.hash && remote[k].runs.front().bytes == a.bytes;
        std::printf("%-26s %-24s %5.0f ms %5.0f MB %-24s %5.0f ms %5.0f MB %6.1f MB %016llx%s\n", paths[k],
                    local[k].times().c_str(), local[k].cpu(), local[k].peak(), remote[k].times().c_str(), remote[k].cpu(),
                    remote[k].peak(), a.bytes / 1048576.0,
                    static_cast<unsigned long long>(a.fnv), same && local[k].stable() && remote[k].stable() ? "" : "  DIFFERS");
        ok = ok && same && !remote[k].failed;
    }
    std::printf("\npages of 100 over HTTP: worked out after a write (what every page cost before it was kept) beside\n"
                "kept (median of %d, best-worst); the kept answer must equal the one worked out\n", std::max(runs, 9));
    std::printf("%-44s %12s %24s %10s\n", "page", "worked out", "kept", "answer");
    for (const auto& p : pages) {
        std::printf("%-44s %9.1f ms %9.2f ms (%5.2f-%6.2f) %7.2f MB%s\n", p.target.c_str(), p.fresh, p.kept, p.best, p.worst,
                    p.bytes / 1048576.0, p.same ? "" : "  DIFFERS");
        ok = ok && p.same;
    }
    return ok ? 0 : 2;
}
