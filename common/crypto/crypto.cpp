/*
 * Wraps OpenSSL's EVP and RAND calls for hashing, random tokens, Base64 and AES-256-GCM. One-shot
 * and file hashing both feed the incremental Sha256, and toHex turns its digest into text, as it
 * does the random bytes behind tokens and UUIDs. aesGcmSeal takes its nonce from randomBytes and
 * packs nonce, ciphertext and tag into one string, which aesGcmOpen cuts apart by the same two
 * size constants. Both build their result in locals, so `out` changes only on success.
 */
#include "crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <fstream>

namespace dravo {

std::string toHex(const unsigned char* data, size_t len) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        // High nibble first, so the byte 0x4f becomes "4f"; the unsigned type keeps both indexes
        // within 0 to 15.
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
}

// Defined here rather than in the header because unique_ptr can only delete Impl where the type is
// complete.
Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(const void* data, size_t len) { EVP_DigestUpdate(impl_->ctx, data, len); }

// For SHA-256 OpenSSL sets n to 32, which gives 64 characters. The context is finished by this
// call and takes no further update.
std::string Sha256::finalHex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(impl_->ctx, md, &n);
    return toHex(md, n);
}

std::string sha256Hex(std::string_view data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return h.finalHex();
}

bool sha256File(const std::string& path, std::string& hexOut, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "open " + path + ": cannot read file";
        return false;
    }
    Sha256 h;
    char buf[1 << 16];
    // The last read usually comes up short and sets the fail bit, yet gcount still reports the
    // bytes it delivered. They are hashed before the loop condition is tested again. An empty file
    // hashes as empty input.
    while (in) {
        in.read(buf, sizeof buf);
        if (in.gcount() > 0) h.update(buf, static_cast<size_t>(in.gcount()));
    }
    // Reaching the end sets only the eof and fail bits; the bad bit marks a real read error, and
    // then hexOut stays untouched.
    if (in.bad()) {
        error = "read " + path + ": I/O error";
        return false;
    }
    hexOut = h.finalHex();
    return true;
}

bool randomBytes(void* out, size_t len) {
    return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(len)) == 1;
}

std::string randomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    if (!randomBytes(raw.data(), bytes)) return {};
    return toHex(reinterpret_cast<const unsigned char*>(raw.data()), bytes);
}

std::string uuidV4() {
    unsigned char b[16];
    if (!randomBytes(b, sizeof b)) return {};
    // The upper nibble becomes the version digit 4: 0xab turns into 0x4b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    // The top two bits become binary 10, the RFC variant, so this digit is 8, 9, a or b: 0xff
    // turns into 0xbf.
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string hex = toHex(b, sizeof b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace dravo

namespace dravo {

std::string base64Encode(std::string_view data) {
    if (data.empty()) return {};
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte. Four input bytes reserve 4
    // * 2 + 1 = 9, and the resize below cuts that to the 8 characters reported in n.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool base64Decode(std::string_view text, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    if (text.size() % 4 != 0) return false;
    // EVP_DecodeBlock trims blanks and line breaks at the ends by itself, so strictness has to be
    // enforced before calling it.
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=';
        if (!ok) return false;
    }
    // At most two closing '=' are counted. "Z===" counts two, and the third is then found in the
    // remaining "Z=" and refused.
    size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    // '=' may only close the text.
    if (text.substr(0, text.size() - pad).find('=') != std::string_view::npos) return false;
    // Four characters decode to three bytes. "Zg==" gives n = 3 with pad = 2, which leaves the
    // single byte "f".
    std::string buf(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0 || static_cast<size_t>(n) < pad) return false;
    buf.resize(static_cast<size_t>(n) - pad);  // EVP_DecodeBlock counts the padding as zero bytes
    out = std::move(buf);
    return true;
}

namespace {

// Frees the context on every return path; a failed allocation leaves p null, which the callers
// test and EVP_CIPHER_CTX_free accepts.
struct CipherCtx {
    EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

}  // namespace

bool aesGcmSeal(std::string_view key, std::string_view plain, std::string& out, std::string& error) {
    if (key.size() != 32) {
        error = "AES-256-GCM needs a 32-byte key";
        return false;
    }
    // GCM loses both secrecy and authentication if a nonce repeats under one key, so each call
    // draws a new one and gives up when it cannot.
    unsigned char nonce[kAesGcmNonceBytes];
    if (!randomBytes(nonce, sizeof nonce)) {
        error = "no random bytes for the nonce";
        return false;
    }
    CipherCtx c;
    std::string body(plain.size() + kAesGcmTagBytes, '\0');
    int len = 0, fin = 0;
    auto* k = reinterpret_cast<const unsigned char*>(key.data());
    auto* cipherOut = reinterpret_cast<unsigned char*>(body.data());
    // The order matters: the cipher is chosen first, then the nonce length is set, and only then
    // are key and nonce loaded. The tag exists only after the final step and is written directly
    // behind the ciphertext.
    if (!c.p || EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, sizeof nonce, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.p, nullptr, nullptr, k, nonce) != 1 ||
        EVP_EncryptUpdate(c.p, cipherOut, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.p, cipherOut + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kAesGcmTagBytes, cipherOut + len + fin) != 1) {
        error = "AES-GCM encryption failed";
        return false;
    }
    // GCM adds no padding, so six plain bytes give six cipher bytes, and `out` ends up 12 + 6 + 16
    // = 34 bytes long.
    body.resize(static_cast<size_t>(len + fin) + kAesGcmTagBytes);
    out.assign(reinterpret_cast<const char*>(nonce), sizeof nonce);
    out += body;
    return true;
}

bool aesGcmOpen(std::string_view key, std::string_view sealed, std::string& out, std::string& error) {
    if (key.size() != 32) {
        error = "AES-256-GCM needs a 32-byte key";
        return false;
    }
    // Exactly 28 bytes is allowed: that is a sealed empty text.
    if (sealed.size() < kAesGcmNonceBytes + kAesGcmTagBytes) {
        error = "ciphertext too short";
        return false;
    }
    auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string_view cipher = sealed.substr(kAesGcmNonceBytes, sealed.size() - kAesGcmNonceBytes - kAesGcmTagBytes);
    // Copied because the control call takes a non-const pointer, while `sealed` is a read-only
    // view.
    std::string tag(sealed.substr(sealed.size() - kAesGcmTagBytes));
    CipherCtx c;
    std::string plain(cipher.size() + 16, '\0');
    int len = 0, fin = 0;
    auto* plainOut = reinterpret_cast<unsigned char*>(plain.data());
    // EVP_DecryptUpdate yields plaintext before anything is authenticated; the tag is compared in
    // EVP_DecryptFinal_ex, so it must be set before that call. Until then the bytes stay in
    // `plain` and never reach the caller.
    if (!c.p || EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.p, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
        EVP_DecryptUpdate(c.p, plainOut, &len, reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kAesGcmTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.p, plainOut + len, &fin) != 1) {
        error = "message authentication failed";
        return false;
    }
    plain.resize(static_cast<size_t>(len + fin));
    out = std::move(plain);
    return true;
}

}  // namespace dravo
