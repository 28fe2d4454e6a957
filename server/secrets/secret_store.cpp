/*
 * Seals secret settings with AES-GCM and keeps them in app_settings, each with a marker row that
 * says whether its value is sealed. Writing encrypts first and then stores value and marker in one
 * transaction; reading looks at the marker to choose between opening the value and returning it as
 * it is. Both get the key through one lookup that tries the process-wide map, then the
 * environment, then the key file. The start-up sealing is a read followed by a write of the same
 * value.
 */
#include "secrets/secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "crypto/crypto.h"
#include "core/log.h"
#include "text/text.h"

namespace dravo::secrets {
namespace {

constexpr size_t kKeyBytes = 32;

// Guards g_keys and is held while a key is loaded or made, so threads of this process can't both
// create the file.
std::mutex g_keyMu;
// Entries stay until the process ends, so a changed variable or key file has no effect on a base
// path already looked up.
std::map<std::string, std::string> g_keys;  // base path -> key

// Takes 64 hex digits or base64 of 32 bytes, and leaves `key` untouched on failure. The forms
// can't be confused: 64 base64 characters decode to at least 46 bytes. Trimming removes the
// newline that keyFromFile writes.
bool decodeKeyText(std::string_view text, std::string& key) {
    text = trimView(text);
    if (text.size() == 2 * kKeyBytes) {
        std::string raw;
        for (size_t i = 0; i < text.size(); i += 2) {
            auto hexVal = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            int hi = hexVal(text[i]), lo = hexVal(text[i + 1]);
            // Clearing the partial bytes makes the size check below fail, so the text gets its
            // second chance as base64.
            if (hi < 0 || lo < 0) {
                raw.clear();
                break;
            }
            // Two digits make one byte: "aa" gives 10 * 16 + 10 = 170.
            raw.push_back(static_cast<char>(hi * 16 + lo));
        }
        if (raw.size() == kKeyBytes) {
            key = std::move(raw);
            return true;
        }
    }
    std::string raw;
    if (base64Decode(text, raw) && raw.size() == kKeyBytes) {
        key = std::move(raw);
        return true;
    }
    return false;
}

// True when the end of the file was reached; a read error gives false, with the bytes read so far
// left in `out`.
bool readWhole(int fd, std::string& out) {
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return n == 0;
}

// Reads the key file, or makes it when it does not exist yet (O_EXCL: of two processes starting at once,
// one writes and the other reads what it wrote).
bool keyFromFile(const std::string& path, std::string& key, std::string& error) {
    // The second round serves two cases: the file was still empty, or another process created it
    // between the two open calls.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            // The mask 077 keeps the group and other bits: mode 0640 leaves 040, so the file is
            // narrowed to 0600.
            if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
                if (fchmod(fd, 0600) == 0) log::warn("secret key file was readable by others; made it private",
                                                     {{"path", path}});
            }
            std::string text;
            bool ok = readWhole(fd, text);
            ::close(fd);
            // An empty file is waited for once; in the second round it goes on to the decoder and
            // is reported as malformed.
            if (ok && text.empty() && attempt == 0) {  // another process is still writing it
                usleep(50 * 1000);
                continue;
            }
            if (!ok || !decodeKeyText(text, key)) {
                error = "secret key file " + path + " is unreadable or malformed";
                return false;
            }
            return true;
        }
        // Only a missing file leads to a new key. An existing one that can't be opened is an
        // error, since secrets may already be sealed under it.
        if (errno != ENOENT) {
            error = "cannot open secret key file " + path + ": " + std::strerror(errno);
            return false;
        }
        // The random bytes are drawn before the file is created, so a failing random source leaves
        // no empty file behind.
        unsigned char raw[kKeyBytes];
        if (!randomBytes(raw, sizeof raw)) {
            error = "no random source for the secret key";
            return false;
        }
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Another process won the race; the next round reads its key and these random bytes
            // are dropped.
            if (errno == EEXIST) continue;
            error = "cannot create secret key file " + path + ": " + std::strerror(errno);
            return false;
        }
        std::string text = base64Encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw)) + "\n";
        // A short write counts as a failure. The fsync comes before the key is handed out, so
        // nothing is sealed under a key that has not been flushed to disk.
        bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
        ::close(fd);
        // Removing the file keeps a half-written key from being read as malformed at the next
        // start.
        if (!written) {
            ::unlink(path.c_str());
            error = "cannot write secret key file " + path;
            return false;
        }
        key.assign(reinterpret_cast<char*>(raw), sizeof raw);
        log::info("Created the installation's secret key file", {{"path", path}});
        return true;
    }
    error = "secret key file " + path + " is empty";
    return false;
}

// The marker is a row of its own: "cloud_token" has "sealed:cloud_token", whose value "1" means
// sealed.
std::string markerKey(std::string_view key) { return "sealed:" + std::string(key); }

// `found` tells a missing row from one holding an empty text, as both return an empty string.
std::string settingValue(db::Connection& conn, std::string_view key, bool& found) {
    db::Statement st(conn, "SELECT value FROM app_settings WHERE key = ?");
    st.bind(1, key);
    found = st.step();
    return found ? st.text(0) : std::string();
}

}  // namespace

