/*
 * Checks the secret store against real files in temporary directories, comparing what its
 * functions return with what the database and key file hold. The key source is chosen by setting
 * or unsetting the environment variable, which is shared by the whole process, so each test puts
 * it in a known state before using a key. Keys are remembered per base path, and a new directory
 * is what gives a test a fresh key lookup.
 */
#include "secrets/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "crypto/crypto.h"
#include "db/schema.h"
#include "tests/test_server.h"

namespace dravo::secrets {
namespace {

// Gives an empty string when the file does not exist.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the migration so that app_settings exists before a test uses it.
std::unique_ptr<db::Database> officeDb(const std::string& dir) {
    std::string err;
    auto d = db::Database::open(dir + "/database.db", db::Kind::Office, err);
    EXPECT_TRUE(d) << err;
    db::migrateMain(*d, true);
    return d;
}

TEST(SecretStore, KeyFileIsMadePrivateOnceAndSecretsAreSealed) {
    // A variable set in the surrounding environment would take precedence, and no key file would
    // be made.
    unsetenv(kKeyEnv);
    dravo::testing::TempDir dir;
    auto d = officeDb(dir.path());
    ASSERT_TRUE(write(*d, dir.path(), "sms_password", "hunter2-secret"));
    struct stat st {};
    ASSERT_EQ(stat(dir.file(kKeyFileName).c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string keyText = fileText(dir.file(kKeyFileName));

    Secret s = read(*d, dir.path(), "sms_password");
    EXPECT_TRUE(s.set);
    EXPECT_EQ(s.value, "hunter2-secret");
    // Reads the column directly, since read would return the opened text and show nothing about
    // how it is stored.
    std::string stored = dravo::testing::querySql(dir.file("database.db"),
                                                  "SELECT value FROM app_settings WHERE key='sms_password'");
    EXPECT_EQ(stored.find("hunter2"), std::string::npos);
    std::string raw;
    ASSERT_TRUE(base64Decode(stored, raw));  // base64(nonce || ciphertext || tag)
    // The plain text has 14 characters and GCM adds no padding, so 12 + 14 + 16 = 42 bytes are
    // stored.
    EXPECT_EQ(raw.size(), 12u + 14u + 16u);

    ASSERT_TRUE(write(*d, dir.path(), "sms_password", "second"));
    EXPECT_EQ(fileText(dir.file(kKeyFileName)), keyText);  // the key is made once
    EXPECT_EQ(read(*d, dir.path(), "sms_password").value, "second");
    // An empty text removes the secret, and both read and isSet must agree on that.
    ASSERT_TRUE(write(*d, dir.path(), "sms_password", ""));
    EXPECT_FALSE(read(*d, dir.path(), "sms_password").set);
    EXPECT_FALSE(isSet(*d, "sms_password"));
}

TEST(SecretStore, OldClearValuesAreReadAndSealedAtTheNextWrite) {
    unsetenv(kKeyEnv);
    dravo::testing::TempDir dir;
    auto d = officeDb(dir.path());
    // No marker row is added, which is what makes this a clear value.
    ASSERT_TRUE(dravo::testing::execSql(dir.file("database.db"),
                                        "INSERT INTO app_settings(key, value) VALUES ('webpush_key', 'plainKEYvalue1234567890123456789012345678')"));
    Secret s = read(*d, dir.path(), "webpush_key");
    EXPECT_TRUE(s.set);
    EXPECT_EQ(s.value, "plainKEYvalue1234567890123456789012345678");
    ASSERT_TRUE(write(*d, dir.path(), "webpush_key", s.value));
    // Counts over the whole table, so a clear copy left under another key would be found too.
    EXPECT_EQ(dravo::testing::querySql(dir.file("database.db"),
                                       "SELECT count(*) FROM app_settings WHERE value LIKE '%plainKEY%'"),
              "0");
    EXPECT_EQ(read(*d, dir.path(), "webpush_key").value, s.value);

    // At start-up a clear value is sealed without waiting for a write; a sealed one is left alone.
    ASSERT_TRUE(dravo::testing::execSql(dir.file("database.db"),
                                        "INSERT INTO app_settings(key, value) VALUES ('cloud_token', 'clear-token-1')"));
    std::string err;
    ASSERT_TRUE(sealIfClear(*d, dir.path(), "cloud_token", err)) << err;
    std::string sealed = dravo::testing::querySql(dir.file("database.db"),
                                                  "SELECT value FROM app_settings WHERE key='cloud_token'");
    EXPECT_EQ(sealed.find("clear-token"), std::string::npos);
    // The second call has to leave the stored text exactly as it was, which the comparison with
    // `sealed` checks.
    ASSERT_TRUE(sealIfClear(*d, dir.path(), "cloud_token", err)) << err;
    EXPECT_EQ(dravo::testing::querySql(dir.file("database.db"), "SELECT value FROM app_settings WHERE key='cloud_token'"),
              sealed);
    EXPECT_EQ(read(*d, dir.path(), "cloud_token").value, "clear-token-1");
}

TEST(SecretStore, KeyFromTheEnvironmentAndAWrongKeyIsAClearError) {
    dravo::testing::TempDir dir;
    auto d = officeDb(dir.path());
    // Each pair "aa" is the byte 0xAA, so 64 characters give the 32 bytes needed.
    setenv(kKeyEnv, std::string(64, 'a').c_str(), 1);  // 32 bytes in hex
    ASSERT_TRUE(write(*d, dir.path(), "cloud_token", "tok"));
    EXPECT_NE(access(dir.file(kKeyFileName).c_str(), F_OK), 0);  // no file when the variable gives the key
    EXPECT_EQ(read(*d, dir.path(), "cloud_token").value, "tok");
    // Must come before the next part, or the other directory would get the same key and open the
    // value.
    unsetenv(kKeyEnv);

    dravo::testing::TempDir other;  // another installation's key cannot open it
    std::string stored = dravo::testing::querySql(dir.file("database.db"),
                                                  "SELECT value FROM app_settings WHERE key='cloud_token'");
    std::string out, err;
    // The other directory makes its own random key, and the GCM tag check then fails.
    EXPECT_FALSE(open(other.path(), stored, out, err));
    EXPECT_FALSE(err.empty());
    // Decodes to 3 bytes, below the 28 that nonce and tag need.
    EXPECT_FALSE(open(other.path(), "QUJD", out, err));
    EXPECT_EQ(err, "ciphertext too short");

    // A new directory is needed: for one already looked up the remembered key would be returned
    // and the variable ignored.
    dravo::testing::TempDir bad;
    setenv(kKeyEnv, "not-a-key", 1);
    std::string key;
    EXPECT_FALSE(installationKey(bad.path(), key, err));
    EXPECT_EQ(err.find("not-a-key"), std::string::npos);  // the variable's value is never repeated
    // Unset again so the malformed value does not reach tests run later in this process.
    unsetenv(kKeyEnv);
}

}  // namespace
}  // namespace dravo::secrets
