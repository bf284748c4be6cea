/*
 * Tests qrn::runExchange, the HTTPS client behind the dh_fetch relay, against a loopback TLS
 * server whose route() answers by request path. runExchange takes a RelayRequest and
 * ExchangeOptions and gives either a RelayResponse, with a base64 body and lower-cased header
 * names, or a German error text. The tests cover header filtering, decoding, size limits, request
 * checks, redirects, certificate trust, stall limits and proxy variables. Later tests drive calls
 * through makeCommandRouter and a shell::Runtime to show that slow services do not delay others.
 * They also show that an ExchangeLoop caps how many exchanges run at once and counts the bytes of
 * answers still held against a shared budget.
 */
#include "exchange.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <curl/curl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <fstream>
#include <future>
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
// The shipped default body limit is 64 MiB (64 × 1024 × 1024 = 67108864). The tests pass
// kSmallLimit through ExchangeOptions instead.
static_assert(qrn::kBodyLimit == 67108864);

std::string base64Of(const std::string& s) { return qrn::base64Encode(s); }

// Trusts only the test PKI's CA, so the loopback server's certificate verifies. Every other option
// keeps its default; stallSeconds, for example, stays at the shipped 30, as a later test asserts.
qrn::ExchangeOptions testOptions() {
    qrn::ExchangeOptions o;
    o.rootCerts = std::make_shared<std::string>(qrntest::TestPki::get().caPem);
    return o;
}

// Unwraps a success. On an error it records a test failure and returns an empty response, so the
// checks that follow fail instead of reading a missing value.
qrn::RelayResponse ok(const qrn::ExchangeOutcome& out) {
    if (auto* e = std::get_if<std::string>(&out)) ADD_FAILURE() << "exchange failed: " << *e;
    auto* r = std::get_if<qrn::RelayResponse>(&out);
    return r ? *r : qrn::RelayResponse{};
}

// The opposite of ok(): it expects the error text and gives "" when the exchange succeeded.
std::string err(const qrn::ExchangeOutcome& out) {
    auto* e = std::get_if<std::string>(&out);
    EXPECT_NE(e, nullptr) << "exchange should have failed";
    return e ? *e : "";
}

// The fields are url, method, body and headers. A plain GET has neither a body nor page headers.
qrn::RelayRequest get(const std::string& url) { return {url, "GET", std::nullopt, std::nullopt}; }

