/*
 * Turns a chosen backup into the office database by way of a private copy beside it.
 * prepareCandidate() copies the file, checks and migrates the copy; swapInCandidate() writes a
 * journal and renames the copy over database.db; finishSwap() clears up once the new database is
 * ready. The steps share no memory, only files in the base folder, and must run in that order.
 * settleInterruptedRestore() reads the same files at start: a journal with the candidate still
 * there means the rename did not happen, a journal alone means it did.
 */
#include "backups/restore_file.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "db/database.h"
#include "db/schema.h"
#include "db/schema_defs.h"
#include "text/text.h"

namespace dravo::backups {
namespace {

using server::Done;
using server::Outcome;

const char* const kNotSqlite = "این فایل، پشتیبان پایگاه داده نیست.";
const char* const kTruncated = "فایل پشتیبان ناقص است.";
const char* const kCorrupt = "فایل پشتیبان خراب است.";
const char* const kForeign = "این فایل، پشتیبان این برنامه نیست: جدول‌های لازم را ندارد.";
const char* const kNoMigration = "ساختار این فایل پشتیبان به نسخهٔ فعلی برنامه قابل تبدیل نیست.";

// The database, candidate, journal and old log are siblings in one folder, so each rename() among
// them stays on one filesystem.
std::string at(const std::string& base, const char* name) { return base + "/" + name; }

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

uint32_t bigEndian(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The 100-byte header: the magic text, a sane page size, and a length that matches the page count the
// header itself records (a copy cut short fails here before SQLite reads a page).
Outcome<> checkHeader(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Outcome<>::fail(500, std::string("cannot read the copy: ") + std::strerror(errno));
    struct stat st {};
    unsigned char h[100] = {};
    ssize_t got = ::fstat(fd, &st) == 0 ? ::pread(fd, h, sizeof h, 0) : -1;
    ::close(fd);
    static const char magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    if (got < 16 || std::memcmp(h, magic, 16) != 0) {
        // A file that stops inside the magic text is a copy cut short, not some other file.
        bool prefix = got > 0 && got < 16 && std::memcmp(h, magic, static_cast<size_t>(got)) == 0;
        return Outcome<>::fail(400, prefix ? kTruncated : kNotSqlite);
    }
    if (got < 100) return Outcome<>::fail(400, kTruncated);
    uint32_t pageSize = bigEndian(h + 16, 2);
    // The two-byte field cannot hold 65536, so SQLite stores that size as 1.
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return Outcome<>::fail(400, kCorrupt);
    auto size = static_cast<uint64_t>(st.st_size);
    uint32_t pages = bigEndian(h + 28, 4);
    // SQLite's page count holds only when the change counter at 24 equals the number at 92;
    // otherwise the count may be stale and only the whole-page test applies.
    bool countValid = pages > 0 && bigEndian(h + 24, 4) == bigEndian(h + 92, 4);
    // Ten pages of 4096 bytes need 40960: a file of 36864 bytes is nine whole pages and passes the
    // remainder test, but fails against the count.
    if (size % pageSize != 0 || (countValid && size < static_cast<uint64_t>(pages) * pageSize))
        return Outcome<>::fail(400, kTruncated);
    return Done{};
}

bool hasColumns(db::Connection& conn, const char* table, std::initializer_list<const char*> columns) {
    if (!db::tableExists(conn, table)) return false;
    for (const char* c : columns) {
        db::Statement st(conn, "SELECT 1 FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE");
        st.bindAll(table, c);
        if (!st.step()) return false;
    }
    return true;
}

// Integrity, the tables every office file has had since the first release, then a trial migration of
// the copy itself, after which every table of the current schema must be there.
Outcome<> checkDatabase(const std::string& path) {
    std::string err;
    auto database = db::Database::open(path, db::Kind::Office, err);
    if (!database) return Outcome<>::fail(400, kCorrupt);
    {
        // This scope ends the statement and gives up the connection before the migration starts on
        // the same database.
        auto conn = database->acquire(&err);
        if (!conn) return Outcome<>::fail(400, kCorrupt);
        db::Statement st(*conn, "PRAGMA integrity_check");
        std::string first;
        int rows = 0;
        // A sound database gives the single row "ok"; a damaged one describes its problems
        // instead, and the first row goes to the log.
        while (st.step()) {
            if (rows++ == 0) first = st.text(0);
        }
        if (!st.ok() || rows != 1 || first != "ok") {
            log::warn("restore refused: integrity check failed", {{"result", st.ok() ? first : st.error()}});
            return Outcome<>::fail(400, kCorrupt);
        }
        if (!hasColumns(*conn, "melk", {"lat", "lng"}) || !hasColumns(*conn, "customers", {"id"}) ||
            !hasColumns(*conn, "agents", {"id", "username", "password"}))
            return Outcome<>::fail(400, kForeign);
    }
    db::migrateMain(*database, false);
    // Declared after database, so it is released first on return; prepareCandidate() then expects
    // the copy to be fully closed.
    auto conn = database->acquire(&err);
    if (!conn) return Outcome<>::fail(400, kNoMigration);
    for (const auto& t : db::schema::tables()) {
        if (!db::tableExists(*conn, t.name)) {
            log::warn("restore refused: table missing after migration", {{"table", t.name}});
            return Outcome<>::fail(400, kNoMigration);
        }
    }
    return Done{};
}

// The file and its directory entry are both flushed before success is reported, so that the
// journal is on the disk before swapInCandidate() moves anything. A short write counts as failure.
Outcome<> writeJournal(const std::string& base, const SwapRecord& record) {
    nlohmann::json j{{"source", record.source},
                     {"safety_backup", record.safetyBackup},
                     {"started", static_cast<int64_t>(std::time(nullptr))}};
    std::string text = j.dump();
    std::string path = at(base, kRestoreJournal);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Outcome<>::fail(500, std::string("cannot write the restore journal: ") + std::strerror(errno));
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || !syncDirectory(base)) {
        ::unlink(path.c_str());
        return Outcome<>::fail(500, "cannot write the restore journal");
    }
    return Done{};
}

// Only the journal's existence decides anything; its contents feed the message. Text that does not
// parse gives a discarded value instead of an exception, and missing or non-string fields keep the
// defaults.
SwapRecord readJournal(const std::string& base) {
    std::ifstream in(at(base, kRestoreJournal));
    std::stringstream text;
    text << in.rdbuf();
    auto j = nlohmann::json::parse(text.str(), nullptr, false);
    SwapRecord r{"(unknown)", ""};
    if (j.is_object()) {
        if (j.contains("source") && j["source"].is_string()) r.source = j["source"];
        if (j.contains("safety_backup") && j["safety_backup"].is_string()) r.safetyBackup = j["safety_backup"];
    }
    return r;
}

// The journal goes first: a candidate copy without a journal always means "never swapped in".
void dropJournal(const std::string& base) {
    ::unlink(at(base, kRestoreJournal).c_str());
    syncDirectory(base);
}

}  // namespace

bool isPlainBackupName(const std::string& name) {
    // The leading-dot rule also refuses a bare ".db". The limit counts bytes, so a Persian letter
    // in UTF-8 takes two of the 255.
    if (name.empty() || name.size() > 255 || name[0] == '.' || !endsWith(name, ".db")) return false;
    // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed,
    // and Persian names would be refused as control characters.
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

Outcome<std::string> backupFileIn(const std::string& folder, const std::string& name) {
    if (!isPlainBackupName(name)) return Outcome<std::string>::fail(400, "نام فایل پشتیبان نامعتبر است.");
    struct stat st {};
    std::string path = folder + "/" + name;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::lstat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return Outcome<std::string>::fail(404, "فایل پشتیبان پیدا نشد.");
    return path;
}

// fsync() flushes the file rather than one descriptor's writes, so a read-only descriptor also
// covers what SQLite wrote through its own.
bool syncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool syncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

Outcome<> durableCopy(const std::string& from, const std::string& to) {
    auto fail = [&](const std::string& what) {
        return Outcome<>::fail(500, what + ": " + std::strerror(errno));
    };
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return fail("cannot open " + from);
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return Outcome<>::fail(400, "فایل پشتیبان پیدا نشد.");
    }
    ::unlink(to.c_str());
    // With the old name unlinked, O_EXCL insists on a new file, so nothing is written through a
    // link left at that path.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return fail("cannot create " + to);
    }
    char buf[1 << 16];
    bool ok = true;
    while (ok) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write() may take less than asked: if 40960 of 65536 bytes go out, the next call starts
        // at buf + 40960 with 24576 left. EINTR leaves done as it is and tries again.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR) ok = false;
            if (w > 0) done += w;
        }
    }
    if (ok) ok = ::fsync(out) == 0;
    // Built before the descriptors are closed, since a close may overwrite the errno that goes
    // into the message.
    auto result = ok ? Outcome<>(Done{}) : fail("cannot copy " + from);
    ::close(in);
    ::close(out);
    if (!ok) ::unlink(to.c_str());
    return result;
}

