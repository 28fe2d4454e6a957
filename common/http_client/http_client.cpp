/*
 * Runs one HTTP exchange on the calling thread through libcurl's multi interface and turns its
 * outcome into a Response value. send() sets up the handles, and libcurl calls back into
 * onHeaderLine(), onBodyData() and addExtraCa(), which share one Transfer on send()'s stack. When
 * the loop ends, that Transfer and libcurl's result code decide the outcome. The multi interface
 * lets a CancelToken fired on another thread wake the loop, and a header deadline be checked
 * between waits. The other functions build URLs and bodies or turn a Response into error text.
 */
#include "http_client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>

#include "curl_api.h"
#include "text/text.h"

namespace dravo::http {

// ---------------------------------------------------------------- Headers

void Headers::add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

// The replaced field moves to the end of the list. The name is moved only in the second step,
// since remove() still needs it.
void Headers::set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.name, name); }),
                  fields_.end());
}

bool Headers::has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.name, name); });
}

// An absent field and one with an empty value both give an empty string; has() tells them apart.
std::string Headers::get(std::string_view name) const {
    for (const auto& f : fields_)
        if (iequals(f.name, name)) return f.value;
    return {};
}

std::vector<std::string> Headers::getAll(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& f : fields_)
        if (iequals(f.name, name)) out.push_back(f.value);
    return out;
}

// ---------------------------------------------------------------- CancelToken

struct CancelToken::State {
    std::mutex mu;
    bool cancelled = false;
    std::string cause;
    uint64_t nextId = 1;
    std::vector<std::pair<uint64_t, std::function<void()>>> subscribers;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

// Flag and cause are set before the subscribers run, in order of subscription, on the cancelling
// thread. A subscriber must not call back into the token, because the mutex is not recursive and
// is still held.
void CancelToken::cancel(std::string cause) {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->cause = cause.empty() ? std::string("request cancelled") : std::move(cause);
    // Subscribers run under the lock so that unsubscribe() returning means no call is in flight.
    for (auto& s : state_->subscribers) s.second();
}

bool CancelToken::cancelled() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->cancelled;
}

std::string CancelToken::cause() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->cause;
}

// Testing the flag and storing fn under one lock leaves no gap in which a cancellation could be
// missed. On a token already cancelled, fn runs here on the caller's thread, and the returned id
// matches no stored subscriber.
uint64_t CancelToken::subscribe(std::function<void()> fn) const {
    std::unique_lock<std::mutex> lock(state_->mu);
    uint64_t id = state_->nextId++;
    if (state_->cancelled) {
        lock.unlock();
        fn();
        return id;
    }
    state_->subscribers.emplace_back(id, std::move(fn));
    return id;
}

// send() relies on the wait for the lock: soon after this returns it frees the multi handle that
// its subscriber captured. An unknown id is ignored.
void CancelToken::unsubscribe(uint64_t id) const {
    std::lock_guard<std::mutex> lock(state_->mu);
    auto& subs = state_->subscribers;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const auto& s) { return s.first == id; }), subs.end());
}

// ---------------------------------------------------------------- helpers

std::string reasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Request Entity Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return {};
    }
}

// Works byte by byte, so each byte of a UTF-8 character gets its own escape: é is C3 A9 and
// becomes %C3%A9.
std::string urlEncode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    // Unsigned, because a negative char would make c >> 4 a negative index into hex.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Turns the %20 of urlEncode() into the + of form encoding. Input text cannot be confused with it:
// a literal + is already %2B here, and a literal %20 is already %2520.
static std::string formComponent(std::string_view s) {
    std::string enc = urlEncode(s);
    std::string out;
    out.reserve(enc.size());
    for (size_t i = 0; i < enc.size(); ++i) {
        if (enc.compare(i, 3, "%20") == 0) {
            out.push_back('+');
            i += 2;
        } else {
            out.push_back(enc[i]);
        }
    }
    return out;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        // Even an empty name and value leave an = in out, so the separator is written from the
        // second field on.
        if (!out.empty()) out.push_back('&');
        out += formComponent(k);
        out.push_back('=');
        out += formComponent(v);
    }
    return out;
}

