#include "exchange.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "root_certs.hpp"
#include "service_base.hpp"

namespace qrn {

namespace {

constexpr const char* kUserAgent = "Quarnelo/1.0";

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string lowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

bool isTchar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// Request header values: tab, blank and visible ASCII only, so nothing can end the
// header line early or smuggle a second one in.
bool isCleanHeaderValue(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

bool isHeaderSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isHeaderSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isHeaderSpace(s.back())) s.remove_suffix(1);
    return s;
}

// An answer header value counts only when it is plain text once trimmed.
std::optional<std::string> validAnswerValue(std::string_view raw) {
    if (!isValidUtf8(raw)) return std::nullopt;
    std::string_view v = trim(raw);
    if (!isCleanHeaderValue(v)) return std::nullopt;
    return std::string(v);
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            std::fputs("quarnelo: the HTTP client cannot be initialised\n", stderr);
            std::abort();
        }
    });
}

// The trust store made from a PEM bundle. Parsing the whole public bundle takes
// tens of milliseconds, so the read-only store is made once and shared by the
// exchanges' TLS contexts; each exchange still has its own client and connection.
struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::shared_ptr<X509_STORE>;

StorePtr makeStore(std::string_view pem) {
    StorePtr store(X509_STORE_new(), StoreDeleter{});
    if (!store) throw std::bad_alloc();
    if (pem.empty()) return store;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) throw std::bad_alloc();
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store.get(), cert);
        X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the bundle reads as an error
    return store;
}

StorePtr storeFor(const std::shared_ptr<const std::string>& pem) {
    static std::mutex mu;
    static std::vector<std::pair<std::shared_ptr<const std::string>, StorePtr>> cache;  // newest last
    if (!pem) return makeStore({});
    std::lock_guard lock(mu);
    for (const auto& [key, store] : cache)
        if (key == pem || *key == *pem) return store;
    StorePtr store = makeStore(*pem);
    if (cache.size() >= 4) cache.erase(cache.begin());
    cache.emplace_back(pem, store);
    return store;
}

CURLcode onSslContext(CURL*, void* sslCtx, void* user) {
    // Replaces whatever store the context has: only these roots are trusted.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), static_cast<X509_STORE*>(user));
    return CURLE_OK;
}

struct RawHeader {
    std::string name;
    std::string value;
};

// What one response of the exchange delivered (a redirect is a response of its own).
struct Received {
    long status = 0;
    bool headDone = false;
    bool hasLocation = false;
    std::vector<RawHeader> headers;
    std::string body;
    std::size_t limit = kBodyLimit;
    bool overLimit = false;

    bool isRedirect() const {
        return hasLocation && (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
    }
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Received*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after an interim 1xx, or at each redirect hop).
        r->headers.clear();
        r->body.clear();
        r->headDone = false;
        r->hasLocation = false;
        r->status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos && sp + 4 <= line.size()) {
            long code = 0;
            for (size_t i = sp + 1; i < sp + 4; ++i) {
                char c = line[i];
                if (c < '0' || c > '9') { code = 0; break; }
                code = code * 10 + (c - '0');
            }
            r->status = code;
        }
        return len;
    }
    if (r->headDone) return len;  // trailers are not part of the record
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
    if (content.empty()) {
        r->headDone = true;
        return len;
    }
    if ((content.front() == ' ' || content.front() == '\t')) {
        if (!r->headers.empty()) {  // folded continuation of the previous line
            r->headers.back().value += ' ';
            r->headers.back().value += trim(content);
        }
        return len;
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return len;
    std::string_view name = content.substr(0, colon);
    if (!isHttpToken(name)) return len;  // a name that is no token cannot be reported
    r->headers.push_back({std::string(name), std::string(content.substr(colon + 1))});
    if (lowerCopy(name) == "location") r->hasLocation = true;
    return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Received*>(user);
    const size_t len = size * n;
    if (r->isRedirect()) return len;  // the body of a redirect is not wanted
    if (len > r->limit - r->body.size()) {
        r->overLimit = true;
        return 0;  // ends the transfer with a write error
    }
    r->body.append(data, len);
    return len;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct UrlParts {
    std::string scheme, host, port;
};

std::optional<UrlParts> splitUrl(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlParts parts;
    auto get = [&](CURLUPart what, std::string& out, unsigned flags) {
        char* v = nullptr;
        if (curl_url_get(u.get(), what, &v, flags) != CURLUE_OK) return false;
        out = v;
        curl_free(v);
        return true;
    };
    if (!get(CURLUPART_SCHEME, parts.scheme, 0) || !get(CURLUPART_HOST, parts.host, 0) ||
        !get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT))
        return std::nullopt;
    parts.scheme = lowerCopy(parts.scheme);
    parts.host = lowerCopy(parts.host);
    return parts;
}