// Answers by path; /echo answers with 200 and records the request.
Reply route(const Request& req, int port) {
    const std::string& t = req.target;
    // The raw answer exercises header filtering: a duplicate name, a non-ASCII value followed by a
    // plain one, a control character, padding, an inner tab, a name with a non-token byte, and a
    // value that is not even UTF-8.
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
    // Each step redirects with a relative Location to /r/N-1, so /r/5 takes six requests in all:
    // five redirects and the final 200.
    if (t.starts_with("/r/")) {  // /r/N redirects N times on the same host
        int n = std::stoi(t.substr(3));
        if (n == 0) return Reply::make(200, {}, "arrived");
        return Reply::make(302, {{"Location", "/r/" + std::to_string(n - 1)}}, "");
    }
    // The same port under the name localhost counts as another host, so the credential rules for a
    // host change apply while the same server still answers.
    if (t == "/to-localhost")
        return Reply::make(307, {{"Location", "https://localhost:" + std::to_string(port) + "/echo"}}, "");
    if (t == "/to-self") return Reply::make(308, {{"Location", "/echo"}}, "");
    if (t == "/to-http") return Reply::make(302, {{"Location", "http://127.0.0.1:" + std::to_string(port) + "/echo"}}, "");
    if (t == "/see-other") return Reply::make(303, {{"Location", "/echo"}}, "");
    // /slow answers after 1.5 s; /stall accepts the request and never answers.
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
    // At one byte per 500 ms, 100000 bytes take about 50000 s, so this answer never finishes
    // during a test.
    if (t == "/trickle") {  // one byte every half second, for almost a day
        Reply r = Reply::make(200, {}, std::string(100000, 't'));
        r.trickleEvery = 500ms;
        return r;
    }
    // Sends 12 bytes every 300 ms, so there is never a full second without data.
    if (t == "/alive") {  // slow, but never a second without a byte
        Reply r = Reply::make(200, {}, "alive");
        r.trickleEvery = 300ms;
        r.trickleBytes = 12;
        return r;
    }
    // Sends the head with Content-Length 10 and only 3 body bytes, then goes silent, so the stall
    // text can report a partial answer.
    if (t == "/half") {  // begins its answer, then falls silent
        Reply r{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"};
        r.stall = true;
        return r;
    }
    // A single 1 MiB header exceeds the per-header limit. 400 headers of 1000 bytes each stay
    // under the per-header limit but add up to more than 300 KiB.
    if (t == "/big-header") return Reply::make(200, {{"X-Big", std::string(1024 * 1024, 'h')}}, "x");
    if (t == "/many-headers") {
        std::vector<std::pair<std::string, std::string>> hs;
        for (int i = 0; i < 400; ++i) hs.emplace_back("X-H" + std::to_string(i), std::string(1000, 'h'));
        return Reply::make(200, hs, "x");
    }
    if (t == "/deflate") return Reply::make(200, {{"Content-Encoding", "deflate"}}, qrntest::deflate(std::string(3000, 'd')));
    if (t == "/br") return Reply::make(200, {{"Content-Encoding", "br"}}, qrntest::brotli(std::string(3000, 'b')));
    if (t == "/gzip-gzip")
        return Reply::make(200, {{"Content-Encoding", "gzip, gzip"}}, qrntest::gzip(qrntest::gzip(std::string(3000, 'g'))));
    // Labels the body with an encoding the client cannot decode; the body bytes themselves are
    // never read.
    if (t == "/compress") return Reply::make(200, {{"Content-Encoding", "compress"}}, "\x1f\x9d????");
    // /kib/N answers with N KiB of 'k'. /exact is exactly kSmallLimit, /over is one byte more, and
    // /over-gzip is the same as /over but gzip-compressed, so it is small on the wire.
    if (t.starts_with("/kib/")) return Reply::make(200, {}, std::string(std::stoul(t.substr(5)) * 1024, 'k'));
    if (t == "/exact") return Reply::make(200, {}, std::string(kSmallLimit, 'e'));
    if (t == "/over") return Reply::make(200, {}, std::string(kSmallLimit + 1, 'o'));
    if (t == "/over-gzip") return Reply::make(200, {{"Content-Encoding", "gzip"}}, qrntest::gzip(std::string(kSmallLimit + 1, 'g')));
    // Any other path, /echo included, answers 200 "echo"; server.requests() keeps every request
    // for inspection.
    return Reply::make(200, {{"X-Echo", "1"}}, "echo");
}

class Exchange : public ::testing::Test {
protected:
    // A fresh server for each test. The lambda reads server.port() when a request arrives, long
    // after construction, so that absolute Locations can name the server's own port.
    TlsServer server{[this](const Request& r) { return route(r, server.port()); }};
    std::string url(const std::string& path) const { return server.origin() + path; }
};

// Header names are lower-cased and the first value of a duplicate is kept. A header whose first
// value is not plain printable ASCII is dropped entirely, even when a later value is plain.
// Padding is trimmed, an inner tab is kept, and content-length stays because this body was not
// decoded.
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

// When the page sends no Accept-Encoding, the client asks for gzip itself and decodes the body. It
// then drops content-encoding and content-length, which describe the wire bytes. When the page
// asks for an encoding itself, the raw bytes pass through with their label.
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
    // A Range request gets no Accept-Encoding added by the client.
    EXPECT_FALSE(server.requests().back().header("accept-encoding"));
}

// Whatever encoding a service sends, the page never gets a label that does not fit
// the body: only gzip is asked for, and every decoded answer loses its labels.
TEST_F(Exchange, DecodedAnswersLoseTheirEncodingLabels) {
    struct Case {
        const char* path;
        std::string body;
    };
    std::vector<Case> cases = {{"/gzip", std::string(5000, 'z')},
                               {"/deflate", std::string(3000, 'd')},
                               {"/gzip-gzip", std::string(3000, 'g')}};
    // The brotli case runs only when the linked libcurl can decode br. Even then the request
    // offers gzip alone.
    if (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_BROTLI)
        cases.push_back({"/br", std::string(3000, 'b')});
    for (const auto& c : cases) {
        auto r = ok(qrn::runExchange(get(url(c.path)), testOptions()));
        EXPECT_EQ(r.body, base64Of(c.body)) << c.path;
        EXPECT_FALSE(r.headers.contains("content-encoding")) << c.path;
        EXPECT_FALSE(r.headers.contains("content-length")) << c.path;
        EXPECT_EQ(server.requests().back().header("accept-encoding"), "gzip") << c.path;
    }
    // One the client cannot decode is refused, not passed on under a wrong label.
    EXPECT_EQ(err(qrn::runExchange(get(url("/compress")), testOptions())),
              "Die Antwort des Dienstes ist in einer Kodierung verpackt, die die Weiterleitung nicht entpacken kann "
              "(compress); die Antwort wurde verworfen");
}

