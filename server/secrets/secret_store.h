#pragma once
// Secrets of the office's outside accounts (the SMS gateway password, the website key, the cloud
// credential) are kept in app_settings only as base64(nonce || AES-256-GCM ciphertext) under a key that
// never enters the database: DRAVO_SECRET_KEY (base64 of 32 bytes, or 64 hex digits) when set, else the
// file "secret.key" in the base directory, made with mode 0600 on first use. Neither the key nor a secret
// is ever logged or answered.
#include <string>
#include <string_view>

#include "db/database.h"

namespace dravo::secrets {

inline constexpr const char* kKeyFileName = "secret.key";
inline constexpr const char* kKeyEnv = "DRAVO_SECRET_KEY";

// The installation's 32-byte key, loaded (or made) once per base directory; false with a reason.
bool installationKey(const std::string& basePath, std::string& key, std::string& error);

// base64(nonce || ciphertext) of `plain`, and back.
bool seal(const std::string& basePath, std::string_view plain, std::string& out, std::string& error);
bool open(const std::string& basePath, std::string_view stored, std::string& out, std::string& error);

struct Secret {
    bool set = false;    // a non-empty value is stored
    std::string value;   // the clear text, when it could be read
    std::string error;   // why a stored value could not be read
};

// Reads the secret kept under `key`. A value written before secrets were encrypted is read as it is
// (and is sealed at its next write).
Secret read(db::Database& db, const std::string& basePath, std::string_view key);
// Seals and stores `plain` under `key`; an empty text removes the secret.
db::Status write(db::Database& db, const std::string& basePath, std::string_view key, std::string_view plain);
// Seals a value of `key` still kept in the clear by an older version (at start-up); false on failure.
bool sealIfClear(db::Database& db, const std::string& basePath, std::string_view key, std::string& error);
// Whether a secret is stored under `key`, without opening it.
bool isSet(db::Database& db, std::string_view key);

}  // namespace dravo::secrets
