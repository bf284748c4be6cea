#include "exchange.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <regex>

#include "loopback_tls.hpp"
#include "relay.hpp"
#include "root_certs.hpp"
#include "router.hpp"

using namespace std::chrono_literals;
using qrntest::Reply;
using qrntest::Request;
using qrntest::TlsServer;

namespace {

// The body limit is a parameter; the tests use a small one to stay fast.
constexpr std::size_t kSmallLimit = 1024 * 1024;
static_assert(qrn::kBodyLimit == 67108864);

std::string base64Of(const std::string& s) { return qrn::base64Encode(s); }

qrn::ExchangeOptions testOptions() {
    qrn::ExchangeOptions o;
    o.rootCerts = std::make_shared<std::string>(qrntest::TestPki::get().caPem);
    return o;
}

qrn::RelayResponse ok(const qrn::ExchangeOutcome& out) {
    if (auto* e = std::get_if<std::string>(&out)) ADD_FAILURE() << "exchange failed: " << *e;
    auto* r = std::get_if<qrn::RelayResponse>(&out);
    return r ? *r : qrn::RelayResponse{};
}

std::string err(const qrn::ExchangeOutcome& out) {
    auto* e = std::get_if<std::string>(&out);
    EXPECT_NE(e, nullptr) << "exchange should have failed";
    return e ? *e : "";
}

qrn::RelayRequest get(const std::string& url) { return {url, "GET", std::nullopt, std::nullopt}; }

// Answers by path; /echo answers with 200 and records the request.
Reply route(const Request& req, int port) {
    const std::string& t = req.target;
    if (t == "/headers") {
        std::string r = "HTTP/1.1 200 OK\r\n"
                        "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
                        "Content-Type: text/plain\r\n"
                        "X-Utf: \xc3\xa4\r\nX-Utf: plain\r\n"
                        "X-Ctl: a\x01" "b\r\n"
                        "X-Trim:    padded value  \r\n"
                        "X-Tab: a\tb\r\n"
                        "X-\xff: bad name\r\n"
                        "X-Latin: caf\xe9\r\n"
                        "Content-Length: 2\r\nConnection: close\r\n\r\nhi";
        return Reply{r};
    }
    if (t == "/gzip") return Reply::make(200, {{"Content-Encoding", "gzip"}}, qrntest::gzip(std::string(5000, 'z')));
    if (t == "/204") return Reply{"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"};
    if (t == "/500") return Reply::make(500, {}, "oops");
    if (t.starts_with("/r/")) {  // /r/N redirects N times on the same host
        int n = std::stoi(t.substr(3));
        if (n == 0) return Reply::make(200, {}, "arrived");
        return Reply::make(302, {{"Location", "/r/" + std::to_string(n - 1)}}, "");
    }
    if (t == "/to-localhost")
        return Reply::make(307, {{"Location", "https://localhost:" + std::to_string(port) + "/echo"}}, "");
    if (t == "/to-self") return Reply::make(308, {{"Location", "/echo"}}, "");
    if (t == "/to-http") return Reply::make(302, {{"Location", "http://127.0.0.1:" + std::to_string(port) + "/echo"}}, "");
    if (t == "/see-other") return Reply::make(303, {{"Location", "/echo"}}, "");
    if (t == "/slow") {
        Reply r = Reply::make(200, {}, "slow");
        r.delay = 1500ms;
        return r;
    }
    if (t == "/stall") {
        Reply r{""};  // accepts the request, then never answers
        r.stall = true;
        return r;
    }
    if (t == "/exact") return Reply::make(200, {}, std::string(kSmallLimit, 'e'));
    if (t == "/over") return Reply::make(200, {}, std::string(kSmallLimit + 1, 'o'));
    if (t == "/over-gzip") return Reply::make(200, {{"Content-Encoding", "gzip"}}, qrntest::gzip(std::string(kSmallLimit + 1, 'g')));
    return Reply::make(200, {{"X-Echo", "1"}}, "echo");
}

class Exchange : public ::testing::Test {
protected:
    TlsServer server{[this](const Request& r) { return route(r, server.port()); }};
    std::string url(const std::string& path) const { return server.origin() + path; }
};

TEST_F(Exchange, StatusHeadersAndBody) {
    auto r = ok(qrn::runExchange(get(url("/headers")), testOptions()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, base64Of("hi"));
    EXPECT_EQ(r.headers["set-cookie"], "a=1");       // first of two
    EXPECT_EQ(r.headers["content-type"], "text/plain");
    EXPECT_FALSE(r.headers.contains("x-utf"));       // first value not plain, later plain one ignored
    EXPECT_FALSE(r.headers.contains("x-ctl"));
    EXPECT_FALSE(r.headers.contains("x-latin"));     // not even UTF-8
    EXPECT_EQ(r.headers["x-trim"], "padded value");
    EXPECT_EQ(r.headers["x-tab"], "a\tb");
    EXPECT_EQ(r.headers["content-length"], "2");
    for (const auto& [name, value] : r.headers) EXPECT_TRUE(qrn::isHttpToken(name)) << name;
    // Whatever the server sent, the answer is valid JSON.
    auto parsed = nlohmann::json::parse(qrn::writeRelayAnswer(r));
    EXPECT_EQ(parsed["headers"]["set-cookie"], "a=1");
}

TEST_F(Exchange, ErrorStatusesAndEmptyBodies) {
    auto r = ok(qrn::runExchange(get(url("/500")), testOptions()));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, base64Of("oops"));
    r = ok(qrn::runExchange(get(url("/204")), testOptions()));
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
}

TEST_F(Exchange, GzipIsDecodedAndItsHeadersRemoved) {
    auto r = ok(qrn::runExchange(get(url("/gzip")), testOptions()));
    EXPECT_EQ(r.body, base64Of(std::string(5000, 'z')));
    EXPECT_FALSE(r.headers.contains("content-encoding"));
    EXPECT_FALSE(r.headers.contains("content-length"));
    auto sent = server.requests().back();
    EXPECT_EQ(sent.header("accept-encoding"), "gzip");

    // A page that asks for an encoding itself gets the bytes as sent.
    auto req = get(url("/gzip"));
    req.headers = qrn::HeaderMap{{"Accept-Encoding", "gzip"}};
    r = ok(qrn::runExchange(req, testOptions()));
    EXPECT_EQ(r.headers["content-encoding"], "gzip");
    EXPECT_EQ(r.body, base64Of(qrntest::gzip(std::string(5000, 'z'))));

    req = get(url("/echo"));
    req.headers = qrn::HeaderMap{{"Range", "bytes=0-1"}};
    ok(qrn::runExchange(req, testOptions()));
    EXPECT_FALSE(server.requests().back().header("accept-encoding"));
}

TEST_F(Exchange, RequestHeadersAndBody) {
    qrn::RelayRequest req{url("/echo?q=1"), "POST", std::string("{\"a\":\"\xc3\xa4\"}"),
                          qrn::HeaderMap{{"Host", "evil.test"}, {"CONTENT-LENGTH", "999"}, {"X-Page", "v 1\t2"},
                                         {"content-type", "application/json"}, {"X-Empty", ""}}};
    ok(qrn::runExchange(req, testOptions()));
    auto s = server.requests().back();
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.target, "/echo?q=1");
    EXPECT_EQ(s.version, "HTTP/1.1");
    EXPECT_EQ(s.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(s.count("host"), 1);
    EXPECT_EQ(s.header("content-length"), std::to_string(req.body->size()));
    EXPECT_EQ(s.body, *req.body);
    EXPECT_EQ(s.header("X-Page"), "v 1\t2");
    EXPECT_EQ(s.header("x-empty"), "");
    EXPECT_EQ(s.header("content-type"), "application/json");
    EXPECT_EQ(s.header("accept"), "*/*");
    EXPECT_TRUE(s.header("user-agent").value_or("").starts_with("Quarnelo/"));
    EXPECT_FALSE(s.header("expect"));
    EXPECT_FALSE(s.header("cookie"));

    // An empty text body is a body; no body is none, whatever the method.
    ok(qrn::runExchange({url("/echo"), "PUT", std::string(), std::nullopt}, testOptions()));
    s = server.requests().back();
    EXPECT_EQ(s.method, "PUT");
    EXPECT_EQ(s.header("content-length"), "0");
    EXPECT_FALSE(s.header("content-type"));
    ok(qrn::runExchange({url("/echo"), "POST", std::nullopt, std::nullopt}, testOptions()));
    s = server.requests().back();
    EXPECT_EQ(s.method, "POST");
    EXPECT_FALSE(s.header("content-length"));
    EXPECT_EQ(s.body, "");

    auto head = ok(qrn::runExchange({url("/echo"), "HEAD", std::nullopt, std::nullopt}, testOptions()));
    EXPECT_EQ(server.requests().back().method, "HEAD");
    EXPECT_EQ(head.body, "");
}

TEST_F(Exchange, InjectionAttemptsFailBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        qrn::RelayRequest req;
    };
    const std::string u = url("/echo");
    const Case cases[] = {
        {"method with request line", {u, "GET /admin HTTP/1.1\r\nX:", std::nullopt, std::nullopt}},
        {"method with blank", {u, "GET ", std::nullopt, std::nullopt}},
        {"empty method", {u, "", std::nullopt, std::nullopt}},
        {"url with blank", {u + " HTTP/1.1", "GET", std::nullopt, std::nullopt}},
        {"url with CRLF", {u + "\r\nX-Evil: 1", "GET", std::nullopt, std::nullopt}},
        {"url with tab", {u + "\t", "GET", std::nullopt, std::nullopt}},
        {"url with DEL", {u + "\x7f", "GET", std::nullopt, std::nullopt}},
        {"value with CRLF", {u, "GET", std::nullopt, qrn::HeaderMap{{"X-A", "1\r\nX-Evil: 1"}}}},
        {"value with LF", {u, "GET", std::nullopt, qrn::HeaderMap{{"X-A", "1\nX"}}}},
        {"value with NUL", {u, "GET", std::nullopt, qrn::HeaderMap{{"X-A", std::string("1\0", 2)}}}},
        {"value not ASCII", {u, "GET", std::nullopt, qrn::HeaderMap{{"X-A", "\xc3\xa4"}}}},
        {"name with colon", {u, "GET", std::nullopt, qrn::HeaderMap{{"X-A: 1\r\nX-B", "2"}}}},
        {"name with blank", {u, "GET", std::nullopt, qrn::HeaderMap{{"X A", "2"}}}},
        {"empty name", {u, "GET", std::nullopt, qrn::HeaderMap{{"", "2"}}}},
        // Even a dropped header is checked.
        {"host with CRLF", {u, "GET", std::nullopt, qrn::HeaderMap{{"Host", "a\r\nX: 1"}}}},
    };
    for (const auto& c : cases) {
        auto e = err(qrn::runExchange(c.req, testOptions()));
        EXPECT_TRUE(e.starts_with("ungültige Anfrage")) << c.what << ": " << e;
        EXPECT_EQ(e.find('\r'), std::string::npos) << c.what;
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(Exchange, RedirectsUpToFive) {
    auto r = ok(qrn::runExchange(get(url("/r/5")), testOptions()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, base64Of("arrived"));
    EXPECT_EQ(server.requests().size(), 6u);
    auto e = err(qrn::runExchange(get(url("/r/6")), testOptions()));
    EXPECT_EQ(e, "Zu viele Weiterleitungen (höchstens 5)");
    EXPECT_EQ(server.requests().size(), 12u);  // the sixth redirect was not followed
}

TEST_F(Exchange, CredentialsDoNotFollowRedirects) {
    const qrn::HeaderMap creds{{"Authorization", "Bearer s"}, {"Cookie", "sid=1"},
                               {"Proxy-Authorization", "Basic x"}, {"X-Keep", "k"}};
    // Same host: Authorization is never carried over; the cookie stays with its host.
    ok(qrn::runExchange({url("/to-self"), "GET", std::nullopt, creds}, testOptions()));
    auto s = server.requests();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].header("authorization"), "Bearer s");
    EXPECT_FALSE(s[1].header("authorization"));
    EXPECT_EQ(s[1].header("cookie"), "sid=1");
    EXPECT_EQ(s[1].header("x-keep"), "k");

    // Another host: all credentials are dropped.
    ok(qrn::runExchange({url("/to-localhost"), "PUT", std::string("b"), creds}, testOptions()));
    s = server.requests();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[3].header("host"), "localhost:" + std::to_string(server.port()));
    EXPECT_FALSE(s[3].header("authorization"));
    EXPECT_FALSE(s[3].header("cookie"));
    EXPECT_FALSE(s[3].header("proxy-authorization"));
    EXPECT_EQ(s[3].header("x-keep"), "k");
    EXPECT_EQ(s[3].method, "PUT");  // 307 keeps method and body
    EXPECT_EQ(s[3].body, "b");