// What the HTTP client cannot send or take is named as such, before anything is sent.
TEST_F(Exchange, OversizedRequestsAndAnswerHeadsAreNamed) {
    // The request head is counted as the method (3 for GET), plus the URL, plus 12, plus the name
    // and value of each header with 4 more per header. It may not exceed 127 KiB. For the two 100
    // KiB headers this gives 200 KiB + 2 × (3 + 4) + 3 + URL + 12.
    const std::string rule = "; Adresse und Header dürfen zusammen höchstens 127 KiB lang sein";
    const std::string u = url("/echo");
    struct Case {
        const char* what;
        qrn::RelayRequest req;
        std::string text;
    };
    const Case cases[] = {
        {"9 MiB URL", {u + "?" + std::string(9 * 1024 * 1024 - u.size() - 1, 'q'), "GET", std::nullopt, std::nullopt},
         "ungültige Anfrage: die Adresse ist 9 MiB lang" + rule},
        {"1 MiB header value", {u, "GET", std::nullopt, qrn::HeaderMap{{"X-Big", std::string(1024 * 1024, 'v')}}},
         "ungültige Anfrage: der Header X-Big ist 1 MiB lang" + rule},
        {"headers that add up",
         {u, "GET", std::nullopt, qrn::HeaderMap{{"X-A", std::string(100 * 1024, 'a')}, {"X-B", std::string(100 * 1024, 'b')}}},
         "ungültige Anfrage: Adresse und Header sind zusammen " + std::to_string(200 * 1024 + 14 + u.size() + 3 + 12) +
             " Bytes lang" + rule},
    };
    for (const auto& c : cases) EXPECT_EQ(err(qrn::runExchange(c.req, testOptions())), c.text) << c.what;
    // None of the three requests opened a connection.
    EXPECT_EQ(server.connections(), 0);

    // A request head right at the limit still goes out whole.
    const std::size_t room = qrn::kRequestHeadLimit - (3 + u.size() + 12) - (5 + 4);
    auto r = ok(qrn::runExchange({u, "GET", std::nullopt, qrn::HeaderMap{{"X-Big", std::string(room, 'v')}}},
                                 testOptions()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(server.requests().back().header("x-big")->size(), room);

    // Answer heads have their own limits of 100 KiB per header and 300 KiB in all. Both routes
    // must give the same text.
    const std::string head =
        "Der Kopf der Antwort des Dienstes ist zu groß (100 KiB je Header, 300 KiB zusammen); die Antwort wurde verworfen";
    EXPECT_EQ(err(qrn::runExchange(get(url("/big-header")), testOptions())), head);
    EXPECT_EQ(err(qrn::runExchange(get(url("/many-headers")), testOptions())), head);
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

    // A HEAD request is sent as HEAD, and the response body comes back empty.
    auto head = ok(qrn::runExchange({url("/echo"), "HEAD", std::nullopt, std::nullopt}, testOptions()));
    EXPECT_EQ(server.requests().back().method, "HEAD");
    EXPECT_EQ(head.body, "");
}

// A blank, control character, DEL or non-ASCII byte in the method, URL or header, or an empty
// method or name, refuses the whole request before any connection is made. The text starts with
// "ungültige Anfrage" and never echoes a CR. Host is checked even though it would be replaced
// anyway.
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

// Five redirects are followed, which makes six requests. For /r/6 the sixth redirect answer
// arrives but is not followed, so the count rises by six to 12.
TEST_F(Exchange, RedirectsUpToFive) {
    auto r = ok(qrn::runExchange(get(url("/r/5")), testOptions()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, base64Of("arrived"));
    EXPECT_EQ(server.requests().size(), 6u);
    auto e = err(qrn::runExchange(get(url("/r/6")), testOptions()));
    EXPECT_EQ(e, "Zu viele Weiterleitungen (höchstens 5)");
    EXPECT_EQ(server.requests().size(), 12u);  // the sixth redirect was not followed
}

// After a 308 to the same host, Authorization is dropped while Cookie and other headers stay.
// After a 307 to another host, Authorization, Cookie and Proxy-Authorization are all dropped, and
// the method and body are kept. A 303 continues with GET and no body.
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
    // The single connection is the first request; the http target is refused without connecting to
    // it.
    EXPECT_EQ(server.connections(), 1);
}

// Only the PEM text in rootCerts is trusted. The built-in bundle, over 10000 bytes, does not hold
// the test CA, and default options without rootCerts fail as well.
TEST_F(Exchange, OnlyTheGivenRootCertificatesAreTrusted) {
    // The shipped bundle does not know the test CA, so the loopback server fails.
    qrn::ExchangeOptions shipped;
    shipped.rootCerts = std::make_shared<std::string>(qrn::builtInRootCerts());
    EXPECT_GT(shipped.rootCerts->size(), 10000u);
    auto e = err(qrn::runExchange(get(url("/echo")), shipped));
    EXPECT_EQ(e, "Das Zertifikat des Dienstes wurde nicht anerkannt: es stammt von keiner Zertifizierungsstelle, der "
                 "die Weiterleitung vertraut; die Verbindung wurde abgebrochen");
    EXPECT_FALSE(err(qrn::runExchange(get(url("/echo")), qrn::ExchangeOptions{})).empty());
    ok(qrn::runExchange(get(url("/echo")), testOptions()));
}

// Takes connections on a loopback port and answers in plain text, as a web server
// without TLS does.
class PlainServer {
public:
    // Binds with port 0, so the system picks a free loopback port, which getsockname then reads.
    // The thread polls in 50 ms steps, reads whatever arrives within 2 s, and answers with a
    // plain-text HTTP 400 before closing. A TLS ClientHello therefore gets a reply that is not
    // TLS.
    PlainServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0)
            throw std::runtime_error("plain server cannot listen");
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            // Ends when stop_ is set or after 200 polls, about 10 s, so the thread cannot wait for
            // connections forever.
            for (int i = 0; i < 200 && !stop_; ++i) {  // 200 polls of 50 ms at most
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                char buf[4096];
                pollfd in{c, POLLIN, 0};
                if (poll(&in, 1, 2000) > 0) (void)!read(c, buf, sizeof buf);
                const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)!write(c, reply, sizeof reply - 1);
                close(c);
            }
        });
    }
    // stop_ is set before join; otherwise join waits until the poll count runs out.
    ~PlainServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    // The https scheme makes the client start TLS against a server that speaks plain HTTP.
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/x"; }

