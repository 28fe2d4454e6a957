#pragma once
// The file side of putting a backup back in place of the office database: which names may be asked for,
// the checks a candidate file passes before anything changes, the durable copy and the atomic swap with
// its journal, and what a start finds after a restore was cut short.
#include <string>

#include "core/outcome.h"

namespace dravo::backups {

// Beside database.db: the checked copy waiting to be swapped in, and the journal that exists from just
// before the swap until the restored database is ready.
inline constexpr const char* kRestoreTemp = "database.db.restoring";
inline constexpr const char* kRestoreJournal = "restore.journal";
// A write-ahead log the old database could not fold in before the swap, kept aside until it is decided.
inline constexpr const char* kAsideWal = "database.db-wal.before-restore";
inline constexpr const char* kSafetyPrefix = "dravo-before-restore-";

// A plain file name of a backup: no folder part, no leading dot, ending in ".db".
bool isPlainBackupName(const std::string& name);
// `folder`/`name` when it is a regular file there (never through a symbolic link); 404 otherwise.
server::Outcome<std::string> backupFileIn(const std::string& folder, const std::string& name);

// Copies `from` to `to` (made anew, mode 0600) and flushes it to the disk.
server::Outcome<> durableCopy(const std::string& from, const std::string& to);
// Flushes a directory's entries (after a rename in it).
bool syncDirectory(const std::string& dir);
bool syncFile(const std::string& path);

// Copies `source` to <base>/database.db.restoring and checks that copy: an SQLite file of its full length,
// integrity "ok", the office's tables, and a schema that migrates to the current one (it is migrated
// there). 400 with a Persian message when it does not pass; the copy is then removed.
server::Outcome<> prepareCandidate(const std::string& base, const std::string& source);
// Removes the candidate copy and its side files.
void discardCandidate(const std::string& base);

struct SwapRecord {
    std::string source;        // what was restored, as the journal and the log name it
    std::string safetyBackup;  // file name of the safety backup in <base>/backups
};
// With every connection to database.db closed: writes the journal, moves the candidate over
// database.db in one rename and flushes the folder. The journal stays until finishSwap().
server::Outcome<> swapInCandidate(const std::string& base, const SwapRecord& record);
// The restored database is open and ready: the journal and the old log kept aside go.
void finishSwap(const std::string& base);

// At start, before database.db is opened: settles a restore that was cut short and says which database
// is in place (logged; the text is also returned, empty when there was nothing to settle).
std::string settleInterruptedRestore(const std::string& base);

// Tests stop a restore at a named step through DRAVO_TEST_RESTORE_PAUSE; this logs and waits there.
void pauseForTest(const char* step);

}  // namespace dravo::backups