std::string limitText(std::size_t limit) {
    if (limit % (1024 * 1024) == 0) return std::to_string(limit / (1024 * 1024)) + " MiB";
    return std::to_string(limit) + " Bytes";
}

// The request as it goes out on one hop.
struct Hop {
    std::string url;
    std::string method;
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;  // page headers, name as given
};

bool hasHeader(const Hop& hop, std::string_view lowerName) {
    return std::any_of(hop.headers.begin(), hop.headers.end(),
                       [&](const auto& h) { return lowerCopy(h.first) == lowerName; });
}

void dropHeader(Hop& hop, std::string_view lowerName) {
    std::erase_if(hop.headers, [&](const auto& h) { return lowerCopy(h.first) == lowerName; });
}

ExchangeOutcome exchange(RelayRequest req, const ExchangeOptions& opt) {
    // Page text must not be able to change the request line or add header lines.
    if (!isHttpToken(req.method)) return std::string("ungültige Anfrage: die Methode ist kein HTTP-Token");
    if (std::any_of(req.url.begin(), req.url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
        return std::string("ungültige Anfrage: die Adresse enthält Steuer- oder Leerzeichen");

    Hop hop{std::move(req.url), std::move(req.method), std::move(req.body), {}};
    if (req.headers) {
        for (auto& [name, value] : *req.headers) {
            if (!isHttpToken(name)) return std::string("ungültige Anfrage: ein Header-Name ist kein HTTP-Token");
            if (!isCleanHeaderValue(value))
                return "ungültige Anfrage: der Header " + name + " enthält unzulässige Zeichen";
            const std::string lower = lowerCopy(name);
            if (lower == "host" || lower == "content-length") continue;
            hop.headers.emplace_back(name, std::move(value));
        }
    }
    const bool decodeGzip = !hasHeader(hop, "accept-encoding") && !hasHeader(hop, "range");

    globalInit();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw std::bad_alloc();
    CURL* h = curl.get();
    char errbuf[CURL_ERROR_SIZE];
    Received rec;
    rec.limit = opt.bodyLimit;

    const StorePtr trust = storeFor(opt.rootCerts);

    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, under our rules
    curl_easy_setopt(h, CURLOPT_PROXY, "");           // no proxy, environment ignored
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, opt.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, opt.stallSeconds);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);  // only the given roots, set in onSslContext
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, trust.get());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (decodeGzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &rec);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &rec);

    for (int redirects = 0;; ++redirects) {
        std::unique_ptr<curl_slist, SlistDeleter> list;
        auto add = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(list.get(), line.c_str());
            if (!next) throw std::bad_alloc();
            list.release();
            list.reset(next);
        };
        for (const auto& [name, value] : hop.headers) add(value.empty() ? name + ";" : name + ": " + value);
        if (!hasHeader(hop, "expect")) add("Expect:");  // no 100-continue round trip
        if (hop.body && !hasHeader(hop, "content-type")) add("Content-Type:");  // the body is sent untyped

        curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (hop.method == "HEAD" && !hop.body) {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            if (hop.body) {
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());
            }
            if (hop.method != (hop.body ? "POST" : "GET"))
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        }

        errbuf[0] = '\0';
        rec = Received{};
        rec.limit = opt.bodyLimit;
        const CURLcode rc = curl_easy_perform(h);
        if (rec.overLimit)
            return "Die Antwort des Dienstes ist größer als " + limitText(opt.bodyLimit) + " und wurde verworfen";
        if (rc == CURLE_OPERATION_TIMEDOUT && std::string_view(errbuf).starts_with("Operation too slow"))
            return "Der Dienst hat " + std::to_string(opt.stallSeconds) +
                   " s lang nichts gesendet; die Anfrage wurde abgebrochen";
        if (rc != CURLE_OK) return std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc));

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        rec.status = status;
        if (rec.isRedirect()) {
            char* target = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
            if (target) {
                if (redirects >= opt.maxRedirects)
                    return "Zu viele Weiterleitungen (höchstens " + std::to_string(opt.maxRedirects) + ")";
                std::string next(target);
                auto from = splitUrl(hop.url);
                auto to = splitUrl(next);
                if (!to || to->scheme != "https")
                    return std::string("Weiterleitung auf eine Adresse ohne https abgelehnt");
                // Credentials never follow a redirect to another host.
                dropHeader(hop, "authorization");
                if (!from || from->host != to->host || from->port != to->port) {
                    dropHeader(hop, "cookie");
                    dropHeader(hop, "proxy-authorization");
                }
                const bool toGet = (status == 303 && hop.method != "HEAD") ||
                                   ((status == 301 || status == 302) && hop.method == "POST");
                if (toGet) {
                    hop.method = "GET";
                    if (hop.body) {
                        hop.body.reset();
                        dropHeader(hop, "content-type");
                    }
                }
                hop.url = std::move(next);
                continue;
            }
        }

        RelayResponse out;
        out.status = static_cast<std::uint16_t>(status);
        std::unordered_set<std::string> seen;
        bool gzipped = false;
        for (const auto& hd : rec.headers) {
            std::string name = lowerCopy(hd.name);
            if (!seen.insert(name).second) continue;  // only the first header of a name counts
            auto value = validAnswerValue(hd.value);
            if (!value) continue;
            if (name == "content-encoding") {
                const std::string enc = lowerCopy(*value);
                gzipped = enc == "gzip" || enc == "x-gzip";
            }
            out.headers.emplace(std::move(name), std::move(*value));
        }
        if (decodeGzip && gzipped) {
            out.headers.erase("content-encoding");
            out.headers.erase("content-length");
        }
        out.body = base64Encode(rec.body);
        return out;
    }
}

}  // namespace

bool isHttpToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return isTchar(c); });
}

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + static_cast<size_t>(extra) >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string base64Encode(std::string_view in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const size_t rest = in.size() - i; rest) {
        unsigned v = (unsigned char)in[i] << 16;
        if (rest == 2) v |= (unsigned char)in[i + 1] << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

ExchangeOutcome runExchange(RelayRequest request, const ExchangeOptions& options) {
    try {
        return exchange(std::move(request), options);
    } catch (const std::bad_alloc&) {
        std::fputs("quarnelo: out of memory in the relay exchange\n", stderr);
        std::abort();
    } catch (const std::exception& e) {
        return std::string("Interner Fehler der Weiterleitung: ") + e.what();
    } catch (...) {
        return std::string("Interner Fehler der Weiterleitung");
    }
}

std::shared_ptr<const RelayConfig> builtInRelayConfig() {
    static const std::shared_ptr<const RelayConfig> config = [] {
        auto c = std::make_shared<RelayConfig>();
        c->serviceBase = std::string(serviceBase());
        c->exchange.rootCerts = std::make_shared<const std::string>(builtInRootCerts());
        return c;
    }();
    return config;
}

}  // namespace qrn