private:
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it while the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// TLS failures reach the page in German, with their cause.
TEST_F(Exchange, TlsFailuresAreNamedInGerman) {
    const std::string refused = "Das Zertifikat des Dienstes wurde nicht anerkannt: ";
    {
        // The second TlsServer argument picks the certificate the server presents: "self" leads to
        // the self-signed text and "other" to the wrong-host text.
        TlsServer self([](const Request&) { return Reply::make(200, {}, "x"); }, "self");
        EXPECT_EQ(err(qrn::runExchange(get(self.base()), testOptions())),
                  refused + "es ist selbst signiert; die Verbindung wurde abgebrochen");
    }
    {
        TlsServer other([](const Request&) { return Reply::make(200, {}, "x"); }, "other");
        EXPECT_EQ(err(qrn::runExchange(get(other.base()), testOptions())),
                  refused + "es gilt nicht für 127.0.0.1; die Verbindung wurde abgebrochen");
    }
    {
        PlainServer plain;
        EXPECT_EQ(err(qrn::runExchange(get(plain.url()), testOptions())),
                  "Die gesicherte Verbindung zum Dienst kam nicht zustande: unter der Adresse antwortet kein "
                  "TLS-Dienst; die Anfrage wurde nicht gesendet");
    }
}

// tlsFailureText maps a curl code, the X.509 verify result, curl's detail text and the host to a
// German text, or to nullopt when the failure is not about TLS. Known verify codes get their own
// wording, and other codes quote the verifier's text. With X509_V_OK, a name mismatch is read from
// the detail. Handshake details are reduced to the OpenSSL reason after "::", and unknown details
// are quoted whole. A receive error counts only when it comes from SSL_read.
TEST(TlsFailureText, CausesInWords) {
    struct Row {
        int code;
        long verify;
        const char* detail;
        std::optional<std::string> text;
    };
    const std::string cert = "Das Zertifikat des Dienstes wurde nicht anerkannt: ", certEnd = "; die Verbindung wurde abgebrochen";
    const std::string shake = "Die gesicherte Verbindung zum Dienst kam nicht zustande: ",
                      shakeEnd = "; die Anfrage wurde nicht gesendet";
    const std::vector<Row> rows = {
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_HAS_EXPIRED, "SSL certificate problem: certificate has expired",
         cert + "es ist abgelaufen" + certEnd},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_NOT_YET_VALID, "SSL certificate problem: certificate is not yet valid",
         cert + "es ist noch nicht gültig" + certEnd},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, "",
         cert + "seine Kette endet bei einem selbst signierten Zertifikat, dem die Weiterleitung nicht vertraut" + certEnd},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_CHAIN_TOO_LONG, "",
         cert + "die Prüfung meldet „certificate chain too long“" + certEnd},
        {CURLE_PEER_FAILED_VERIFICATION, X509_V_OK,
         "SSL: certificate subject name 'a.test' does not match target host name 'dienst.test'",
         cert + "es gilt nicht für dienst.test" + certEnd},
        {CURLE_SSL_CONNECT_ERROR, 0, "OpenSSL/3.0.19: error:0A000410:SSL routines::sslv3 alert handshake failure",
         shake + "der Dienst hat mit der TLS-Meldung „handshake failure“ abgelehnt" + shakeEnd},
        {CURLE_SSL_CONNECT_ERROR, 0, "OpenSSL/3.0.19: error:0A000102:SSL routines::unsupported protocol",
         shake + "der Dienst bietet keine TLS-Version an, die die Weiterleitung spricht" + shakeEnd},
        {CURLE_SSL_CONNECT_ERROR, 0, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to dienst.test:443",
         shake + "der Dienst hat die Verbindung ohne TLS-Abschluss getrennt" + shakeEnd},
        {CURLE_SSL_CONNECT_ERROR, 0, "something new", shake + "die TLS-Bibliothek meldet „something new“" + shakeEnd},
        {CURLE_SSL_SHUTDOWN_FAILED, 0, "x",
         "Die gesicherte Verbindung zum Dienst ist fehlgeschlagen: die TLS-Bibliothek meldet „x“"},
        {CURLE_RECV_ERROR, 0, "OpenSSL SSL_read: error:0A000119:SSL routines::decryption failed or bad record mac, errno 0",
         "Die gesicherte Verbindung zum Dienst brach während der Übertragung ab: die TLS-Bibliothek meldet „OpenSSL "
         "SSL_read: error:0A000119:SSL routines::decryption failed or bad record mac, errno 0“; die Anfrage wurde "
         "abgebrochen"},
        {CURLE_RECV_ERROR, 0, "OpenSSL SSL_read: error:0A000418:SSL routines::tlsv1 alert unknown ca, errno 0",
         "Die gesicherte Verbindung zum Dienst brach während der Übertragung ab: der Dienst hat mit der TLS-Meldung "
         "„unknown ca“ abgelehnt; die Anfrage wurde abgebrochen"},
        {CURLE_RECV_ERROR, 0, "Recv failure: Connection reset by peer", std::nullopt},
        {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: dienst.test", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(qrn::tlsFailureText(r.code, r.verify, r.detail, "dienst.test"), r.text) << r.detail;
}

