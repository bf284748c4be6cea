// Relay benchmark (run by hand): the relay's round trip through router, run time and
// exchange against a direct libcurl request to the same loopback HTTPS server, and
// the time for 100 calls in flight at once.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "loopback_tls.hpp"
#include "root_certs.hpp"
#include "router.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

size_t sink(char*, size_t size, size_t n, void*) { return size * n; }

// The same work the exchange does at the wire: a fresh handle, connection and handshake.
void direct(const std::string& url, const std::string& ca) {
    CURL* h = curl_easy_init();
    curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
    if (curl_easy_perform(h) != CURLE_OK) std::fputs("direct request failed\n", stderr);
    curl_easy_cleanup(h);
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string body(16 * 1024, 'b');
    qrntest::TlsServer server([&](const qrntest::Request&) {
        return qrntest::Reply::make(200, {{"Content-Type", "application/octet-stream"}}, body);
    });
    const std::string url = server.base() + "api/bench";
    const std::string& ca = qrntest::TestPki::get().caPem;

    shell::Runtime runtime;
    auto config = std::make_shared<qrn::RelayConfig>();
    config->serviceBase = server.base();
    config->exchange.rootCerts = std::make_shared<std::string>(ca);
    auto router = qrn::makeCommandRouter(runtime, config);
    const std::string args = nlohmann::json{{"url", url}, {"method", "GET"}}.dump();

    auto relayOnce = [&] {
        auto answer = std::make_shared<qrntest::Answer>();
        auto call = qrntest::makeCall("dh_fetch", args, answer);
        router(call);
        return answer;
    };

    constexpr int kRounds = 100;
    for (int i = 0; i < 5; ++i) {  // warm up both paths
        direct(url, ca);
        relayOnce()->wait();
    }
    // Interleaved, so that load from elsewhere on the machine hits all three alike.
    // The shipped program checks against the whole built-in bundle, parsed per exchange.
    qrn::ExchangeOptions bundled = config->exchange;
    bundled.rootCerts = std::make_shared<std::string>(std::string(qrn::builtInRootCerts()) + "\n" + ca);
    Clock::duration directT{}, exchangeT{}, bundleT{}, relayT{};
    for (int i = 0; i < kRounds; ++i) {
        auto t = Clock::now();
        direct(url, ca);
        directT += Clock::now() - t;
        t = Clock::now();
        (void)qrn::runExchange({url, "GET", std::nullopt, std::nullopt}, config->exchange);
        exchangeT += Clock::now() - t;
        t = Clock::now();
        (void)qrn::runExchange({url, "GET", std::nullopt, std::nullopt}, bundled);
        bundleT += Clock::now() - t;
        t = Clock::now();
        auto a = relayOnce();
        if (!a->wait() || !a->resolved) std::fprintf(stderr, "relay call failed: %s\n", a->text.c_str());
        relayT += Clock::now() - t;
    }
    const double directMs = ms(directT) / kRounds, exchangeMs = ms(exchangeT) / kRounds,
                 bundleMs = ms(bundleT) / kRounds, relayMs = ms(relayT) / kRounds;

    constexpr int kParallel = 100;
    auto t0 = Clock::now();
    std::vector<std::shared_ptr<qrntest::Answer>> answers;
    for (int i = 0; i < kParallel; ++i) answers.push_back(relayOnce());
    int failed = 0;
    for (auto& a : answers) failed += !(a->wait() && a->resolved);
    const double parallelMs = ms(Clock::now() - t0);

    std::printf("body size               %zu bytes\n", body.size());
    std::printf("direct libcurl request  %.2f ms (mean of %d)\n", directMs, kRounds);
    std::printf("exchange alone          %.2f ms (mean of %d)\n", exchangeMs, kRounds);
    std::printf("exchange, full bundle   %.2f ms (mean of %d)\n", bundleMs, kRounds);
    std::printf("relay round trip        %.2f ms (mean of %d)\n", relayMs, kRounds);
    std::printf("relay / direct          %.2f\n", relayMs / directMs);
    std::printf("%d concurrent calls    %.1f ms in all (%d failed)\n", kParallel, parallelMs, failed);
    return failed ? 1 : 0;
}
