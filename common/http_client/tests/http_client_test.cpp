/*
 * Drives send() and the encoding helpers against running local servers, with libcurl itself in the
 * path. The fixture starts a server whose routes either echo what arrived, so that a test can
 * check what went over the wire, or misbehave in time by staying silent, trickling or stalling.
 * The tests outside the fixture cover a port where nothing listens, a TLS server with a private
 * CA, and the encoders, which need no server.
 */
#include "http_client/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "local_server.h"
#include "test_tls.h"

#include <cstdlib>
#include <filesystem>

namespace dravo::http {
namespace {

using namespace std::chrono_literals;
using dravo::testing::LocalServer;

// gtest builds a new fixture object for each test, so no test sees another's server or gate.
class HttpClient : public ::testing::Test {
protected:
    // The routes are registered before start(). If the ASSERT at the end fails, gtest does not run
    // the test body.
    void SetUp() override {
        auto& s = srv.server;
        s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Mixed-Case", "yes");
            res.set_content("hello " + req.get_header_value("X-Who"), "text/plain");
        });
        s.Get("/echo-headers", [](const httplib::Request& req, httplib::Response& res) {
            std::string out;
            for (const char* h : {"Accept", "Authorization", "Content-Type", "User-Agent"})
                out += std::string(h) + "=" + (req.has_header(h) ? req.get_header_value(h) : "<none>") + "\n";
            res.set_content(out, "text/plain");
        });
        s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("status body", "text/plain");
        });
        s.Get("/redirect", [&](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(srv.url("/hello"));
        });
        s.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        s.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
            auto f = req.get_file_value("doc");
            auto t = req.get_file_value("title");
            res.set_content(t.content + "|" + f.filename + "|" + f.content_type + "|" + f.content, "text/plain");
        });
        s.Put("/put", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + ":" + req.body, "text/plain");
        });
        // Answers only when the gate opens (or after 20 s): a server that never replies.
        s.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
            srv.gate.wait(20s);
            res.set_content("late", "text/plain");
        });
        // Headers at once, then five small pieces 150 ms apart.
        s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                // offset counts the bytes written so far. Five one-byte pieces at 150 ms each take
                // about 750 ms, well over the 300 ms header limit used against this route.
                if (offset >= 5) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(150ms);
                return sink.write("x", 1);
            });
        });
        // Headers and a first piece, then nothing until the gate opens.
        s.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
                // offset is 0 only before the first piece. The false returned after the wait ends
                // the response as failed, so it does not pass for a complete one.
                if (offset == 0) return sink.write("first", 5);
                srv.gate.wait(20s);
                return false;
            });
        });
        s.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'z'), "application/octet-stream");
        });
        ASSERT_TRUE(srv.start());
    }

    LocalServer srv;
};

// Letter case is tested in both directions: the request sends x-who where the route reads X-Who,
// and the reply's X-Mixed-Case is looked up in two other spellings.
TEST_F(HttpClient, GetReturnsStatusLineBodyAndCaseInsensitiveHeaders) {
    Request req;
    req.url = srv.url("/hello");
    req.headers.add("x-who", "dravo");
    Response r = send(req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.statusText, "200 OK");
    EXPECT_EQ(r.body, "hello dravo");
    EXPECT_EQ(r.headers.get("x-mixed-case"), "yes");
    EXPECT_EQ(r.headers.get("X-MIXED-CASE"), "yes");
    EXPECT_TRUE(r.headers.has("content-type"));
    EXPECT_EQ(r.headers.get("no-such-header"), "");
}

// An HTTP error status is still a complete exchange, so ok stays true and the body is kept; only
// transport failures clear them.
TEST_F(HttpClient, ErrorStatusesKeepTheirReasonPhrase) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {{401, "401 Unauthorized"}, {403, "403 Forbidden"}, {404, "404 Not Found"}, {500, "500 Internal Server Error"}};
    for (const auto& c : cases) {
        Request req;
        req.url = srv.url("/status/" + std::to_string(c.code));
        Response r = send(req);
        ASSERT_TRUE(r.ok) << r.error;  // a response arrived; the status tells the rest
        EXPECT_EQ(r.status, c.code);
        EXPECT_EQ(r.statusText, c.text);
        EXPECT_EQ(r.body, "status body");
    }
}

// The first request sets no headers, so a default Accept from libcurl would show in the echo.
// User-Agent is the one field with a value that send() adds by itself.
TEST_F(HttpClient, SendsOnlyTheCallersHeaders) {
    Request req;
    req.url = srv.url("/echo-headers");
    Response r = send(req);
    ASSERT_TRUE(r.ok) << r.error;
    // No Accept unless asked for: a release feed must see none.
    EXPECT_NE(r.body.find("Accept=<none>\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Authorization=<none>\n"), std::string::npos);
    EXPECT_NE(r.body.find("User-Agent=Dravo\n"), std::string::npos);

    // set() is used on a Request that has already been sent; send() takes it by const reference,
    // so it can be reused with changes.
    req.headers.set("Accept", "application/vnd.github+json");
    req.headers.set("Authorization", "Bearer abc");
    r = send(req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.body.find("Accept=application/vnd.github+json\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Authorization=Bearer abc\n"), std::string::npos);
}

