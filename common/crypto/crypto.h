#pragma once
// Hashing and randomness on OpenSSL, behind a header that does not pull OpenSSL in.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dravo {

// Lowercase hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view data);

// Incremental SHA-256 for streams (downloads, files).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, size_t len);
    std::string finalHex();  // lowercase hex; the object is spent afterwards

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Lowercase hex SHA-256 of a file's contents; false with a message when it cannot be read.
bool sha256File(const std::string& path, std::string& hexOut, std::string& error);

// Bytes from the operating system's cryptographic source; false if it failed.
bool randomBytes(void* out, size_t len);
// 2*len lowercase hex characters from cryptographic random bytes; empty on failure.
std::string randomHex(size_t bytes);
// A random (version 4) UUID in its canonical lowercase form; empty on failure.
std::string uuidV4();

std::string toHex(const unsigned char* data, size_t len);

// Base64 with the standard alphabet and padding.
std::string base64Encode(std::string_view data);
// False for text that is not standard padded base64 (blanks and line breaks are not skipped).
bool base64Decode(std::string_view text, std::string& out);

// AES-256-GCM with a fresh random 12-byte nonce: out = nonce || ciphertext || 16-byte tag.
// `key` must be 32 bytes. False with a message on failure.
bool aesGcmSeal(std::string_view key, std::string_view plain, std::string& out, std::string& error);
// Opens what aesGcmSeal made; false when the key is wrong, the data was altered or is too short.
bool aesGcmOpen(std::string_view key, std::string_view sealed, std::string& out, std::string& error);
inline constexpr size_t kAesGcmNonceBytes = 12;
inline constexpr size_t kAesGcmTagBytes = 16;

}  // namespace dravo
