/*
 * Tests the dh_fetch relay: decoding the call's JSON arguments into a RelayRequest with exact
 * error texts, the byte-prefix URL rule, the compact JSON answer writer and base64. The router
 * tests hand calls built by makeCall to the router and wait on the shared Answer. The answer is
 * resolved with the JSON reply, or left unresolved with an error text. One test runs a loopback
 * TLS server and counts its connections, to show that refused URLs never connect.
 */
#include "relay.hpp"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "loopback_tls.hpp"
#include "router.hpp"
#include "service_base.hpp"

using namespace std::chrono_literals;
using qrntest::Answer;
using qrntest::makeCall;

namespace {

// Returns the error text when decoding fails and an empty string when it succeeds. bytes marks a
// call that carried a bytes payload instead of JSON.
std::string decodeError(const std::string& args, bool bytes = false) {
    auto r = qrn::decodeRelayRequest(args, bytes);
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    return "";
}

// Keys are checked in the order url, method, body, headers, and the first failing one is named. A
// top-level array behaves like an object without url.
TEST(RelayDecode, ErrorTextsInKeyOrder) {
    const std::string P = "invalid args `";
    struct Case {
        const char* args;
        std::string error;
    } cases[] = {
        {R"({})", P + "url` for command `dh_fetch`: command dh_fetch missing required key url"},
        // url is looked at first, even when method is wrong too.
        {R"({"method":5})", P + "url` for command `dh_fetch`: command dh_fetch missing required key url"},
        {R"({"url":null,"method":"GET"})", P + "url` for command `dh_fetch`: invalid type: null, expected a string"},
        {R"({"url":7,"method":"GET"})", P + "url` for command `dh_fetch`: invalid type: integer `7`, expected a string"},
        {R"({"url":"x"})", P + "method` for command `dh_fetch`: command dh_fetch missing required key method"},
        {R"({"url":"x","method":true})",
         P + "method` for command `dh_fetch`: invalid type: boolean `true`, expected a string"},
        {R"({"url":"x","method":"GET","body":1.5})",
         P + "body` for command `dh_fetch`: invalid type: floating point `1.5`, expected a string"},
        {R"({"url":"x","method":"GET","body":[1]})",
         P + "body` for command `dh_fetch`: invalid type: sequence, expected a string"},
        {R"({"url":"x","method":"GET","headers":"a"})",
         P + "headers` for command `dh_fetch`: invalid type: string \"a\", expected a map"},
        {R"({"url":"x","method":"GET","headers":[]})",
         P + "headers` for command `dh_fetch`: invalid type: sequence, expected a map"},
        {R"({"url":"x","method":"GET","headers":{"a":"1","b":{}}})",
         P + "headers` for command `dh_fetch`: invalid type: map, expected a string"},
        {R"({"url":"x","method":"GET","headers":{"a":null}})",
         P + "headers` for command `dh_fetch`: invalid type: null, expected a string"},
        {R"([1,2])", P + "url` for command `dh_fetch`: command dh_fetch missing required key url"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeError(c.args), c.error) << c.args;
    // With a bytes payload, even valid arguments fail, and the failure is reported against url.
    EXPECT_EQ(decodeError(R"({"url":"x","method":"GET"})", true),
              P + "url` for command `dh_fetch`: command dh_fetch expected a value for key url but the IPC call "
                  "used a bytes payload");
}

// A page string with half a surrogate pair cannot become UTF-8; the text says so,
// wherever it sits, and a whole pair (escaped or not) is fine.
TEST(RelayDecode, LoneSurrogatesAreNamed) {
    const std::string half = "ungültige Anfrage: ein Text enthält eine halbe UTF-16-Ersatzfolge (U+";
    const std::string rest = " ohne ihr Gegenstück), die sich nicht als UTF-8 senden lässt";
    struct Case {
        const char* args;
        std::string error;
    } cases[] = {
        {R"({"url":"https://s/\ud800","method":"GET"})", half + "D800" + rest},
        {R"({"url":"u","method":"POST","body":"a\\ud800\uDFFFb"})", half + "DFFF" + rest},
        {R"({"url":"u","method":"GET","headers":{"X":"\udbff\u0041"}})", half + "DBFF" + rest},
        {R"({"url":"u","method":"GET","body":"\ud83d\ude00","headers":{"X\udc00":"1"}})", half + "DC00" + rest},
        {R"({"url":"u","method":)", "ungültige Anfrage: die Argumente sind kein lesbares JSON"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeError(c.args), c.error) << c.args;
    auto ok = qrn::decodeRelayRequest(R"({"url":"u","method":"POST","body":"\ud83d\ude00 \\ud800"})", false);
    ASSERT_TRUE(std::holds_alternative<qrn::RelayRequest>(ok));
    EXPECT_EQ(*std::get<qrn::RelayRequest>(ok).body, "\xf0\x9f\x98\x80 \\ud800");
}

TEST(RelayDecode, OptionalKeysAndExtras) {
    // null for body or headers reads as absent, and the unknown key x is ignored.
    auto r = qrn::decodeRelayRequest(R"({"url":"u","method":"PUT","body":null,"headers":null,"x":1})", false);
    auto& a = std::get<qrn::RelayRequest>(r);
    EXPECT_EQ(a.url, "u");
    EXPECT_EQ(a.method, "PUT");
    EXPECT_FALSE(a.body);
    EXPECT_FALSE(a.headers);

    // An empty body string is present and empty, which differs from absent.
    r = qrn::decodeRelayRequest(R"({"url":"u","method":"POST","body":"","headers":{"X-A":"1"}})", false);
    auto& b = std::get<qrn::RelayRequest>(r);
    ASSERT_TRUE(b.body);
    EXPECT_EQ(*b.body, "");
    ASSERT_TRUE(b.headers);
    EXPECT_EQ(b.headers->at("X-A"), "1");
}

// A URL is allowed only if it starts with the base byte for byte. There is no case folding,
// trimming or path normalising, so a missing trailing slash or an appended host part fails.
TEST(RelayUrlRule, PrefixComparedByteForByte) {
    const std::string base = "https://svc.example.test/";
    EXPECT_TRUE(qrn::relayUrlAllowed(base, base));
    EXPECT_TRUE(qrn::relayUrlAllowed(base + "api/x?q=1#f", base));
    EXPECT_TRUE(qrn::relayUrlAllowed(base + "../../etc", base));  // what follows is not examined
    for (std::string bad : {std::string("https://svc.example.test"), std::string("https://svc.example.test?"),
                            std::string("HTTPS://svc.example.test/"), std::string("https://SVC.example.test/"),
                            std::string(" https://svc.example.test/"), std::string("https://svc.example.test.evil/"),
                            std::string("")})
        EXPECT_FALSE(qrn::relayUrlAllowed(bad, base)) << bad;
    EXPECT_EQ(qrn::serviceBase().size(), 46u);
}

TEST(RelayAnswer, JsonHasNoWhitespaceAndFixedKeyOrder) {
    qrn::RelayResponse r;
    r.status = 404;
    r.body = "aGk=";
    // Keys come in the order status, headers, body, and no headers are written as {}.
    EXPECT_EQ(qrn::writeRelayAnswer(r), R"({"status":404,"headers":{},"body":"aGk="})");
    r.headers = {{"content-type", "text/plain"}, {"x-q", "a\"b\\c/d"}};
    r.body = "";
    const std::string text = qrn::writeRelayAnswer(r);
    EXPECT_TRUE(text.starts_with(R"({"status":404,"headers":{")"));
    EXPECT_TRUE(text.ends_with(R"(},"body":""})"));
    EXPECT_EQ(text.find(' '), std::string::npos);
    auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["headers"]["x-q"], "a\"b\\c/d");
    // Only the quote and backslash are escaped; the slash stays as it is.
    EXPECT_NE(text.find(R"("x-q":"a\"b\\c/d")"), std::string::npos);
}

TEST(RelayAnswer, StringEscapingIsMinimal) {
    std::string out;
    qrn::appendJsonString(out, std::string("\x01\b\t\n\f\r\x1f\x7f\"\\/\xc3\xa4\xe2\x82\xac", 16));
    EXPECT_EQ(out, "\"\\u0001\\b\\t\\n\\f\\r\\u001f\x7f\\\"\\\\/\xc3\xa4\xe2\x82\xac\"");
    // Bytes that are not UTF-8 cannot make the text invalid JSON.
    out.clear();
    // The stray \xff and the truncated \xc3 before '(' each become U+FFFD (ef bf bd), so the
    // output stays valid JSON.
    qrn::appendJsonString(out, "a\xff\xc3(b");
    EXPECT_EQ(out, "\"a\xef\xbf\xbd\xef\xbf\xbd(b\"");
    EXPECT_TRUE(nlohmann::json::accept(out));
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"}};
    // The last vector covers the '+' and '/' characters of the alphabet.
    for (auto [in, out] : vectors) EXPECT_EQ(qrn::base64Encode(in), out) << in;
}

// The router on the window thread: name comparison and hand-over, nothing more.
TEST(Router, TakesOnlyTheExactName) {
    shell::Runtime rt({.workers = 1});
    auto config = std::make_shared<qrn::RelayConfig>();
    config->serviceBase = "https://svc.example.test/";
    auto router = qrn::makeCommandRouter(rt, config);
    // Differences in case, spaces, a prefix, an extension, an empty name or another plugin command
    // are all declined.
    for (const char* name : {"DH_FETCH", "Dh_fetch", "dh_fetch ", " dh_fetch", "dh_fetc", "dh_fetchx", "",
                             "plugin:opener|open_url"}) {
        auto answer = std::make_shared<Answer>();
        auto call = makeCall(name, "{}", answer);
        EXPECT_FALSE(router(call)) << name;
        // A declined call keeps its responder, and no answer arrives.
        EXPECT_TRUE(call.responder) << "a declined call stays with the shell: " << name;
        EXPECT_FALSE(answer->wait(20ms));
    }
    // Wrong arguments are still taken; the relay task rejects them.
    auto answer = std::make_shared<Answer>();
    // Bad arguments are only found by the relay task, so the router still returns true, and the
    // decode error comes back as an unresolved answer.
    auto call = makeCall("dh_fetch", R"({"url":"x"})", answer);
    EXPECT_TRUE(router(call));
    ASSERT_TRUE(answer->wait());
    EXPECT_FALSE(answer->resolved);
    EXPECT_EQ(answer->text, "invalid args `method` for command `dh_fetch`: command dh_fetch missing required key method");
}

TEST(Router, ReturnsAtOnceEvenWhenEveryWorkerIsBusy) {
    shell::Runtime rt({.workers = 1});
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // The only worker is held until the gate opens, so the relay task can only queue behind it.
    rt.spawn([opened] { opened.wait(); });
    auto config = std::make_shared<qrn::RelayConfig>();
    config->serviceBase = "https://svc.example.test/";
    auto router = qrn::makeCommandRouter(rt, config);
    auto answer = std::make_shared<Answer>();
    auto call = makeCall("dh_fetch", R"({"url":"https://other.test/","method":"GET"})", answer);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(router(call));
    // The router only hands the call over; it never waits for a free worker.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
    EXPECT_FALSE(answer->wait(50ms));  // queued behind the busy worker
    gate.set_value();
    ASSERT_TRUE(answer->wait());
    // other.test is outside the base, so the queued task refuses it once it runs.
    EXPECT_EQ(answer->text, "nicht erlaubt");
}

TEST(Router, RefusedUrlMakesNoConnection) {
    qrntest::TlsServer server([](const qrntest::Request&) { return qrntest::Reply::make(200, {}, "x"); });
    shell::Runtime rt({.workers = 1});
    auto config = std::make_shared<qrn::RelayConfig>();
    config->serviceBase = server.base() + "api/";
    // The client trusts the test CA, so the one allowed request can complete its TLS handshake.
    config->exchange.rootCerts = std::make_shared<std::string>(qrntest::TestPki::get().caPem);
    auto router = qrn::makeCommandRouter(rt, config);
    // Refused here: the server base without api/, API in upper case, the origin spelled with
    // localhost, and api without its slash.
    for (std::string url : {server.base(), server.base() + "API/x", server.origin("localhost") + "/api/x",
                            server.base() + "api"}) {
        auto answer = std::make_shared<Answer>();
        auto call = makeCall("dh_fetch", nlohmann::json{{"url", url}, {"method", "GET"}}.dump(), answer);
        ASSERT_TRUE(router(call));
        ASSERT_TRUE(answer->wait());
        EXPECT_FALSE(answer->resolved);
        EXPECT_EQ(answer->text, "nicht erlaubt") << url;
    }
    // No connections means the URL rule is applied before any connection is opened.
    EXPECT_EQ(server.connections(), 0);

    // The base URL itself is accepted and reaches the server.
    auto answer = std::make_shared<Answer>();
    auto call = makeCall("dh_fetch", nlohmann::json{{"url", config->serviceBase}, {"method", "GET"}}.dump(), answer);
    ASSERT_TRUE(router(call));
    ASSERT_TRUE(answer->wait());
    EXPECT_TRUE(answer->resolved) << answer->text;
    EXPECT_EQ(answer->text.substr(0, 13), R"({"status":200)");
    ASSERT_EQ(server.requests().size(), 1u);
    // The request target is the path part of the base URL, /api/.
    EXPECT_EQ(server.requests()[0].target, "/api/");
}

}  // namespace