TEST_F(HttpClient, PostPutFormAndMultipartBodies) {
    Request req;
    req.method = "POST";
    req.url = srv.url("/form");
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    // The space must become + and the & inside the value %26, or the server would see a third
    // field. Each Persian letter is two UTF-8 bytes and so gives two escapes.
    req.body = formEncode({{"to", "0912 345"}, {"text", "سلام&بدرود"}});
    Response r = send(req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "application/x-www-form-urlencoded|to=0912+345&text=%D8%B3%D9%84%D8%A7%D9%85%26%D8%A8%D8%AF%D8%B1%D9%88%D8%AF");

    // The NUL inside the file content checks that lengths, not terminators, decide what is sent.
    // The explicit 3 keeps std::string from stopping at it.
    MultipartBody mb = multipart({{"title", "خانه", "", ""}, {"doc", std::string("a\0b", 3), "plan.png", "image/png"}});
    Request up;
    up.method = "POST";
    up.url = srv.url("/upload");
    up.headers.set("Content-Type", mb.contentType);
    up.body = mb.body;
    r = send(up);
    ASSERT_TRUE(r.ok) << r.error;
    // An array with sizeof keeps the inner NUL in the expected text; the minus one drops the
    // literal's own terminator.
    static const char expected[] = "خانه|plan.png|image/png|a\0b";
    EXPECT_EQ(r.body, std::string(expected, sizeof expected - 1));

    Request put;
    put.method = "PUT";
    put.url = srv.url("/put");
    put.body = "data";
    r = send(put);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "PUT:data");
}

// When the redirect is followed, only the last response shows. Its body ends after the space
// because no X-Who was sent.
TEST_F(HttpClient, FollowsRedirectsAndReportsTheFinalResponse) {
    Request req;
    req.url = srv.url("/redirect");
    Response r = send(req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.statusText, "200 OK");
    EXPECT_EQ(r.body, "hello ");

    // Now the 302 is itself the final response, so its header block must not be skipped although
    // it has a Location.
    req.followRedirects = false;
    r = send(req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 302);
    EXPECT_FALSE(r.headers.get("Location").empty());
}

// libcurl's own timer ends this wait. No status line arrived, so status stays 0, and a time-out
// must not be reported as a cancellation.
TEST_F(HttpClient, OverallTimeLimitEndsASilentServer) {
    Request req;
    req.url = srv.url("/silent");
    req.timeout = 300ms;
    Response r = send(req);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.cancelled);
}

// This limit is kept by send()'s own loop and not by a libcurl option, so the test can expect the
// exact error text.
TEST_F(HttpClient, HeaderTimeLimitCoversOnlyTheWaitForHeaders) {
    Request req;
    req.url = srv.url("/silent");
    req.headerTimeout = 300ms;
    Response r = send(req);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("no response headers within 300 ms"), std::string::npos) << r.error;

    // The trickle takes longer than the header limit in all, but its headers come at once.
    Request slow;
    slow.url = srv.url("/trickle");
    slow.headerTimeout = 300ms;
    r = send(slow);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "xxxxx");
}

// The second thread cancels only after the first body piece. The headers are therefore in by then,
// and status 200 must survive the cancellation.
TEST_F(HttpClient, CancellationFromAnotherThreadCarriesItsCause) {
    Request req;
    req.url = srv.url("/stall");
    // Written on the sending thread and read by the canceller, hence atomic.
    std::atomic<int> pieces{0};
    req.onBody = [&](std::string_view chunk) {
        pieces++;
        return true;
    };
    // The copy shares its state with req.cancel, so cancelling it reaches the running request.
    CancelToken token = req.cancel;
    std::thread canceller([&] {
        while (pieces.load() == 0) std::this_thread::sleep_for(10ms);
        token.cancel("stalled for good");
    });
    Response r = send(req);
    canceller.join();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.error, "stalled for good");
    EXPECT_EQ(r.status, 200);  // headers had arrived

    // A token cancelled before the start stops the request at once; the first cause stays.
    token.cancel("second cause");
    EXPECT_EQ(token.cause(), "stalled for good");
    // /hello would succeed with a fresh token, so the failure below comes from the copied one,
    // which is already cancelled.
    Request again;
    again.url = srv.url("/hello");
    again.cancel = token;
    r = send(again);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.error, "stalled for good");
}