Outcome<> prepareCandidate(const std::string& base, const std::string& source) {
    std::string temp = at(base, kRestoreTemp);
    // Side files of an earlier candidate must go first, or SQLite could take them for the new
    // copy's own.
    discardCandidate(base);
    if (auto copied = durableCopy(source, temp); !copied) return copied;
    auto checked = checkHeader(temp);
    if (checked) checked = checkDatabase(temp);
    if (!checked) {
        discardCandidate(base);
        return checked;
    }
    // The trial migration wrote to the copy; what is swapped in must be on the disk.
    if (exists(temp + "-wal") || !syncFile(temp)) {
        discardCandidate(base);
        return Outcome<>::fail(500, "the checked copy could not be closed cleanly");
    }
    return Done{};
}

void discardCandidate(const std::string& base) {
    std::string temp = at(base, kRestoreTemp);
    // The main file goes last: if this is cut short, its presence still tells the next start that
    // there is something to discard.
    for (const char* suffix : {"-wal", "-shm", "-journal", ""}) ::unlink((temp + suffix).c_str());
}

Outcome<> swapInCandidate(const std::string& base, const SwapRecord& record) {
    std::string temp = at(base, kRestoreTemp), target = at(base, "database.db");
    // The rename moves the main file alone, so pages still in a log would be left behind.
    if (exists(temp + "-wal")) return Outcome<>::fail(500, "the checked copy still has a write-ahead log");
    if (auto j = writeJournal(base, record); !j) return j;
    pauseForTest("before-swap");
    // No connection is open: the shared-memory index is rebuilt on the next open. A log the old file could
    // not fold in (only when it was damaged) is kept aside, so that the old file stays whole until the
    // rename below decides.
    ::unlink((target + "-shm").c_str());
    if (exists(target + "-wal") && ::rename((target + "-wal").c_str(), at(base, kAsideWal).c_str()) != 0) {
        dropJournal(base);
        return Outcome<>::fail(500, std::string("cannot move the old write-ahead log: ") + std::strerror(errno));
    }
    // The deciding step: the candidate's name disappears in the same moment as database.db becomes
    // the restored file, and settleInterruptedRestore() tells the two sides apart by that name.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // Saved because the rename back, which fails when no log was set aside, can overwrite
        // errno.
        int e = errno;
        ::rename(at(base, kAsideWal).c_str(), (target + "-wal").c_str());
        dropJournal(base);
        return Outcome<>::fail(500, std::string("cannot put the restored file in place: ") + std::strerror(e));
    }
    syncDirectory(base);
    pauseForTest("after-swap");
    return Done{};
}

