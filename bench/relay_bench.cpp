// Relay benchmark (run by hand): the relay's round trip through router, run time and
// exchange against a direct libcurl request to the same loopback HTTPS server, and
// 1, 100 and 1,000 calls in flight at once (time, latency, threads, memory). The
// server runs in a child process, so that its threads do not count as the relay's.
#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "loopback_tls.hpp"
#include "root_certs.hpp"
#include "router.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

size_t sink(char*, size_t size, size_t n, void*) { return size * n; }

// A field of /proc/self/status ("Threads:", "VmRSS:" in kB).
long status(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
    return -1;
}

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
    const std::string body(16 * 1024, 'b');
    const std::string& ca = qrntest::TestPki::get().caPem;  // made before the fork, shared by both
    int toParent[2], toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0) return 2;
    const pid_t child = fork();
    if (child == 0) {
        close(toChild[1]);  // or the read below would never see the end
        qrntest::TlsServer server([&](const qrntest::Request& r) {
            if (r.target == "/api/silent") {  // takes the request, never answers
                qrntest::Reply silent{""};
                silent.stall = true;
                return silent;
            }
            return qrntest::Reply::make(200, {{"Content-Type", "application/octet-stream"}}, body);
        });
        const int port = server.port();
        if (write(toParent[1], &port, sizeof port) != sizeof port) _exit(2);
        char c;
        while (read(toChild[0], &c, 1) > 0) {}  // until the parent is done
        _exit(0);
    }
    close(toChild[0]);
    int port = 0;
    if (read(toParent[0], &port, sizeof port) != sizeof port) return 2;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    struct {
        int p;
        std::string base() const { return "https://127.0.0.1:" + std::to_string(p) + "/"; }
    } server{port};
    const std::string url = server.base() + "api/bench";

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

    std::printf("body size               %zu bytes\n", body.size());
    std::printf("direct libcurl request  %.2f ms (mean of %d)\n", directMs, kRounds);
    std::printf("exchange alone          %.2f ms (mean of %d)\n", exchangeMs, kRounds);
    std::printf("exchange, full bundle   %.2f ms (mean of %d)\n", bundleMs, kRounds);
    std::printf("relay round trip        %.2f ms (mean of %d)\n", relayMs, kRounds);
    std::printf("relay / direct          %.2f\n", relayMs / directMs);

    // Calls in flight at once: all started together, each answered in its own time.
    int failed = 0;
    const long threadsIdle = status("Threads:");
    std::printf("calls at once   all done   median   p99      max      threads (idle %ld)   RSS\n", threadsIdle);
    for (int n : {1, 100, 1000}) {
        const long rssBefore = status("VmRSS:");
        std::vector<std::shared_ptr<qrntest::Answer>> answers;
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) answers.push_back(relayOnce());
        long peakThreads = status("Threads:"), peakRss = status("VmRSS:");
        std::vector<double> lat;
        for (auto& a : answers) {
            while (!a->wait(std::chrono::milliseconds(5))) {
                peakThreads = std::max(peakThreads, status("Threads:"));
                peakRss = std::max(peakRss, status("VmRSS:"));
            }
            if (!a->resolved) {
                ++failed;
                std::fprintf(stderr, "call failed: %s\n", a->text.c_str());
            }
        }
        const double all = ms(Clock::now() - t0);
        for (auto& a : answers) lat.push_back(ms(a->at - t0));
        std::sort(lat.begin(), lat.end());
        std::printf("%-15d %7.1f ms %7.1f ms %7.1f ms %7.1f ms   %ld (peak)            %+ld MiB (peak)\n", n, all,
                    lat[lat.size() / 2], lat[std::min(lat.size() - 1, lat.size() * 99 / 100)], lat.back(),
                    peakThreads, (peakRss - rssBefore) / 1024);
    }

    // A healthy call while 1,000 calls wait on a service that never answers.
    const std::string silentArgs = nlohmann::json{{"url", server.base() + "api/silent"}, {"method", "GET"}}.dump();
    std::vector<std::shared_ptr<qrntest::Answer>> silent;
    for (int i = 0; i < 1000; ++i) {
        silent.push_back(std::make_shared<qrntest::Answer>());
        auto call = qrntest::makeCall("dh_fetch", silentArgs, silent.back());
        router(call);
    }
    relayOnce()->wait();  // behind the silent calls' handshakes
    std::vector<double> healthy;
    for (int i = 0; i < 20; ++i) {
        const auto t = Clock::now();
        auto a = relayOnce();
        if (!a->wait() || !a->resolved) ++failed;
        healthy.push_back(ms(Clock::now() - t));
    }
    std::sort(healthy.begin(), healthy.end());
    std::printf("healthy call while 1000 silent calls wait: median %.2f ms, max %.2f ms; threads %ld, RSS %ld MiB\n",
                healthy[healthy.size() / 2], healthy.back(), status("Threads:"), (status("VmRSS:")) / 1024);
    for (auto& a : silent) failed += a->wait(std::chrono::milliseconds(0));  // none may have ended yet
    close(toChild[1]);
    waitpid(child, nullptr, 0);
    return failed ? 1 : 0;
}