TEST_F(HttpClient, StreamsTheBodyAfterAnnouncingTheHead) {
    Request req;
    req.url = srv.url("/sized");
    // contentLength does not go below -1, so a remaining -2 would show that onHead was not called.
    int64_t announced = -2;
    size_t received = 0;
    bool headFirst = true;
    req.onHead = [&](const ResponseHead& h) {
        announced = h.contentLength;
        // True only if no piece has reached onBody when the head is announced.
        headFirst = received == 0;
        return h.status == 200;
    };
    req.onBody = [&](std::string_view chunk) {
        received += chunk.size();
        return true;
    };
    Response r = send(req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(headFirst);
    EXPECT_EQ(announced, 100000);
    EXPECT_EQ(received, 100000u);
    EXPECT_TRUE(r.body.empty());

    // Refusing in onHead stops before any body piece arrives.
    Request refuse;
    refuse.url = srv.url("/status/404");
    received = 0;
    // The 404 makes this return false. send() then reports stoppedByCaller but keeps the status,
    // so the caller can still see why it refused.
    refuse.onHead = [](const ResponseHead& h) { return h.status == 200; };
    refuse.onBody = [&](std::string_view chunk) {
        received += chunk.size();
        return true;
    };
    r = send(refuse);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.stoppedByCaller);
    EXPECT_EQ(r.statusText, "404 Not Found");
    EXPECT_EQ(received, 0u);

    // No announced length with chunked transfer.
    Request chunked;
    chunked.url = srv.url("/trickle");
    // announced still holds 100000 from the first request, so the -1 expected below also proves
    // that this callback ran.
    chunked.onHead = [&](const ResponseHead& h) {
        announced = h.contentLength;
        return true;
    };
    chunked.onBody = [](std::string_view) { return true; };
    r = send(chunked);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(announced, -1);
}

// These requests fail before any response, so the error text is all the caller gets and status
// stays 0.
TEST(HttpClientNoServer, RefusedConnectionAndBadUrlAreErrors) {
    LocalServer closed;  // bind a port, then let it go so nothing listens there
    closed.server.Get("/", [](const httplib::Request&, httplib::Response&) {});
    ASSERT_TRUE(closed.start());
    std::string url = closed.url("/");
    closed.stop();

    Request req;
    req.url = url;
    Response r = send(req);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.status, 0);

    // An empty URL, a bare word and two schemes other than http and https. Without the protocol
    // limit in send(), a libcurl with file support could read the local file and report success.
    for (const char* bad : {"", "notaurl", "file:///etc/passwd", "ftp://127.0.0.1/x"}) {
        req.url = bad;
        r = send(req);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_FALSE(r.error.empty()) << bad;
    }
}

// send() reads DRAVO_EXTRA_CA_FILE anew on each call, so the cases can run in one process by
// changing the environment between requests.
TEST(HttpClientTls, TrustsTheSystemStorePlusTheExtraCaFile) {
    namespace fs = std::filesystem;
    // The process id keeps test runs in parallel processes from sharing a directory.
    fs::path dir = fs::temp_directory_path() / ("dravo-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto ca = dravo::testing::makeTestCa(dir.string());
    dravo::testing::LocalTlsServer srv(ca);
    srv.server->Get("/hi", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    ASSERT_TRUE(srv.start());

    Request req;
    req.url = srv.url("/hi");
    req.timeout = 5s;
    // An empty caFile means the variable is unset; an empty errorPart means the error text is not
    // checked.
    struct Case { const char* name; std::string caFile; bool ok; const char* errorPart; };
    // The unrelated CA shows that a file that loads is not enough: the site's certificate must
    // also chain to a trusted one. The missing file must fail with the text of addExtraCa(), which
    // names the variable.
    const Case cases[] = {
        {"no extra CA: the private site is not trusted", "", false, ""},
        {"the site's own CA", ca.caCertFile, true, ""},
        {"an unrelated CA", ca.otherCaCertFile, false, ""},
        {"a missing file fails clearly", (dir / "missing.pem").string(), false, "DRAVO_EXTRA_CA_FILE"},
    };
    for (const auto& c : cases) {
        if (c.caFile.empty()) unsetenv("DRAVO_EXTRA_CA_FILE");
        else setenv("DRAVO_EXTRA_CA_FILE", c.caFile.c_str(), 1);
        Response r = send(req);
        EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.error;
        if (c.ok) {
            EXPECT_EQ(r.body, "hi") << c.name;
        }
        if (*c.errorPart) {
            EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.name << ": " << r.error;
        }
    }
    // The environment belongs to the whole process, so a value left behind would reach tests that
    // run later.
    unsetenv("DRAVO_EXTRA_CA_FILE");
    srv.stop();
    fs::remove_all(dir);
}

TEST(HttpEncoding, UrlFormAndQuery) {
    // The é is two bytes and gives two escapes, while the last four characters are unreserved and
    // stay as they are.
    EXPECT_EQ(urlEncode("a b&c=d/é~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
    // A literal + must become %2B because + stands for a space here, and an empty value still
    // keeps its =.
    EXPECT_EQ(formEncode({{"a b", "1+1"}, {"k", ""}}), "a+b=1%2B1&k=");
    EXPECT_EQ(withQuery("http://h/p", {{"q", "x y"}}), "http://h/p?q=x+y");
    EXPECT_EQ(withQuery("http://h/p?a=1", {{"b", "2"}}), "http://h/p?a=1&b=2");
    EXPECT_EQ(withQuery("http://h/p", {}), "http://h/p");
    EXPECT_EQ(reasonPhrase(404), "Not Found");
    // 299 is in the success range but not in the table, so the result is empty and not a guess.
    EXPECT_EQ(reasonPhrase(299), "");
}

}  // namespace
}  // namespace dravo::http