TEST_F(Exchange, ProxyVariablesAreIgnored) {
    const char* vars[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"};
    // Nothing listens on port 9 here, so success proves the client ignores these variables. They
    // are unset before the check, so a failure cannot leak them into later tests.
    for (const char* v : vars) setenv(v, "http://127.0.0.1:9", 1);  // nothing listens there
    auto out = qrn::runExchange(get(url("/echo")), testOptions());
    for (const char* v : vars) unsetenv(v);
    EXPECT_EQ(ok(out).status, 200);
}

// With a 1 s stall limit, /stall must end with the stall text well under 10 s.
TEST_F(Exchange, StalledServerEndsWithAnError) {
    auto opt = testOptions();
    opt.stallSeconds = 1;
    const auto t0 = std::chrono::steady_clock::now();
    auto e = err(qrn::runExchange(get(url("/stall")), opt));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(e, "Der Dienst hat 1 s lang nichts gesendet; die Anfrage wurde abgebrochen");
}

// Exactly the limit passes and one byte more is refused whole, never cut. The limit counts decoded
// bytes, so the small gzip answer is refused too.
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
    // .invalid never resolves; the client's own text is passed on and must name the host.
    auto e = err(qrn::runExchange(get("https://no-such-host.invalid/x"), testOptions()));
    EXPECT_NE(e.find("no-such-host.invalid"), std::string::npos) << e;
}

