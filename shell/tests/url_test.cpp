// Links the web UI asks the shell to open: every refusal with its message, and the canonical form.
#include <gtest/gtest.h>

#include "url.h"

namespace {

using dravo::shell::parseUrl;
using dravo::shell::Url;
using dravo::shell::validateExternalURL;

TEST(ExternalURL, Refusals) {
    struct Case {
        // A std::string with an explicit length is needed for the first case. Built from a plain
        // literal, it would end at the null byte and the rule would never be reached.
        std::string url;
        std::string message;  // exact, or a prefix when it ends with "*"
    } cases[] = {
        {std::string("https://a.com/\0x", 16), "null bytes not allowed in URL"},
        {"https://a.com/\x01", "control character at position 14 not allowed"},
        {"https://a.com/\nx", "control character at position 14 not allowed"},
        {"file:///etc/passwd", "scheme not allowed"},
        {"javascript:alert(1)", "scheme not allowed"},
        {"JavaScript:alert(1)", "scheme not allowed"},
        {"data:text/html,hi", "scheme not allowed"},
        {"ftp://host/file", "scheme not allowed"},
        {"www.example.com/path", "scheme not allowed"},
        {"https:///path", "missing host for https URL"},
        {"http:", "missing host for http URL"},
        {"https://a.com/a b", "shell metacharacters not allowed"},
        {"https://a.com/?q=1;rm", "shell metacharacters not allowed"},
        {"https://a.com/$HOME", "shell metacharacters not allowed"},
        {"https://a.com/`id`", "shell metacharacters not allowed"},
        {"https://a.com/a|b", "shell metacharacters not allowed"},
        {"https://a.com/\xE2\x80\x8B", "dangerous unicode characters not allowed"},   // U+200B
        {"https://a.com/\xE2\x80\xAE", "dangerous unicode characters not allowed"},   // U+202E
        {"https://a.com/\xEF\xBB\xBF", "dangerous unicode characters not allowed"},   // U+FEFF
        {"https://a.com/\xC2\xA0", "dangerous unicode characters not allowed"},       // U+00A0
        {"https://a.com/\xFF", "dangerous unicode characters not allowed"},           // not UTF-8
        {"https://a.com/%zz", "invalid URL format: *"},
        {"https://a.com:port/", "invalid URL format: *"},
        {"https://[::1/", "invalid URL format: *"},
        {":nothing", "invalid URL format: *"},
        {"https://a.com/\t", "invalid URL format: *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string normalized, error;
        EXPECT_FALSE(validateExternalURL(c.url, normalized, error));
        // The trailing star is cut off and the rest must stand at the start of the error. This
        // leaves the parser's own detail after "invalid URL format: " unchecked.
        if (!c.message.empty() && c.message.back() == '*') {
            EXPECT_EQ(error.rfind(c.message.substr(0, c.message.size() - 1), 0), 0u) << error;
        } else {
            EXPECT_EQ(error, c.message);
        }
    }
}

// The scheme is lowered but the letter case of the host is kept. Existing escapes are not escaped
// again, while raw UTF-8 bytes and braces are, with capital hex digits: "{" is byte 7B and becomes
// %7B. An ampersand in a query is accepted, and mailto and tel need no host.
TEST(ExternalURL, AcceptedAndWrittenCanonically) {
    struct Case {
        const char* url;
        const char* normalized;
    } cases[] = {
        {"https://divar.ir/v/abc?x=1&y=2", "https://divar.ir/v/abc?x=1&y=2"},
        {"HTTPS://Example.com/Path#frag", "https://Example.com/Path#frag"},
        {"https://a.com/%D8%AE", "https://a.com/%D8%AE"},
        {"https://a.com/\xD8\xAE\xD8\xA7\xD9\x86\xD9\x87", "https://a.com/%D8%AE%D8%A7%D9%86%D9%87"},
        {"mailto:office@example.com", "mailto:office@example.com"},
        {"tel:+982112345678", "tel:+982112345678"},
        {"http://127.0.0.1:6677/", "http://127.0.0.1:6677/"},
        {"https://a.com/{x}", "https://a.com/%7Bx%7D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string normalized, error;
        EXPECT_TRUE(validateExternalURL(c.url, normalized, error)) << error;
        EXPECT_EQ(normalized, c.normalized);
    }
}

TEST(ParseUrl, HostsPortsAndPaths) {
    Url u;
    std::string error;
    // The brackets of an IPv6 address are not part of host, and the fragment is cut off before the
    // query is stored.
    ASSERT_TRUE(parseUrl("http://[::1]:7000/x?y#z", u, error)) << error;
    EXPECT_EQ(u.host, "::1");
    EXPECT_EQ(u.port, "7000");
    EXPECT_EQ(u.path, "/x");
    EXPECT_EQ(u.query, "y");
    ASSERT_TRUE(parseUrl("http://user:pw@localhost/", u, error));
    EXPECT_EQ(u.host, "localhost");
    // The same Url object held port 7000 from the call before, so an empty port shows that
    // parseUrl clears old values. The user and password do not end up in the host.
    EXPECT_EQ(u.port, "");
    EXPECT_FALSE(parseUrl("127.0.0.1:6677", u, error));  // a bare host:port has no scheme
    EXPECT_TRUE(parseUrl("localhost:6677", u, error));     // scheme "localhost", no host
    // Success alone does not mean that there is a server to contact, so code that needs one must
    // check host too.
    EXPECT_EQ(u.host, "");
}

}  // namespace