bool installationKey(const std::string& basePath, std::string& key, std::string& error) {
    std::lock_guard lock(g_keyMu);
    if (auto it = g_keys.find(basePath); it != g_keys.end()) {
        key = it->second;
        return true;
    }
    // An empty variable counts as unset. A malformed one is an error and does not fall back to the
    // file, which would seal under a different key than the one configured.
    if (const char* env = std::getenv(kKeyEnv); env && *env) {
        if (!decodeKeyText(env, key)) {
            error = std::string(kKeyEnv) + " is not 32 bytes in base64 or hex";
            return false;
        }
    } else if (!keyFromFile(basePath + "/" + kKeyFileName, key, error)) {
        return false;
    }
    // Reached on success alone, so a failed lookup is tried again at the next call.
    g_keys[basePath] = key;
    return true;
}

// `out` is assigned as the last step and stays as it was on failure.
bool seal(const std::string& basePath, std::string_view plain, std::string& out, std::string& error) {
    std::string key;
    if (!installationKey(basePath, key, error)) return false;
    std::string sealed;
    if (!aesGcmSeal(key, plain, sealed, error)) return false;
    out = base64Encode(sealed);
    return true;
}

// The form of the text is checked before the key is asked for, so malformed input does not cause a
// key file to be made.
bool open(const std::string& basePath, std::string_view stored, std::string& out, std::string& error) {
    std::string sealed;
    if (!base64Decode(trimView(stored), sealed)) {
        error = "stored secret is not base64";
        return false;
    }
    // Nonce and tag take 12 + 16 = 28 bytes; exactly 28 would be an empty plain text.
    if (sealed.size() < kAesGcmNonceBytes + kAesGcmTagBytes) {
        error = "ciphertext too short";
        return false;
    }
    std::string key;
    if (!installationKey(basePath, key, error)) return false;
    if (!aesGcmOpen(key, sealed, out, error)) {
        error = "stored secret cannot be opened with this installation's key";
        return false;
    }
    return true;
}

// With `set` false, an empty error means nothing is stored, while a filled one means no connection
// was available. With `set` true, an error means the stored value could not be opened.
Secret read(db::Database& database, const std::string& basePath, std::string_view key) {
    Secret s;
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) {
        s.error = err;
        return s;
    }
    bool found = false, sealedFound = false;
    std::string stored = settingValue(*conn, key, found);
    bool sealed = settingValue(*conn, markerKey(key), sealedFound) == "1";
    if (stored.empty()) return s;
    s.set = true;
    if (!sealed) {  // kept in the clear by an older version; sealed at the next write
        s.value = stored;
        return s;
    }
    // The value is cleared so that a failed opening hands no partial text to the caller.
    if (!open(basePath, stored, s.value, s.error)) s.value.clear();
    return s;
}

// Sealing comes before the connection is taken, so key loading and encryption do not hold up the
// database. An empty text skips sealing and needs no key.
db::Status write(db::Database& database, const std::string& basePath, std::string_view key, std::string_view plain) {
    std::string err;
    std::string stored;
    if (!plain.empty() && !seal(basePath, plain, stored, err)) return db::Status::failure(err);
    auto conn = database.acquire(&err);
    if (!conn) return db::Status::failure(err);
    // Value and marker must change together: a sealed value without its marker would be returned
    // by read as if it were clear text.
    db::Transaction tx(*conn);
    if (!tx.ok()) return db::Status::failure(tx.error());
    const char* upsert =
        "INSERT INTO app_settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
        "value=excluded.value, updated_at=datetime('now','localtime')";
    {
        db::Statement st(*conn, upsert);
        st.bindAll(key, stored);
        if (auto r = st.run(); !r) return r;
    }
    {
        db::Statement st(*conn, upsert);
        // Removing a secret leaves both rows in place with empty values, which read and isSet
        // treat as not stored.
        st.bindAll(markerKey(key), plain.empty() ? "" : "1");
        if (auto r = st.run(); !r) return r;
    }
    return tx.commit();
}

// Can be called at each start: a missing, empty or already sealed value returns true without a
// write.
bool sealIfClear(db::Database& database, const std::string& basePath, std::string_view key, std::string& error) {
    {
        // The inner block gives the connection back before read and write each take their own.
        auto conn = database.acquire(&error);
        if (!conn) return false;
        bool found = false;
        if (settingValue(*conn, key, found).empty() || settingValue(*conn, markerKey(key), found) == "1") return true;
    }
    Secret s = read(database, basePath, key);
    if (!s.error.empty()) {
        error = s.error;
        return false;
    }
    if (auto st = write(database, basePath, key, s.value); !st) {
        error = st.error;
        return false;
    }
    log::info("Sealed a secret setting kept in the clear", {{"key", key}});
    return true;
}

// Also true for a value that can't be opened with the current key, and false when no connection is
// available.
bool isSet(db::Database& database, std::string_view key) {
    auto conn = database.acquire();
    if (!conn) return false;
    bool found = false;
    return !settingValue(*conn, key, found).empty();
}

}  // namespace dravo::secrets