// Through the router and the run time: a slow call does not hold back a fast one.
TEST_F(Exchange, SlowCallDoesNotHoldBackAFastOne) {
    // One worker and four blocking threads. The /500 call, issued after /slow, must answer first,
    // so an exchange in progress does not hold the single worker.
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

// The run time going away does not stop an exchange; its answer is dropped and the
// page's promise stays unanswered.
TEST_F(Exchange, AnswerAfterShutdownIsDropped) {
    // The runtime is destroyed with a 50 ms grace while /slow (1.5 s) is still running. The
    // exchange keeps going in the shared ExchangeLoop until the server answers, then its running
    // count falls back and nothing reaches the responder.
    auto config = std::make_shared<qrn::RelayConfig>();
    config->serviceBase = server.base();
    config->exchange = testOptions();
    auto answer = std::make_shared<qrntest::Answer>();
    const auto before = qrn::ExchangeLoop::shared().stats().running;
    {
        shell::Runtime rt({.workers = 1, .shutdownGrace = 50ms});
        auto router = qrn::makeCommandRouter(rt, config);
        auto c = qrntest::makeCall("dh_fetch", nlohmann::json{{"url", url("/slow")}, {"method", "GET"}}.dump(), answer);
        ASSERT_TRUE(router(c));
        ASSERT_TRUE(qrntest::waitUntil([&] { return server.connections() == 1; }));
    }
    // The exchange ends with the server's answer; nothing reaches the page.
    ASSERT_TRUE(qrntest::waitUntil([&] { return qrn::ExchangeLoop::shared().stats().running == before; }));
    EXPECT_FALSE(answer->wait(0ms));
}

// Reads the thread count from Linux's /proc/self/status; gives -1 when the line is absent.
int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    return -1;
}

std::string args(const std::string& u) { return nlohmann::json{{"url", u}, {"method", "GET"}}.dump(); }

// However many calls a slow service holds, a call to a healthy one goes out at once,
// and the relay adds no thread per call.
TEST_F(Exchange, TricklingCallsDoNotHoldBackAHealthyOne) {
    // One call completes before threads are counted, so the baseline already includes what the
    // first exchange set up. The server's per-connection threads are subtracted on both sides.
    shell::Runtime rt({.workers = 2});
    auto config = std::make_shared<qrn::RelayConfig>();
    config->serviceBase = server.base();
    config->exchange = testOptions();
    auto router = qrn::makeCommandRouter(rt, config);
    auto warm = std::make_shared<qrntest::Answer>();
    auto w = qrntest::makeCall("dh_fetch", args(url("/echo")), warm);
    router(w);
    ASSERT_TRUE(warm->wait());
    // The test server has a thread per connection; the rest is the program's.
    const int threadsBefore = threadCount() - server.connections();

    // Sixteen trickling calls are all connected and sent before the healthy call starts. The /500
    // call must then answer within 1 s without raising the thread count, so calls share threads
    // instead of taking one each.
    constexpr int kSlow = 16;
    std::vector<std::shared_ptr<qrntest::Answer>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_shared<qrntest::Answer>());
        auto c = qrntest::makeCall("dh_fetch", args(url("/trickle")), slow.back());
        ASSERT_TRUE(router(c));
    }
    ASSERT_TRUE(qrntest::waitUntil([&] { return server.connections() == 1 + kSlow; }));
    ASSERT_TRUE(qrntest::waitUntil([&] { return server.requests().size() == 1u + kSlow; }));

    auto healthy = std::make_shared<qrntest::Answer>();
    auto c = qrntest::makeCall("dh_fetch", args(url("/500")), healthy);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(router(c));
    ASSERT_TRUE(healthy->wait(5s));
    EXPECT_LT(healthy->at - t0, 1s);
    EXPECT_TRUE(healthy->resolved) << healthy->text;
    EXPECT_EQ(nlohmann::json::parse(healthy->text)["status"], 500);
    EXPECT_LE(threadCount() - server.connections(), threadsBefore);
    // Every trickling call is still unanswered when the test ends.
    for (auto& a : slow) EXPECT_FALSE(a->wait(0ms));  // still trickling
}