// Parameters are form-encoded, so a space becomes +. Adding b=2 turns /p into /p?b=2 and /p?a=1
// into /p?a=1&b=2; a URL already ending in ? or & gets no separator.
std::string withQuery(std::string_view url, const std::vector<std::pair<std::string, std::string>>& params) {
    std::string out(url);
    if (params.empty()) return out;
    std::string q = formEncode(params);
    char sep = out.find('?') == std::string::npos ? '?' : '&';
    if (!out.empty() && (out.back() == '?' || out.back() == '&')) sep = 0;
    if (sep) out.push_back(sep);
    return out + q;
}

MultipartBody multipart(const std::vector<MultipartPart>& parts) {
    static const char* alnum = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device rd;
    // 21 fixed and 24 random characters make 45, within the 70 that MIME allows. The parts are not
    // searched for the boundary; its random tail keeps it from turning up in their content.
    std::string boundary = "----DravoFormBoundary";
    for (int i = 0; i < 24; ++i) boundary.push_back(alnum[rd() % 62]);

    // Quotes and line breaks would end the parameter early; escape them the way browsers do.
    auto quoted = [](std::string_view s) {
        std::string out;
        for (char c : s) {
            if (c == '"') out += "%22";
            else if (c == '\r') out += "%0D";
            else if (c == '\n') out += "%0A";
            else out.push_back(c);
        }
        return out;
    };

    MultipartBody mb;
    mb.contentType = "multipart/form-data; boundary=" + boundary;
    for (const auto& p : parts) {
        mb.body += "--" + boundary + "\r\n";
        mb.body += "Content-Disposition: form-data; name=\"" + quoted(p.name) + "\"";
        // The file name alone decides whether a part is sent as a file. Either way the last header
        // line is left open here, and the \r\n\r\n below ends it and adds the blank line before
        // the content.
        if (!p.fileName.empty()) {
            mb.body += "; filename=\"" + quoted(p.fileName) + "\"\r\n";
            mb.body += "Content-Type: " + (p.contentType.empty() ? std::string("application/octet-stream") : p.contentType);
        } else if (!p.contentType.empty()) {
            mb.body += "\r\nContent-Type: " + p.contentType;
        }
        mb.body += "\r\n\r\n";
        mb.body += p.value;
        mb.body += "\r\n";
    }
    mb.body += "--" + boundary + "--\r\n";
    return mb;
}

// ---------------------------------------------------------------- send

