/*
 * Checks the two lower layers of sending: turning a typed number into the 11-digit mobile form,
 * and the HTTP client that talks to the gateway. The number cases are plain calls, while the
 * client cases run against a fake gateway on this machine, whose mode decides how it answers. One
 * fake serves the whole fixture, so each test starts by putting back JSON answers and emptying the
 * recorded calls. The last case needs no fake, as it aims at a port where no gateway answers.
 */
#include "sms/gateway.h"

#include <gtest/gtest.h>

#include "sms/phone.h"
#include "sms/tests/fake_gateway.h"

namespace dravo::sms {
namespace {

using dravo::testing::FakeGateway;

TEST(MobileNumbers, NormaliseEveryWrittenFormOrRefuse) {
    struct Case {
        const char* in;
        const char* out;  // null: refused
    };
    // Separators are dropped first, then +98, 0098 and 98 give way to a leading 0, and a bare
    // 9123456789 gains one. What remains must be 11 digits starting with 09.
    const Case cases[] = {
        {"+98 912-345 6789", "09123456789"},
        {"0098 912 345 6789", "09123456789"},
        {"989123456789", "09123456789"},
        {"9123456789", "09123456789"},
        {"09123456789", "09123456789"},
        {"(0912) 345-6789", "09123456789"},
        {"۰۹۱۲۳۴۵۶۷۸۹", "09123456789"},  // Persian digits
        {"٠٩١٢٣٤٥٦٧٨٩", "09123456789"},  // Arabic-Indic digits
        {"0912345678", nullptr},          // ten digits starting with 0
        {"091234567890", nullptr},        // twelve digits
        {"02188776655", nullptr},         // a landline
        {"98912345678", nullptr},         // 98 but too short to be a country prefix
        {"0912345678a", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        std::string out, err;
        bool ok = normalizeMobile(c.in, out, err);
        if (c.out) {
            EXPECT_TRUE(ok) << c.in << ": " << err;
            EXPECT_EQ(out, c.out) << c.in;
        } else {
            // A refusal quotes the input as it was typed, not the stripped digits, so the user can
            // recognise it.
            EXPECT_FALSE(ok) << c.in << " gave " << out;
            EXPECT_EQ(err, std::string("invalid Iranian mobile number \"") + c.in + "\"");
        }
    }
}

class GatewayClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fake = new FakeGateway();
        ASSERT_TRUE(fake->start());
    }
    static void TearDownTestSuite() {
        // Opening the gate first frees a handler still held by the slow mode, which could
        // otherwise keep the shutdown waiting for up to 30 s.
        fake->release();
        delete fake;
    }
    void SetUp() override {
        fake->mode = FakeGateway::Mode::Json;
        fake->clear();
    }
    // The space and the ampersand in the password, like the ampersand in the text sent below,
    // arrive whole only if the form fields are encoded.
    Gateway gateway(std::chrono::milliseconds limit = kGatewayTimeout) {
        return Gateway({fake->baseUrl(), "office-user", "p@ss w&rd"}, limit);
    }
    static inline FakeGateway* fake = nullptr;
};

TEST_F(GatewayClient, SendPostsTheFormAndReturnsTheMessageId) {
    auto r = gateway().sendSms("09123456789", "50004001", "سلام & خداحافظ");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "4100000001");
    auto calls = fake->sends();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].form["username"], "office-user");
    EXPECT_EQ(calls[0].form["password"], "p@ss w&rd");
    EXPECT_EQ(calls[0].form["to"], "09123456789");
    EXPECT_EQ(calls[0].form["from"], "50004001");
    EXPECT_EQ(calls[0].form["text"], "سلام & خداحافظ");
    EXPECT_EQ(calls[0].form["isFlash"], "false");
}

TEST_F(GatewayClient, ReadsJsonAndPlainAnswers) {
    auto credit = gateway().getCredit();
    ASSERT_TRUE(credit.ok) << credit.error;
    EXPECT_EQ(credit.value, "5230.5");
    auto numbers = gateway().getUserNumbers();
    ASSERT_TRUE(numbers.ok) << numbers.error;
    EXPECT_EQ(numbers.list, (std::vector<std::string>{"50004001", "3000505"}));

    // In plain mode the numbers come as one comma-separated line, "50004001,3000505", and must
    // give the same list as the JSON answer.
    fake->mode = FakeGateway::Mode::Plain;
    EXPECT_EQ(gateway().sendSms("09123456789", "1", "x").value, "4100000001");
    EXPECT_EQ(gateway().getCredit().value, "5230.5");
    EXPECT_EQ(gateway().getUserNumbers().list, (std::vector<std::string>{"50004001", "3000505"}));
}

TEST_F(GatewayClient, FailuresCarryTheirTexts) {
    struct Case {
        FakeGateway::Mode mode;
        std::string error;
    };
    const Case cases[] = {
        {FakeGateway::Mode::HttpError, "SMS gateway HTTP 500: gateway exploded"},
        {FakeGateway::Mode::Empty, "SMS gateway returned empty response"},
        {FakeGateway::Mode::Refuse, "SMS gateway refused (RetStatus 0: InvalidUserPass)"},
    };
    for (const auto& c : cases) {
        fake->mode = c.mode;
        auto r = gateway().sendSms("09123456789", "1", "x");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
}

// The fake holds its answer for 30 s and the client may wait 300 ms, so ending within 5 s shows
// that the client's own limit cut the call.
TEST_F(GatewayClient, GivesUpAtTheTimeLimit) {
    fake->mode = FakeGateway::Mode::Slow;
    auto start = std::chrono::steady_clock::now();
    auto r = gateway(std::chrono::milliseconds(300)).sendSms("09123456789", "1", "x");
    EXPECT_FALSE(r.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(r.error.find("SMS gateway: "), std::string::npos) << r.error;
}

TEST(GatewayNoServer, UnreachableGatewayIsAnError) {
    Gateway g({"http://127.0.0.1:1/api/SendSMS/", "u", "p"}, std::chrono::milliseconds(2000));
    auto r = g.getCredit();
    EXPECT_FALSE(r.ok);
    // rfind from position 0 is a starts-with test; the rest of the text depends on how the
    // connection failed.
    EXPECT_EQ(r.error.rfind("SMS gateway: ", 0), 0u) << r.error;
}

}  // namespace
}  // namespace dravo::sms
