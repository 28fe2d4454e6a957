/*
 * Makes keys and certificates in memory, saves them as PEM files and serves HTTPS from those
 * files. makeTestCa has to run first, because LocalTlsServer gets only paths and loads the server
 * certificate and key in its constructor. Its start() then checks that they loaded, binds a port
 * and runs the accept loop on a thread, which stop() or the destructor ends.
 */
#pragma once
// A throw-away certificate authority made at test time with OpenSSL, a server certificate it signs for
// 127.0.0.1, and a cpp-httplib HTTPS server on a free loopback port that presents it. Clients trust the
// authority through DRAVO_EXTRA_CA_FILE, as an office trusts its own site's private CA.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace dravo::testing {

struct TestCa {
    std::string caCertFile;      // the authority clients are told to trust
    std::string serverCertFile;  // 127.0.0.1, signed by the authority
    std::string serverKeyFile;
    std::string otherCaCertFile;  // an unrelated authority, for refusal tests
};

namespace tls_detail {

// The caller owns the key and releases it with EVP_PKEY_free.
inline EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("EC key generation failed");
    return key;
}

inline void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the certificates that computed values read: "hash" comes from the
    // subject's public key and "keyid" from the issuer's key identifier. Both must be in place
    // before the call.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension failed");
    // X509_add_ext stores a copy at the end of the list, so `ext` still belongs to this function.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null `issuer` and `issuerKey` give a self-signed certificate. The caller owns the result.
inline X509* newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca, long serial) {
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starting an hour back keeps the certificate valid for a clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (ca) {
        addExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExt(cert, signer, NID_subject_key_identifier, "hash");
    } else {
        addExt(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        // A client that connects by address matches it against an IP entry, not a DNS one, so
        // url() depends on the first entry.
        addExt(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        addExt(cert, signer, NID_ext_key_usage, "serverAuth");
        addExt(cert, signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field and extension set above.
    if (X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
    return cert;
}

inline void writeCert(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    PEM_write_X509(f, cert);
    std::fclose(f);
}

inline void writeKey(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

}  // namespace tls_detail

// Writes ca.pem, server.pem, server.key and other-ca.pem into `dir`.
inline TestCa makeTestCa(const std::string& dir) {
    using namespace tls_detail;
    TestCa out{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", dir + "/other-ca.pem"};
    EVP_PKEY* caKey = newKey();
    X509* ca = newCert(caKey, "Dravo Test CA", nullptr, nullptr, true, 1);
    EVP_PKEY* srvKey = newKey();
    X509* srv = newCert(srvKey, "127.0.0.1", ca, caKey, false, 2);
    EVP_PKEY* otherKey = newKey();
    // This authority signs nothing but itself, so a client trusting only it must refuse the
    // server's certificate.
    X509* other = newCert(otherKey, "Unrelated Test CA", nullptr, nullptr, true, 3);
    writeCert(out.caCertFile, ca);
    writeCert(out.serverCertFile, srv);
    writeKey(out.serverKeyFile, srvKey);
    writeCert(out.otherCaCertFile, other);
    // The files now hold all that is needed; the returned struct carries only paths.
    X509_free(ca);
    X509_free(srv);
    X509_free(other);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(srvKey);
    EVP_PKEY_free(otherKey);
    return out;
}

// An HTTPS server on 127.0.0.1 with a free port, on its own thread for the life of the object.
class LocalTlsServer {
public:
    explicit LocalTlsServer(const TestCa& ca)
        : server(std::make_unique<httplib::SSLServer>(ca.serverCertFile.c_str(), ca.serverKeyFile.c_str())) {}
    ~LocalTlsServer() { stop(); }

    std::unique_ptr<httplib::SSLServer> server;

    // On either false return no thread exists, so a later stop() does nothing. Set the routes on
    // `server` before calling.
    bool start() {
        if (!server->is_valid()) return false;
        port_ = server->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        // The wait below matters because stop() has no effect until the loop is running.
        thread_ = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    void stop() {
        // Not joinable before start() or after an earlier stop(), so repeated calls are harmless.
        // The server must stop before the join, which would otherwise wait for a loop that does
        // not end.
        if (thread_.joinable()) {
            server->stop();
            thread_.join();
        }
    }
    int port() const { return port_; }
    std::string url(const std::string& path = {}) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int port_ = 0;
    std::thread thread_;
};

}  // namespace dravo::testing