namespace {

// Loopback traffic never goes through a proxy (local servers and tests), whatever the environment says.
const std::string& noProxyList() {
    // Built once, at the first use, so later changes to the environment have no effect. Setting
    // CURLOPT_NOPROXY overrides libcurl's own reading of the variable, which is why its value is
    // merged in here.
    static const std::string list = [] {
        const char* env = std::getenv("no_proxy");
        if (!env || !*env) env = std::getenv("NO_PROXY");
        std::string v = env ? env : "";
        // libcurl takes * as every host only when it stands alone, so nothing may be appended to
        // it.
        if (v == "*") return v;
        if (!v.empty()) v += ",";
        return v + "localhost,127.0.0.1,::1";
    }();
    return list;
}

// State of one send(), handed to the callbacks as their user pointer. They run inside
// multi_perform on the sending thread, so the fields need no lock.
struct Transfer {
    const Request* req = nullptr;
    std::string extraCaFile;  // DRAVO_EXTRA_CA_FILE at the start of the request
    std::string tlsSetupError;
    // Reset at each status line, so a redirect's headers do not mix with those of the next
    // response.
    ResponseHead head;       // the response whose headers are being read
    bool headDone = false;   // final headers seen (redirect and 1xx blocks do not count)
    bool stopped = false;    // onHead/onBody said stop
    std::string body;
};

bool isRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// "HTTP/1.1 404 Not Found" gives status 404 and text "404 Not Found"; "HTTP/2 404" gives the same
// through reasonPhrase(). An unlisted code without a phrase, such as 299, gives just "299".
void parseStatusLine(std::string_view line, ResponseHead& head) {
    head = ResponseHead{};
    size_t sp = line.find(' ');
    // head has already been reset, so a line without a code leaves status 0.
    if (sp == std::string_view::npos) return;
    std::string_view rest = trimView(line.substr(sp + 1));
    std::string_view code = rest.substr(0, rest.find(' '));
    if (auto n = parseInt(code)) head.status = static_cast<int>(*n);
    std::string_view reason = code.size() < rest.size() ? trimView(rest.substr(code.size())) : std::string_view{};
    if (reason.empty()) {
        // HTTP/2 carries no reason phrase; give the standard one so texts read the same either way.
        std::string std = reasonPhrase(head.status);
        head.statusText = std.empty() ? std::string(code) : std::string(code) + " " + std;
    } else {
        head.statusText = std::string(code) + " " + std::string(reason);
    }
}

// libcurl calls this for each header line of each response in a redirect chain. Returning len
// accepts the line; returning 0 for a line that is not empty makes libcurl abort the transfer.
size_t onHeaderLine(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (t->headDone) return len;  // trailers after the body
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (startsWith(line, "HTTP/")) {
        parseStatusLine(line, t->head);
        return len;
    }
    if (line.empty()) {
        int code = t->head.status;
        if (code >= 100 && code < 200) return len;  // interim answer; the real one follows
        // A redirect that will be followed is not the final answer. Without Location there is
        // nothing to follow, so that reply counts as final, as does a redirect when following is
        // off.
        if (t->req->followRedirects && isRedirect(code) && t->head.headers.has("Location")) return len;
        t->headDone = true;
        if (t->req->onHead && !t->req->onHead(t->head)) {
            t->stopped = true;
            return 0;
        }
        return len;
    }
    if (line.front() == ' ' || line.front() == '\t') return len;  // obsolete folding; no server of ours sends it
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name(trimView(line.substr(0, colon)));
    std::string value(trimView(line.substr(colon + 1)));
    if (iequals(name, "Content-Length")) {
        if (auto v = parseInt(value); v && *v >= 0) t->head.contentLength = *v;
    }
    t->head.headers.add(std::move(name), std::move(value));
    return len;
}

// Returning 0 for a piece makes libcurl fail the transfer; the stopped flag lets send() tell the
// caller's stop from a cancellation. Pieces given to onBody are not also kept in memory.
size_t onBodyData(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // Checked for each piece, so a fast body that keeps multi_perform busy still notices a
    // cancellation.
    if (t->req->cancel.cancelled()) return 0;
    if (t->req->onBody) {
        if (!t->req->onBody(std::string_view(data, len))) {
            t->stopped = true;
            return 0;
        }
        return len;
    }
    t->body.append(data, len);
    return len;
}

// Adds the office's extra CA file to the store libcurl has already filled from the system's, so that a
// site with a private CA is trusted without giving up the public ones.
CURLcode addExtraCa(CURL*, void* sslCtx, void* user) {
    auto* t = static_cast<Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    // The store belongs to the SSL_CTX and is not freed here. A file that cannot be loaded fails
    // the request instead of going on with the system's certificates alone.
    if (!store || X509_STORE_load_file(store, t->extraCaFile.c_str()) != 1) {
        t->tlsSetupError = "cannot load the CA file named by DRAVO_EXTRA_CA_FILE (" + t->extraCaFile + ")";
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

std::string msText(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

}  // namespace

// Once both handles exist, each path runs through the clean-up at the bottom, so the loop leaves
// by break and collects its errors in locals.
Response send(const Request& req) {
    Response resp;
    if (req.cancel.cancelled()) {
        resp.cancelled = true;
        resp.error = req.cancel.cause();
        return resp;
    }
    const CurlApi* api = curlApi(resp.error);
    if (!api) return resp;

    CURL* e = api->easy_init();
    CURLM* m = api->multi_init();
    if (!e || !m) {
        if (e) api->easy_cleanup(e);
        if (m) api->multi_cleanup(m);
        resp.error = "cannot initialise the HTTP client";
        return resp;
    }

    Transfer t;
    t.req = &req;
    char errbuf[CURL_ERROR_SIZE] = {0};

    api->easy_setopt(e, CURLOPT_URL, req.url.c_str());
    api->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    api->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api->easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
    api->easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // The proxy's answer to CONNECT would otherwise reach onHeaderLine(), and its 200 would be
    // taken for the final response.
    api->easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api->easy_setopt(e, CURLOPT_NOPROXY, noProxyList().c_str());
    api->easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
    api->easy_setopt(e, CURLOPT_HEADERDATA, &t);
    api->easy_setopt(e, CURLOPT_WRITEFUNCTION, onBodyData);
    api->easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (const char* ca = std::getenv("DRAVO_EXTRA_CA_FILE"); ca && *ca) {
        t.extraCaFile = ca;
        api->easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
        api->easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
    }
    if (req.timeout.count() > 0) api->easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    if (req.connectTimeout.count() > 0)
        api->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connectTimeout.count()));

    std::string method = req.method.empty() ? std::string("GET") : req.method;
    if (method == "GET") {
        api->easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // A HEAD reply may announce a length but carries no body; NOBODY keeps libcurl from
        // waiting for one.
        api->easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        // POSTFIELDS below turns the request into a POST, and CUSTOMREQUEST swaps only the method
        // word, so a PUT goes out as PUT with its data. POST sets the fields even when empty, or
        // libcurl would send a GET.
        if (method != "POST") api->easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST" || !req.body.empty()) {
            // The explicit size lets the body contain NUL bytes. libcurl does not copy POSTFIELDS,
            // so req.body must stay unchanged until the transfer ends.
            api->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
            api->easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
        }
    }