// Each silent call ends after its own stall limit, and the text says so.
TEST_F(Exchange, SilentCallsEachEndAfterTheirOwnStallLimit) {
    // Twenty /stall calls with the shipped 30 s limit. Each one must be rejected 30 to 35 s after
    // its own send, so this test runs for about half a minute.
    shell::Runtime rt({.workers = 2});
    auto config = std::make_shared<qrn::RelayConfig>();
    config->serviceBase = server.base();
    config->exchange = testOptions();
    ASSERT_EQ(config->exchange.stallSeconds, 30);  // the shipped limit
    auto router = qrn::makeCommandRouter(rt, config);
    constexpr int kCalls = 20;
    std::vector<std::shared_ptr<qrntest::Answer>> answers;
    std::vector<std::chrono::steady_clock::time_point> sent;
    for (int i = 0; i < kCalls; ++i) {
        answers.push_back(std::make_shared<qrntest::Answer>());
        auto c = qrntest::makeCall("dh_fetch", args(url("/stall")), answers.back());
        sent.push_back(std::chrono::steady_clock::now());
        ASSERT_TRUE(router(c));
    }
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(answers[i]->wait(40s)) << i;
        EXPECT_FALSE(answers[i]->resolved);
        EXPECT_EQ(answers[i]->text, "Der Dienst hat 30 s lang nichts gesendet; die Anfrage wurde abgebrochen");
        EXPECT_GE(answers[i]->at - sent[i], 30s) << i;
        EXPECT_LT(answers[i]->at - sent[i], 35s) << i;
    }
}

// The limit measures gaps, not the average rate: /alive is slow but never silent for 1 s. For
// /half, the text names the bytes received and the elapsed 1 or 2 s.
TEST_F(Exchange, StallLimitCountsSilenceNotSpeed) {
    auto opt = testOptions();
    opt.stallSeconds = 1;
    // Slower than one byte a second on average, but never a second without one.
    auto r = ok(qrn::runExchange(get(url("/alive")), opt));
    EXPECT_EQ(r.body, base64Of("alive"));
    // An answer that begins and then stops: the text says how far it got.
    auto e = err(qrn::runExchange(get(url("/half")), opt));
    EXPECT_TRUE(std::regex_match(e, std::regex("Der Dienst hat nach [0-9]+ Bytes seiner Antwort 1 s lang nichts mehr "
                                               "gesendet; die Anfrage wurde nach [12] s abgebrochen")))
        << e;
}

// maxExchanges 2. The third start calls its callback at once, inside start, with the refusal text.
// The two stalled exchanges still count as running, and neither has ended.
TEST(ExchangeLoop, CallsBeyondTheCeilingAreRefusedAtOnce) {
    TlsServer server([](const Request&) {
        Reply r{""};
        r.stall = true;
        return r;
    });
    std::atomic<int> ended{0};
    std::promise<qrn::RawOutcome> third;
    qrn::ExchangeLoop loop({.maxExchanges = 2});
    for (int i = 0; i < 2; ++i) loop.start(get(server.base()), testOptions(), [&](qrn::RawOutcome) { ++ended; });
    loop.start(get(server.base()), testOptions(), [&](qrn::RawOutcome o) { third.set_value(std::move(o)); });
    auto f = third.get_future();
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(std::get<std::string>(f.get()),
              "Zu viele Anfragen an den Dienst auf einmal: 2 laufen noch; die Anfrage wurde nicht gesendet");
    EXPECT_EQ(loop.stats().running, 2u);
    EXPECT_EQ(ended.load(), 0);
}

// Runs one exchange on `loop` and gives its outcome, which holds its answer's share
// of the budget for as long as the caller keeps it.
qrn::RawOutcome runOn(qrn::ExchangeLoop& loop, const std::string& url) {
    // The promise lives in a shared_ptr, so the callback's copy keeps it alive; get() blocks until
    // the exchange ends.
    auto result = std::make_shared<std::promise<qrn::RawOutcome>>();
    auto future = result->get_future();
    loop.start(get(url), testOptions(), [result](qrn::RawOutcome o) { result->set_value(std::move(o)); });
    return future.get();
}

// The 3 MiB in the text matches answerBudget = 3 × kSmallLimit in the tests that use it.
const std::string kOverBudget =
    "Die Antwort des Dienstes passt nicht mehr in die 3 MiB, die alle Antworten zusammen belegen dürfen; sie wurde "
    "verworfen";

