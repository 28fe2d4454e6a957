/*
 * Checks how a site address is normalised, then drives the client over HTTPS against a fake site
 * that the suite shares. Suite set-up makes a certificate authority, starts the site with it and
 * names its file in DRAVO_EXTRA_CA_FILE. The client's verdict on the site's certificate depends on
 * that variable, so a test that changes it must put it back. The site's recordings are cleared
 * before a test starts, and the tests then judge the client by its result and by what the site
 * received.
 */
#include "webpush/site_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "webpush/tests/fake_site.h"

namespace dravo::webpush {
namespace {

using dravo::testing::FakeSite;

TEST(SiteAddress, OnlyHttpsAddressesOfAHost) {
    struct Case {
        const char* url;
        const char* base;   // null: refused
        const char* error;  // start of the refusal
    };
    // The accepted rows show the normal form: outer spaces and the trailing slash go, the scheme
    // is lowered, while a path or a port stays. The refused rows cover a wrong scheme, no scheme,
    // no host, user info, a query and a space in the host.
    const Case cases[] = {
        {"https://example.ir", "https://example.ir", ""},
        {" https://example.ir/blog/ ", "https://example.ir/blog", ""},
        {"HTTPS://example.ir:8443", "https://example.ir:8443", ""},
        {"http://example.ir", nullptr, "webpush: unsupported url scheme \"http\""},
        {"ftp://example.ir", nullptr, "webpush: unsupported url scheme \"ftp\""},
        {"example.ir", nullptr, "webpush: bad site url: "},
        {"https://", nullptr, "webpush: bad site url: "},
        {"https://user@example.ir", nullptr, "webpush: bad site url: "},
        {"https://example.ir/x?y=1", nullptr, "webpush: bad site url: "},
        {"https://exa mple.ir", nullptr, "webpush: bad site url: "},
    };
    for (const auto& c : cases) {
        std::string base, err;
        bool ok = siteBase(c.url, base, err);
        EXPECT_EQ(ok, c.base != nullptr) << c.url << ": " << err;
        if (c.base) {
            EXPECT_EQ(base, c.base) << c.url;
        } else {
            // rfind from position 0 can match only at the start, so this is a prefix test and the
            // rest of the message may vary.
            EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.url << ": " << err;
        }
    }
}

class SiteClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test runs that go on at the same time out of each other's
        // directory.
        dir = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("dravo-site-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*dir);
        // The directory has to exist before the certificate files are made in it, and the site
        // needs the authority at construction.
        ca = new dravo::testing::TestCa(dravo::testing::makeTestCa(dir->string()));
        fake = new FakeSite(*ca);
        ASSERT_TRUE(fake->start());
        setenv("DRAVO_EXTRA_CA_FILE", ca->caCertFile.c_str(), 1);
    }
    static void TearDownTestSuite() {
        // The site goes before the authority it was built from, and the path object goes last
        // because remove_all still reads it.
        unsetenv("DRAVO_EXTRA_CA_FILE");
        delete fake;
        delete ca;
        std::filesystem::remove_all(*dir);
        delete dir;
    }
    void SetUp() override { fake->clear(); }
    static inline std::filesystem::path* dir = nullptr;
    static inline dravo::testing::TestCa* ca = nullptr;
    static inline FakeSite* fake = nullptr;
};

TEST_F(SiteClientTest, PingCarriesTheKeyAndReadsTheAnswer) {
    // The extra slash must not spoil the request address.
    auto r = SiteClient(fake->url() + "/", fake->key).ping();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body["plugin_version"], "1.4.2");
    EXPECT_EQ(fake->keysSeen(), std::vector<std::string>{fake->key});

    auto bad = SiteClient(fake->url(), "wrong").ping();
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("HTTP 401"), std::string::npos) << bad.error;
}

TEST_F(SiteClientTest, RefusesKeysThatWouldWriteHeaders) {
    // A CR LF inside a header value would end that header and begin a second one, X-Evil. The
    // empty key list below shows that the refusal comes before a request reaches the site.
    auto r = SiteClient(fake->url(), "abc\r\nX-Evil: 1").ping();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(fake->keysSeen().empty());
}

TEST_F(SiteClientTest, BatchAnswersListMissingImagesAndUploadsAreMultipart) {
    SiteClient client(fake->url(), fake->key);
    nlohmann::json props = {{{"lat", 35.7}, {"lng", 51.4}, {"address", "\"x\"\r\nX-Evil: y"},
                             {"images", {{{"display_order", 0}, {"sha256", "ab12"}, {"mime_type", "image/png"}}}}}};
    auto r = client.pushBatch("sess-1", 1, true, props);
    ASSERT_TRUE(r.ok) << r.error;
    auto missing = SiteClient::missingImages(r.body);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].sha256, "ab12");
    EXPECT_DOUBLE_EQ(missing[0].lat, 35.7);
    EXPECT_EQ(fake->batches().at(0)["props"][0]["address"], "\"x\"\r\nX-Evil: y");  // carried inside JSON only

    // The explicit length 7 counts the 0x89 byte, the letters PNG and three dots; the size the
    // site reports is compared with it below.
    ImageUpload img{35.7, 51.4, 0, "ab12", "image/png", std::string("\x89PNG...", 7)};
    auto up = client.uploadImage(img);
    ASSERT_TRUE(up.ok) << up.error;
    auto uploads = fake->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].fields["sha256"], "ab12");
    EXPECT_EQ(uploads[0].fields["display_order"], "0");
    // The coordinate travels in its short form; std::to_string would have given 35.700000.
    EXPECT_EQ(uploads[0].fields["lat"], "35.7");
    EXPECT_EQ(uploads[0].fileName, "photo-ab12.png");
    EXPECT_EQ(uploads[0].contentType, "image/png");
    EXPECT_EQ(uploads[0].size, 7u);

    // The flag is lowered straight after the call, since later tests use the same site.
    fake->failImages = true;
    auto failed = client.uploadImage(img);
    fake->failImages = false;
    EXPECT_EQ(failed.error, "webpush: image upload status 500: disk full");
}

TEST_F(SiteClientTest, UntrustedCertificateIsRefused) {
    // Trust moves to an authority that did not sign the site's certificate. It is put back before
    // the checks so that later tests can connect.
    setenv("DRAVO_EXTRA_CA_FILE", ca->otherCaCertFile.c_str(), 1);
    auto r = SiteClient(fake->url(), fake->key).ping();
    setenv("DRAVO_EXTRA_CA_FILE", ca->caCertFile.c_str(), 1);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(fake->keysSeen().empty());  // the key never reached an unverified peer
}

}  // namespace
}  // namespace dravo::webpush
