#pragma once
// libcurl, opened the first time a request goes out. Linked in, it brings some twenty libraries of its own
// (TLS, Kerberos, LDAP, IDN, compression) that every start of every program would load and bind, whether
// the program ever calls out or not; the office server starts noticeably faster without them.
#include <curl/curl.h>

#include <string>

namespace dravo::http {

struct CurlApi {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_strerror) multi_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// The library, opened and initialised once (thread-safe); nullptr with `error` saying why when it cannot be.
const CurlApi* curlApi(std::string& error);

}  // namespace dravo::http