// The answers of all calls together stay within the budget: the call that would
// cross it fails, the others go on, and bytes come back when an answer is gone.
TEST_F(Exchange, AnswersTogetherStayWithinTheBudget) {
    // The budget is 3 MiB. A held 2 MiB answer counts; a second 2 MiB would reach 4 MiB, so it is
    // refused and gives its bytes back. 512 KiB fits, making 2.5 MiB, until its scope ends. The
    // redirect and 500 outcomes are temporaries released at the end of their statements. Clearing
    // held brings the count to 0.
    qrn::ExchangeLoop loop({.answerBudget = 3 * kSmallLimit});
    constexpr std::size_t kMiB = 1024 * 1024;
    auto held = runOn(loop, url("/kib/2048"));
    ASSERT_EQ(std::get<qrn::RawAnswer>(held).body.size(), 2 * kMiB);
    EXPECT_EQ(loop.stats().answerBytes, 2 * kMiB);

    EXPECT_EQ(std::get<std::string>(runOn(loop, url("/kib/2048"))), kOverBudget);
    EXPECT_EQ(loop.stats().answerBytes, 2 * kMiB) << "the refused answer gave its bytes back";
    {
        auto small = runOn(loop, url("/kib/512"));
        EXPECT_EQ(std::get<qrn::RawAnswer>(small).body.size(), kMiB / 2);
        EXPECT_EQ(loop.stats().answerBytes, 2 * kMiB + kMiB / 2);
    }
    // Redirects and error statuses hold nothing once answered.
    EXPECT_EQ(std::get<qrn::RawAnswer>(runOn(loop, url("/r/3"))).status, 200);
    EXPECT_EQ(std::get<qrn::RawAnswer>(runOn(loop, url("/500"))).status, 500);
    EXPECT_EQ(loop.stats().answerBytes, 2 * kMiB);

    held = qrn::RawOutcome{};
    EXPECT_EQ(loop.stats().answerBytes, 0u);
    auto again = runOn(loop, url("/kib/2048"));
    EXPECT_EQ(std::get<qrn::RawAnswer>(again).body.size(), 2 * kMiB);
    again = qrn::RawOutcome{};
    EXPECT_EQ(loop.stats().answerBytes, 0u);
}

// Keeps what the relay asks it to keep until the page would have its answer.
class KeepingResponder : public shell::Responder {
public:
    KeepingResponder(std::shared_ptr<qrntest::Answer> answer, std::shared_ptr<std::shared_ptr<void>> slot)
        : inner_(std::move(answer)), slot_(std::move(slot)) {}
    void resolve(std::string json) override { inner_.resolve(std::move(json)); }
    void resolve(std::string json, std::shared_ptr<void> keep) override {
        *slot_ = std::move(keep);
        inner_.resolve(std::move(json));
    }
    void reject(std::string error) override { inner_.reject(std::move(error)); }

private:
    qrntest::RecordingResponder inner_;
    std::shared_ptr<std::shared_ptr<void>> slot_;
};

// Through the relay command: an answer counts until the window has handed it to
// the page, since the window does so more slowly than large answers arrive.
TEST_F(Exchange, RelayedAnswersCountUntilHandedOn) {
    // The router is given this loop rather than the shared one, so the budget and stats belong to
    // this test alone.
    qrn::ExchangeLoop loop({.answerBudget = 3 * kSmallLimit});
    shell::Runtime rt({.workers = 2});
    auto config = std::make_shared<qrn::RelayConfig>();
    config->serviceBase = server.base();
    config->exchange = testOptions();
    config->loop = &loop;
    auto router = qrn::makeCommandRouter(rt, config);

    auto first = std::make_shared<qrntest::Answer>();
    auto slot = std::make_shared<std::shared_ptr<void>>();
    shell::CommandCall c1{"dh_fetch", args(url("/kib/2048")), false, std::make_unique<KeepingResponder>(first, slot)};
    ASSERT_TRUE(router(c1));
    ASSERT_TRUE(first->wait());
    ASSERT_TRUE(first->resolved) << first->text;
    // The first answer was handed over with its handle kept in slot, so its 2 MiB (2 << 20) is
    // still counted.
    EXPECT_EQ(loop.stats().answerBytes, 2u << 20);

    auto second = std::make_shared<qrntest::Answer>();
    auto c2 = qrntest::makeCall("dh_fetch", args(url("/kib/2048")), second);
    ASSERT_TRUE(router(c2));
    ASSERT_TRUE(second->wait());
    ASSERT_FALSE(second->resolved) << "the second answer was relayed beside the first";
    EXPECT_EQ(second->text, kOverBudget);

    // Dropping the kept handle returns the 2 MiB, so a third 2 MiB answer fits again. That answer
    // is resolved without being kept, and the count returns to 0.
    slot->reset();  // the page has its first answer
    EXPECT_EQ(loop.stats().answerBytes, 0u);
    auto third = std::make_shared<qrntest::Answer>();
    auto c3 = qrntest::makeCall("dh_fetch", args(url("/kib/2048")), third);
    ASSERT_TRUE(router(c3));
    ASSERT_TRUE(third->wait());
    EXPECT_TRUE(third->resolved) << third->text;
    EXPECT_TRUE(qrntest::waitUntil([&] { return loop.stats().answerBytes == 0; }));
}

}  // namespace
