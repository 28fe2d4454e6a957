#pragma once
// A small URL reader in the generic RFC 3986 form "scheme:[//authority]path[?query][#fragment]",
// enough for server addresses and the links the web UI asks the shell to open.
#include <string>
#include <string_view>

namespace dravo::shell {

struct Url {
    std::string scheme;    // lower case
    std::string opaque;    // for "mailto:x" style URLs (no "//" after the scheme)
    std::string userinfo;  // raw, as written
    std::string host;      // decoded, without brackets for IPv6 literals
    std::string port;      // digits, may be empty
    bool hasAuthority = false;
    bool ipv6 = false;
    std::string path;      // raw (still escaped), as written
    std::string query;     // raw, without "?"
    bool hasQuery = false;
    std::string fragment;  // raw, without "#"
    bool hasFragment = false;

    // Host with the port, IPv6 literals in brackets.
    std::string hostPort() const;
    // The URL written out again in canonical form (lower-case scheme, non-ASCII
    // bytes percent-encoded).
    std::string toString() const;
};

// Parses a URL; false with an error text when it is malformed (bad escapes, bad
// characters in the host, a non-numeric port, a missing scheme before a colon).
bool parseUrl(std::string_view text, Url& out, std::string& error);

// Checks a link before it is handed to the system's browser. On success `normalized`
// holds the canonical form; otherwise the error text names the reason.
bool validateExternalURL(std::string_view url, std::string& normalized, std::string& error);

}  // namespace dravo::shell
