/*
 * Opens libcurl at run time and fills a table of function pointers from it. The first curlApi call
 * runs load, which resolves each symbol through take and then initialises the library; later calls
 * reuse that stored result, whether it succeeded or failed.
 */
#include "curl_api.h"

#include <dlfcn.h>

namespace dravo::http {
namespace {

struct Loaded {
    CurlApi api{};
    std::string error;
    bool ok = false;
};

// F is deduced from the table field, and dlsym returns an untyped pointer, so nothing checks that
// `name` matches the field. An earlier message in `error` is kept.
template <class F>
bool take(void* lib, const char* name, F& out, std::string& error) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out && error.empty()) error = std::string("libcurl lacks ") + name;
    return out != nullptr;
}

Loaded load() {
    Loaded l;
    // The library's own name (its ABI version), as the linker would have recorded it.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        l.error = std::string("cannot load libcurl: ") + (why ? why : "not found");
        return l;
    }
    CurlApi& a = l.api;
    std::string& e = l.error;
    // A plain & does not short-circuit, so every pointer is looked up even after one is missing.
    bool ok = take(lib, "curl_easy_init", a.easy_init, e) & take(lib, "curl_easy_cleanup", a.easy_cleanup, e) &
              take(lib, "curl_easy_setopt", a.easy_setopt, e) & take(lib, "curl_easy_getinfo", a.easy_getinfo, e) &
              take(lib, "curl_easy_strerror", a.easy_strerror, e) & take(lib, "curl_multi_init", a.multi_init, e) &
              take(lib, "curl_multi_cleanup", a.multi_cleanup, e) &
              take(lib, "curl_multi_add_handle", a.multi_add_handle, e) &
              take(lib, "curl_multi_remove_handle", a.multi_remove_handle, e) &
              take(lib, "curl_multi_perform", a.multi_perform, e) & take(lib, "curl_multi_poll", a.multi_poll, e) &
              take(lib, "curl_multi_wakeup", a.multi_wakeup, e) &
              take(lib, "curl_multi_info_read", a.multi_info_read, e) &
              take(lib, "curl_multi_strerror", a.multi_strerror, e) & take(lib, "curl_slist_append", a.slist_append, e) &
              take(lib, "curl_slist_free_all", a.slist_free_all, e);
    // Needed only once, so it stays out of the table. It is called only when all symbols were
    // found.
    decltype(&curl_global_init) globalInit = nullptr;
    ok = take(lib, "curl_global_init", globalInit, e) && ok;
    if (ok && globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        ok = false;
        e = "cannot initialise libcurl";
    }
    // Kept open for the life of the process: handles and callbacks may outlive any one request.
    l.ok = ok;
    return l;
}

}  // namespace

const CurlApi* curlApi(std::string& error) {
    // Initialisation of a function-local static runs once even with concurrent callers. A failure
    // is remembered too: later calls return the same message without trying again.
    static const Loaded loaded = load();
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace dravo::http