    // 303 continues with GET and without the body.
    ok(qrn::runExchange({url("/see-other"), "POST", std::string("b"), std::nullopt}, testOptions()));
    s = server.requests();
    EXPECT_EQ(s.back().method, "GET");
    EXPECT_EQ(s.back().body, "");
}

TEST_F(Exchange, RedirectToPlainHttpIsRefused) {
    auto e = err(qrn::runExchange(get(url("/to-http")), testOptions()));
    EXPECT_EQ(e, "Weiterleitung auf eine Adresse ohne https abgelehnt");
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(Exchange, OnlyTheGivenRootCertificatesAreTrusted) {
    // The shipped bundle does not know the test CA, so the loopback server fails.
    qrn::ExchangeOptions shipped;
    shipped.rootCerts = std::make_shared<std::string>(qrn::builtInRootCerts());
    EXPECT_GT(shipped.rootCerts->size(), 10000u);
    auto e = err(qrn::runExchange(get(url("/echo")), shipped));
    EXPECT_NE(e.find("certificate"), std::string::npos) << e;
    EXPECT_FALSE(err(qrn::runExchange(get(url("/echo")), qrn::ExchangeOptions{})).empty());
    ok(qrn::runExchange(get(url("/echo")), testOptions()));
}

TEST_F(Exchange, ProxyVariablesAreIgnored) {
    const char* vars[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"};
    for (const char* v : vars) setenv(v, "http://127.0.0.1:9", 1);  // nothing listens there
    auto out = qrn::runExchange(get(url("/echo")), testOptions());
    for (const char* v : vars) unsetenv(v);
    EXPECT_EQ(ok(out).status, 200);
}

TEST_F(Exchange, StalledServerEndsWithAnError) {
    auto opt = testOptions();
    opt.stallSeconds = 1;
    const auto t0 = std::chrono::steady_clock::now();
    auto e = err(qrn::runExchange(get(url("/stall")), opt));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(e, "Der Dienst hat 1 s lang nichts gesendet; die Anfrage wurde abgebrochen");
}

TEST_F(Exchange, BodyOverTheLimitIsRefusedNotCut) {
    auto opt = testOptions();
    opt.bodyLimit = kSmallLimit;
    auto r = ok(qrn::runExchange(get(url("/exact")), opt));
    EXPECT_EQ(r.body, base64Of(std::string(kSmallLimit, 'e')));
    auto e = err(qrn::runExchange(get(url("/over")), opt));
    EXPECT_EQ(e, "Die Antwort des Dienstes ist größer als 1 MiB und wurde verworfen");
    // The limit counts decoded bytes.
    e = err(qrn::runExchange(get(url("/over-gzip")), opt));
    EXPECT_EQ(e, "Die Antwort des Dienstes ist größer als 1 MiB und wurde verworfen");
}

TEST_F(Exchange, UnresolvableHostGivesTheClientsText) {
    auto e = err(qrn::runExchange(get("https://no-such-host.invalid/x"), testOptions()));
    EXPECT_NE(e.find("no-such-host.invalid"), std::string::npos) << e;
}

// Through the router and the run time: a slow call does not hold back a fast one.
TEST_F(Exchange, SlowCallDoesNotHoldBackAFastOne) {
    shell::Runtime rt({.workers = 1, .blockingThreads = 4});
    auto config = std::make_shared<qrn::RelayConfig>();
    config->serviceBase = server.base();
    config->exchange = testOptions();
    auto router = qrn::makeCommandRouter(rt, config);
    auto slow = std::make_shared<qrntest::Answer>(), fast = std::make_shared<qrntest::Answer>();
    auto c1 = qrntest::makeCall("dh_fetch", nlohmann::json{{"url", url("/slow")}, {"method", "GET"}}.dump(), slow);
    auto c2 = qrntest::makeCall("dh_fetch", nlohmann::json{{"url", url("/500")}, {"method", "GET"}}.dump(), fast);
    ASSERT_TRUE(router(c1));
    ASSERT_TRUE(router(c2));
    ASSERT_TRUE(fast->wait());
    ASSERT_TRUE(slow->wait());
    EXPECT_LT(fast->at, slow->at);
    EXPECT_TRUE(fast->resolved);
    auto f = nlohmann::json::parse(fast->text);
    EXPECT_EQ(f["status"], 500);
    EXPECT_EQ(f["body"], base64Of("oops"));
    EXPECT_EQ(nlohmann::json::parse(slow->text)["body"], base64Of("slow"));
}

}  // namespace

namespace {

// A call whose exchange never started when the run time shut down is answered with
// the cancellation text; one whose exchange was running stays unanswered.
TEST_F(Exchange, ShutdownCancelsWaitingExchanges) {
    auto config = std::make_shared<qrn::RelayConfig>();
    config->serviceBase = server.base();
    config->exchange = testOptions();
    auto running = std::make_shared<qrntest::Answer>(), waiting = std::make_shared<qrntest::Answer>();
    {
        shell::Runtime rt({.workers = 1, .blockingThreads = 1, .shutdownGrace = 50ms});
        auto router = qrn::makeCommandRouter(rt, config);
        auto c1 = qrntest::makeCall("dh_fetch", nlohmann::json{{"url", url("/slow")}, {"method", "GET"}}.dump(), running);
        auto c2 = qrntest::makeCall("dh_fetch", nlohmann::json{{"url", url("/echo")}, {"method", "GET"}}.dump(), waiting);
        ASSERT_TRUE(router(c1));
        ASSERT_TRUE(qrntest::waitUntil([&] { return server.connections() == 1; }));
        ASSERT_TRUE(router(c2));
        ASSERT_TRUE(qrntest::waitUntil([&] { return rt.stats().blockingQueued == 1; }));
    }
    ASSERT_TRUE(waiting->wait(2s));
    EXPECT_FALSE(waiting->resolved);
    EXPECT_TRUE(std::regex_match(waiting->text, std::regex("task [0-9]+ was cancelled"))) << waiting->text;
    EXPECT_FALSE(running->wait(2s));
    EXPECT_EQ(server.connections(), 1);
}

}  // namespace