    // Only the caller's headers go out: libcurl's own defaults (Accept, form Content-Type, Expect) are removed.
    curl_slist* list = nullptr;
    for (const auto& f : req.headers.fields()) {
        // libcurl sends "Name;" as a field with an empty value, whereas "Name:" removes its own
        // default, as the lines after the loop do.
        std::string line = f.value.empty() ? f.name + ";" : f.name + ": " + f.value;
        list = api->slist_append(list, line.c_str());
    }
    if (!req.headers.has("Accept")) list = api->slist_append(list, "Accept:");
    if (!req.headers.has("Content-Type")) list = api->slist_append(list, "Content-Type:");
    if (!req.headers.has("Expect")) list = api->slist_append(list, "Expect:");
    if (!req.headers.has("User-Agent")) list = api->slist_append(list, "User-Agent: Dravo");
    api->easy_setopt(e, CURLOPT_HTTPHEADER, list);

    api->multi_add_handle(m, e);
    // Cuts multi_poll short from the cancelling thread; multi_wakeup is the one multi call allowed
    // from another thread. It captures m, so it must be unsubscribed before multi_cleanup.
    uint64_t sub = req.cancel.subscribe([m, api] { api->multi_wakeup(m); });

    const auto start = std::chrono::steady_clock::now();
    const bool headerLimit = req.headerTimeout.count() > 0;
    const auto headerDeadline = start + req.headerTimeout;
    std::string loopError;
    bool cancelled = false;
    int running = 1;
    while (true) {
        // The end is tested before cancellation, so an exchange that has just completed keeps its
        // own result.
        CURLMcode mc = api->multi_perform(m, &running);
        if (mc != CURLM_OK) {
            loopError = api->multi_strerror(mc);
            break;
        }
        if (!running) break;
        if (req.cancel.cancelled()) {
            cancelled = true;
            break;
        }
        int waitMs = 1000;
        if (headerLimit && !t.headDone) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(headerDeadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                loopError = "no response headers within " + msText(req.headerTimeout);
                break;
            }
            // duration_cast drops the fraction, so one is added to wake after the deadline and not
            // just before it: 299.6 ms left counts as 299 and waits 300.
            waitMs = static_cast<int>(std::min<int64_t>(waitMs, left.count() + 1));
        }
        api->multi_poll(m, nullptr, 0, waitMs, nullptr);
    }
    req.cancel.unsubscribe(sub);

    CURLcode result = CURLE_OK;
    bool finished = false;
    int queued = 0;
    while (CURLMsg* msg = api->multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
            result = msg->data.result;
            finished = true;
        }
    }

    // Also filled for a failed exchange, so a download that broke off still shows its 200. If a
    // redirect's target cannot be reached, the redirect's own status stays here.
    if (t.headDone || t.head.status != 0) {
        resp.status = t.head.status;
        resp.statusText = t.head.statusText;
        resp.headers = t.head.headers;
    }

    // The order matters: a stop or a cancellation inside a callback reaches libcurl as a plain
    // callback failure, so the known cause is looked for first. A cancellation that comes after a
    // successful finish is ignored.
    if (t.stopped) {
        resp.stoppedByCaller = true;
        resp.error = "transfer stopped by the caller";
    } else if (cancelled || (finished && result != CURLE_OK && req.cancel.cancelled())) {
        resp.cancelled = true;
        resp.error = req.cancel.cause();
    } else if (!loopError.empty()) {
        resp.error = loopError;
    } else if (!finished) {
        resp.error = "transfer did not complete";
    } else if (result != CURLE_OK && !t.tlsSetupError.empty()) {
        resp.error = t.tlsSetupError;
    } else if (result != CURLE_OK) {
        resp.error = errbuf[0] ? std::string(errbuf) : std::string(api->easy_strerror(result));
        if (result == CURLE_OPERATION_TIMEDOUT && !errbuf[0]) resp.error = "timed out after " + msText(req.timeout);
    } else {
        resp.ok = true;
        if (!t.headDone) {  // e.g. a reply without a header block; take what libcurl knows
            long code = 0;
            api->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
            resp.status = static_cast<int>(code);
            if (resp.statusText.empty()) {
                std::string reason = reasonPhrase(resp.status);
                resp.statusText = std::to_string(resp.status) + (reason.empty() ? "" : " " + reason);
            }
        }
        resp.body = std::move(t.body);
    }
    if (!resp.ok) resp.body.clear();

    // The easy handle leaves the multi handle before either is freed. The header list goes last,
    // because libcurl keeps only a pointer to it.
    api->multi_remove_handle(m, e);
    api->easy_cleanup(e);
    api->multi_cleanup(m);
    api->slist_free_all(list);
    return resp;
}

// Trimming first makes line ends at the edges vanish instead of becoming spaces. The dots come on
// top of the 200, so 250 characters give 203.
std::string bodyExcerpt(std::string_view body) {
    std::string s = trim(body);
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    if (s.size() > 200) s = s.substr(0, 200) + "...";
    return s;
}

// Ask this before statusFailure(): a transfer that broke off after a 200 header has ok false but a
// status that statusFailure() accepts.
std::string transportFailure(const Response& response, std::string_view prefix) {
    return response.ok ? std::string() : std::string(prefix) + response.error;
}

std::string statusFailure(const Response& response, std::string_view prefix) {
    if (response.status >= 200 && response.status <= 299) return {};
    return std::string(prefix) + std::to_string(response.status) + ": " + bodyExcerpt(response.body);
}

// Tab, CR, LF and DEL all count. The bytes are read as unsigned, so UTF-8 bytes from 0x80 up are
// not taken for negative values below 0x20.
bool hasControlCharacters(std::string_view value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace dravo::http