// The journal goes last, so a start that finds it after a cut in here runs the same clean-up
// again; an absent log is simply skipped.
void finishSwap(const std::string& base) {
    ::unlink(at(base, kAsideWal).c_str());
    dropJournal(base);
}

std::string settleInterruptedRestore(const std::string& base) {
    std::string temp = at(base, kRestoreTemp), message;
    if (exists(at(base, kRestoreJournal))) {
        SwapRecord r = readJournal(base);
        if (exists(temp)) {
            dropJournal(base);
            discardCandidate(base);
            std::string wal = at(base, "database.db-wal");
            // If the cut fell between the two renames in swapInCandidate(), the old log is still
            // aside and returns to its database; a log already at that name is not overwritten.
            if (exists(at(base, kAsideWal)) && !exists(wal)) ::rename(at(base, kAsideWal).c_str(), wal.c_str());
            message = "restore of " + r.source +
                      " was cut short before the swap: the previous database is in use and unchanged";
        } else {
            finishSwap(base);
            message = "restore of " + r.source + " was cut short after the swap: the restored database is in use" +
                      (r.safetyBackup.empty() ? "" : " (safety backup " + r.safetyBackup + ")");
        }
    } else if (exists(temp)) {
        discardCandidate(base);
        message = "an unfinished restore check was discarded: the previous database is in use and unchanged";
    }
    if (!message.empty()) log::warn(message);
    return message;
}

// Never returns once the variable equals the step, so a test has to end the process. At
// "before-swap" the journal is written and nothing has moved; at "after-swap" the rename is
// flushed and the journal remains.
void pauseForTest(const char* step) {
    const char* wanted = std::getenv("DRAVO_TEST_RESTORE_PAUSE");
    if (!wanted || std::strcmp(wanted, step) != 0) return;
    log::info("restore paused for a test", {{"step", step}});
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace dravo::backups
