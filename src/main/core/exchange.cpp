#include "exchange.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "root_certs.hpp"
#include "service_base.hpp"

namespace qrn {

namespace {

constexpr const char* kUserAgent = "Quarnelo/1.0";

// The HTTP client's fixed limits for an answer's head: one header line, and all of
// them together.
constexpr std::size_t kAnswerHeaderLimit = 100 * 1024;
constexpr std::size_t kAnswerHeadLimit = 300 * 1024;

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

using Clock = std::chrono::steady_clock;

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
    bool overBudget = false;

    bool isRedirect() const {
        return hasLocation && (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
    }
};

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

// Sizes in the texts: whole MiB or KiB where they are whole, bytes otherwise.
std::string sizeText(std::size_t n) {
    if (n >= 1024 * 1024 && n % (1024 * 1024) == 0) return std::to_string(n / (1024 * 1024)) + " MiB";
    if (n >= 1024 && n % 1024 == 0) return std::to_string(n / 1024) + " KiB";
    return std::to_string(n) + " Bytes";
}

std::string secondsText(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(500)).count()) +
           " s";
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

// The page's request as one hop, or the text that says why it cannot be sent.
std::variant<Hop, std::string> makeHop(RelayRequest req) {
    // Page text must not be able to change the request line or add header lines.
    if (!isHttpToken(req.method)) return std::string("ungültige Anfrage: die Methode ist kein HTTP-Token");
    if (std::any_of(req.url.begin(), req.url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
        return std::string("ungültige Anfrage: die Adresse enthält Steuer- oder Leerzeichen");

    Hop hop{std::move(req.url), std::move(req.method), std::move(req.body), {}};
    std::size_t headBytes = hop.method.size() + hop.url.size() + 12;  // request line
    std::size_t longest = 0, longestValue = 0;
    std::string longestName;
    if (req.headers) {
        for (auto& [name, value] : *req.headers) {
            if (!isHttpToken(name)) return std::string("ungültige Anfrage: ein Header-Name ist kein HTTP-Token");
            if (!isCleanHeaderValue(value))
                return "ungültige Anfrage: der Header " + name + " enthält unzulässige Zeichen";
            const std::string lower = lowerCopy(name);
            if (lower == "host" || lower == "content-length") continue;
            const std::size_t line = name.size() + value.size() + 4;
            headBytes += line;
            if (line > longest) longest = line, longestValue = value.size(), longestName = name;
            hop.headers.emplace_back(name, std::move(value));
        }
    }
    if (headBytes > kRequestHeadLimit) {
        const std::string rule =
            "; Adresse und Header dürfen zusammen höchstens " + sizeText(kRequestHeadLimit) + " lang sein";
        if (hop.url.size() > kRequestHeadLimit)
            return "ungültige Anfrage: die Adresse ist " + sizeText(hop.url.size()) + " lang" + rule;
        if (longest > kRequestHeadLimit)
            return "ungültige Anfrage: der Header " + longestName + " ist " + sizeText(longestValue) + " lang" + rule;
        return "ungültige Anfrage: Adresse und Header sind zusammen " + sizeText(headBytes) + " lang" + rule;
    }
    return hop;
}

// One exchange on the loop: its handle, the hop being sent and what came back.
struct Transfer {
    ExchangeOptions opt;
    ExchangeLoop::Done done;
    StorePtr trust;
    Hop hop;
    bool decode = false;  // the client decodes compressed answers, and their labels go
    std::unique_ptr<CURL, CurlDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> list;
    char errbuf[CURL_ERROR_SIZE] = {};
    Received rec;
    int redirects = 0;
    Clock::time_point started;
    // Set once the connection stands and the request goes out; from then on the
    // stall clock runs, restarted by every byte that moves.
    bool sent = false;
    Clock::time_point lastByte;
    curl_off_t dlnow = 0, ulnow = 0;
    std::size_t answerBytes = 0;  // head and (undecoded) body bytes of this hop's answer
    BudgetShare share;            // the body's bytes in the loop's budget
    std::size_t budgetTotal = 0;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    Received* r = &t->rec;
    const size_t len = size * n;
    t->lastByte = Clock::now();
    t->answerBytes += len;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after an interim 1xx, or at each redirect hop).
        r->headers.clear();
        r->body.clear();
        t->share.release();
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
    auto* t = static_cast<Transfer*>(user);
    Received* r = &t->rec;
    const size_t len = size * n;
    t->lastByte = Clock::now();
    if (r->isRedirect()) return len;  // the body of a redirect is not wanted
    if (len > r->limit - r->body.size()) {
        r->overLimit = true;
        return 0;  // ends the transfer with a write error
    }
    if (!t->share.grow(len)) {
        r->overBudget = true;
        return 0;
    }
    r->body.append(data, len);
    return len;
}

// Compressed bytes that decode to nothing yet, and request bytes going out, are
// signs of life too.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (dlnow != t->dlnow || ulnow != t->ulnow) {
        if (dlnow > t->dlnow) t->answerBytes += static_cast<std::size_t>(dlnow - t->dlnow);
        t->dlnow = dlnow;
        t->ulnow = ulnow;
        t->lastByte = Clock::now();
    }
    return 0;
}

int onRequestReady(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->sent = true;
    t->lastByte = Clock::now();
    return CURL_PREREQFUNC_OK;
}
void setBaseOptions(Transfer& t) {
    CURL* h = t.easy.get();
    curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, under our rules
    curl_easy_setopt(h, CURLOPT_PROXY, "");           // no proxy, environment ignored
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // The loop's handles share a connection and address cache; nothing of one
    // exchange may serve another.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, t.opt.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);  // only the given roots, set in onSslContext
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, t.trust.get());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only gzip is asked for, but the client decodes any encoding it knows that a
    // service sends unasked; answerOf() drops the labels of every decoded answer.
    if (t.decode) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequestReady);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
}

// Sets what changes from one hop to the next and clears what the last one received.
void setHopOptions(Transfer& t) {
    CURL* h = t.easy.get();
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) throw std::bad_alloc();
        list.release();
        list.reset(next);
    };
    const Hop& hop = t.hop;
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
        if (hop.method != (hop.body ? "POST" : "GET")) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    t.list = std::move(list);
    t.errbuf[0] = '\0';
    t.rec = Received{};
    t.share.release();
    t.rec.limit = t.opt.bodyLimit;
    t.sent = false;
    t.dlnow = t.ulnow = 0;
    t.answerBytes = 0;
}

std::optional<std::string> firstHeader(const Received& rec, std::string_view lowerName) {
    for (const auto& hd : rec.headers)
        if (lowerCopy(hd.name) == lowerName) return std::string(trim(hd.value));
    return std::nullopt;
}

// What the client's text says the TLS peer or library gave as the cause, in words;
// its own words where there is no German one.
std::string tlsCause(std::string_view detail) {
    const std::string d = lowerCopy(detail);
    if (d.find("wrong version number") != std::string::npos || d.find("packet length too long") != std::string::npos)
        return "unter der Adresse antwortet kein TLS-Dienst";
    if (d.find("unsupported protocol") != std::string::npos)
        return "der Dienst bietet keine TLS-Version an, die die Weiterleitung spricht";
    if (auto at = d.find("alert "); at != std::string::npos) {
        std::string alert(detail.substr(at + 6));
        alert = alert.substr(0, alert.find_first_of(",\n"));
        return "der Dienst hat mit der TLS-Meldung „" + alert + "“ abgelehnt";
    }
    if (d.find("unexpected eof") != std::string::npos || d.find("ssl_error_syscall") != std::string::npos ||
        d.find("connection reset") != std::string::npos)
        return "der Dienst hat die Verbindung ohne TLS-Abschluss getrennt";
    return "die TLS-Bibliothek meldet „" + std::string(detail) + "“";
}

// Why the service's certificate was refused: OpenSSL's verify result, or the
// client's own check of the name, which comes after the chain.
std::string certificateCause(long verify, std::string_view detail, std::string_view host) {
    switch (verify) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return "es ist selbst signiert";
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return "seine Kette endet bei einem selbst signierten Zertifikat, dem die Weiterleitung nicht vertraut";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "es stammt von keiner Zertifizierungsstelle, der die Weiterleitung vertraut";
        case X509_V_ERR_CERT_HAS_EXPIRED: return "es ist abgelaufen";
        case X509_V_ERR_CERT_NOT_YET_VALID: return "es ist noch nicht gültig";
        case X509_V_ERR_CERT_REVOKED: return "es wurde widerrufen";
        case X509_V_ERR_CERT_SIGNATURE_FAILURE: return "seine Signatur stimmt nicht";
        case X509_V_ERR_INVALID_PURPOSE: return "es ist nicht für einen Server ausgestellt";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return "es gilt nicht für " + std::string(host);
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:  // what the result reads after the client's name check failed
            if (lowerCopy(detail).find("target host name") != std::string::npos)
                return "es gilt nicht für " + std::string(host);
            return "die Prüfung meldet „" + std::string(detail) + "“";
        default: return std::string("die Prüfung meldet „") + X509_verify_cert_error_string(verify) + "“";
    }
}

bool isTlsCode(int code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR: case CURLE_SSL_ENGINE_NOTFOUND: case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM: case CURLE_SSL_CIPHER: case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_INITFAILED: case CURLE_SSL_CACERT_BADFILE: case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE: case CURLE_SSL_ISSUER_ERROR: case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::string> tlsFailureText(int code, long verifyResult, std::string_view detail, std::string_view host) {
    if (code == CURLE_PEER_FAILED_VERIFICATION)
        return "Das Zertifikat des Dienstes wurde nicht anerkannt: " + certificateCause(verifyResult, detail, host) +
               "; die Verbindung wurde abgebrochen";
    if (code == CURLE_SSL_CONNECT_ERROR || code == CURLE_SSL_CIPHER)
        return "Die gesicherte Verbindung zum Dienst kam nicht zustande: " + tlsCause(detail) +
               "; die Anfrage wurde nicht gesendet";
    // A read or write of the client names its TLS library when the failure lies there.
    const bool inTransfer = (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR) &&
                            (detail.find("SSL") != std::string_view::npos || detail.find("TLS") != std::string_view::npos);
    if (inTransfer)
        return "Die gesicherte Verbindung zum Dienst brach während der Übertragung ab: " + tlsCause(detail) +
               "; die Anfrage wurde abgebrochen";
    if (isTlsCode(code)) return "Die gesicherte Verbindung zum Dienst ist fehlgeschlagen: " + tlsCause(detail);
    return std::nullopt;
}

namespace {

// The text for a hop that the client ended with an error.
std::string failureText(const Transfer& t, CURLcode rc) {
    const std::string desc = t.errbuf[0] ? t.errbuf : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT && !t.sent)
        return "Der Dienst war in " + std::to_string(t.opt.connectTimeoutSeconds) +
               " s nicht zu erreichen; die Verbindung kam nicht zustande (" + desc + ")";
    if (rc == CURLE_BAD_CONTENT_ENCODING) {
        auto enc = firstHeader(t.rec, "content-encoding");
        return "Die Antwort des Dienstes ist in einer Kodierung verpackt, die die Weiterleitung nicht entpacken kann" +
               (enc && validAnswerValue(*enc) ? " (" + *enc + ")" : std::string()) + "; die Antwort wurde verworfen";
    }
    // The client holds one header line and the whole head within fixed sizes and
    // reports a longer one as lack of memory.
    if (!t.rec.headDone && t.sent && (rc == CURLE_OUT_OF_MEMORY || desc.starts_with("Too large response headers")))
        return "Der Kopf der Antwort des Dienstes ist zu groß (" + sizeText(kAnswerHeaderLimit) +
               " je Header, " + sizeText(kAnswerHeadLimit) + " zusammen); die Antwort wurde verworfen";
    long verify = X509_V_OK;
    curl_easy_getinfo(t.easy.get(), CURLINFO_SSL_VERIFYRESULT, &verify);
    const auto url = splitUrl(t.hop.url);
    if (auto tls = tlsFailureText(rc, verify, desc, url ? url->host : std::string())) return *tls;
    return desc;
}

// The record of a finished hop.
RawAnswer answerOf(Transfer& t, long status) {
    RawAnswer out;
    out.status = static_cast<std::uint16_t>(status);
    std::unordered_set<std::string> seen;
    bool encoded = false;
    for (const auto& hd : t.rec.headers) {
        std::string name = lowerCopy(hd.name);
        if (name == "content-encoding") encoded = true;
        if (!seen.insert(name).second) continue;  // only the first header of a name counts
        auto value = validAnswerValue(hd.value);
        if (!value) continue;
        out.headers.emplace(std::move(name), std::move(*value));
    }
    if (t.decode && encoded) {
        out.headers.erase("content-encoding");
        out.headers.erase("content-length");
    }
    out.body = std::move(t.rec.body);
    out.share = std::move(t.share);
    return out;
}

// What a hop that the client reports done leads to: an outcome, or nothing when a
// redirect is to be followed (the handle is then set up for the next hop).
std::optional<RawOutcome> afterHop(Transfer& t, CURLcode rc) {
    CURL* h = t.easy.get();
    if (t.rec.overLimit)
        return "Die Antwort des Dienstes ist größer als " + sizeText(t.opt.bodyLimit) + " und wurde verworfen";
    if (t.rec.overBudget)
        return "Die Antwort des Dienstes passt nicht mehr in die " + sizeText(t.budgetTotal) +
               ", die alle Antworten zusammen belegen dürfen; sie wurde verworfen";
    if (rc != CURLE_OK) return failureText(t, rc);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.rec.status = status;
    if (t.rec.isRedirect()) {
        char* target = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
        if (target) {
            if (t.redirects >= t.opt.maxRedirects)
                return "Zu viele Weiterleitungen (höchstens " + std::to_string(t.opt.maxRedirects) + ")";
            ++t.redirects;
            Hop& hop = t.hop;
            std::string next(target);
            auto from = splitUrl(hop.url);
            auto to = splitUrl(next);
            if (!to || to->scheme != "https") return std::string("Weiterleitung auf eine Adresse ohne https abgelehnt");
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
            setHopOptions(t);
            return std::nullopt;
        }
    }
    return answerOf(t, status);
}

std::string stallText(const Transfer& t, Clock::time_point now) {
    const std::string limit = std::to_string(t.opt.stallSeconds) + " s";
    if (t.answerBytes == 0) return "Der Dienst hat " + limit + " lang nichts gesendet; die Anfrage wurde abgebrochen";
    return "Der Dienst hat nach " + std::to_string(t.answerBytes) + " Bytes seiner Antwort " + limit +
           " lang nichts mehr gesendet; die Anfrage wurde nach " + secondsText(now - t.started) + " abgebrochen";
}

}  // namespace

struct ExchangeLoop::Impl {
    Limits limits;
    std::shared_ptr<AnswerBudget> budget;
    CURLM* multi = nullptr;
    mutable std::mutex mu;
    std::vector<std::unique_ptr<Transfer>> incoming;  // started, not yet on the loop
    std::size_t running = 0;                          // incoming and on the loop
    bool stop = false;
    std::thread thread;

    // The I/O thread's own.
    std::unordered_map<Transfer*, std::unique_ptr<Transfer>> active;

    void run();
    void takeIncoming();
    void readDone();
    void checkStalls();
    // Hands the outcome on; the handle must no longer be on the multi handle.
    void end(Transfer* t, RawOutcome outcome);
};

void ExchangeLoop::Impl::end(Transfer* t, RawOutcome outcome) {
    auto owned = std::move(active.at(t));
    active.erase(t);
    {
        std::lock_guard lock(mu);
        --running;
    }
    // The transfer, and what it still holds of the budget, goes before the outcome
    // is handed on.
    auto done = std::move(owned->done);
    owned.reset();
    done(std::move(outcome));
}

void ExchangeLoop::Impl::takeIncoming() {
    std::vector<std::unique_ptr<Transfer>> batch;
    {
        std::lock_guard lock(mu);
        batch.swap(incoming);
    }
    for (auto& owned : batch) {
        Transfer* t = owned.get();
        t->started = Clock::now();
        active.emplace(t, std::move(owned));
        if (CURLMcode mc = curl_multi_add_handle(multi, t->easy.get()); mc != CURLM_OK) {
            if (mc == CURLM_OUT_OF_MEMORY) throw std::bad_alloc();
            end(t, std::string("Interner Fehler der Weiterleitung: ") + curl_multi_strerror(mc));
        }
    }
}

void ExchangeLoop::Impl::readDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        const CURLcode rc = msg->data.result;  // msg is gone once the handle is removed
        curl_multi_remove_handle(multi, t->easy.get());
        std::optional<RawOutcome> outcome;
        try {
            outcome = afterHop(*t, rc);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            outcome = std::string("Interner Fehler der Weiterleitung: ") + e.what();
        }
        if (!outcome) {
            if (CURLMcode mc = curl_multi_add_handle(multi, t->easy.get()); mc != CURLM_OK)
                outcome = std::string("Interner Fehler der Weiterleitung: ") + curl_multi_strerror(mc);
        }
        if (outcome) end(t, std::move(*outcome));
    }
}

// A service that sends nothing for the stall limit after the request went out ends
// that exchange; the others go on. Before that the connect time-out applies.
void ExchangeLoop::Impl::checkStalls() {
    const auto now = Clock::now();
    std::vector<Transfer*> stalled;
    for (auto& [t, owned] : active)
        if (t->sent && t->lastByte + std::chrono::seconds(t->opt.stallSeconds) <= now) stalled.push_back(t);
    for (Transfer* t : stalled) {
        curl_multi_remove_handle(multi, t->easy.get());
        end(t, stallText(*t, now));
    }
}

void ExchangeLoop::Impl::run() {
    try {
        for (;;) {
            {
                std::lock_guard lock(mu);
                if (stop) break;
            }
            takeIncoming();
            int still = 0;
            curl_multi_perform(multi, &still);
            readDone();
            checkStalls();
            // The poll ends at the earliest stall deadline, or sooner for the client's
            // own timers and for activity.
            auto next = Clock::now() + std::chrono::seconds(1);
            for (auto& [t, owned] : active)
                if (t->sent) next = std::min(next, t->lastByte + std::chrono::seconds(t->opt.stallSeconds));
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 0, 1000)), nullptr);
        }
    } catch (const std::bad_alloc&) {
        std::fputs("quarnelo: out of memory in the relay exchange\n", stderr);
        std::abort();
    }
}


bool AnswerBudget::take(std::size_t n) {
    std::size_t held = held_.load();
    do {
        if (n > total_ - held) return false;
    } while (!held_.compare_exchange_weak(held, held + n));
    return true;
}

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

ExchangeLoop::ExchangeLoop(Limits limits) : impl_(std::make_unique<Impl>()) {
    globalInit();
    impl_->limits = limits;
    impl_->budget = std::make_shared<AnswerBudget>(limits.answerBudget);
    impl_->multi = curl_multi_init();
    if (!impl_->multi) throw std::bad_alloc();
    try {
        impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "quarnelo: cannot start the relay's I/O thread: %s\n", e.what());
        std::abort();
    }
}

ExchangeLoop::~ExchangeLoop() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stop = true;
    }
    curl_multi_wakeup(impl_->multi);
    impl_->thread.join();
    for (auto& [t, owned] : impl_->active) curl_multi_remove_handle(impl_->multi, t->easy.get());
    impl_->active.clear();
    impl_->incoming.clear();
    curl_multi_cleanup(impl_->multi);
}

ExchangeLoop& ExchangeLoop::shared() {
    static ExchangeLoop loop;
    return loop;
}

void ExchangeLoop::start(RelayRequest request, ExchangeOptions options, Done done) {
    try {
        auto hop = makeHop(std::move(request));
        if (auto* e = std::get_if<std::string>(&hop)) {
            done(std::move(*e));
            return;
        }
        auto t = std::make_unique<Transfer>();
        t->hop = std::move(std::get<Hop>(hop));
        t->decode = !hasHeader(t->hop, "accept-encoding") && !hasHeader(t->hop, "range");
        t->trust = storeFor(options.rootCerts);
        t->opt = std::move(options);
        t->share = BudgetShare(impl_->budget);
        t->budgetTotal = impl_->budget->total();
        t->easy.reset(curl_easy_init());
        if (!t->easy) throw std::bad_alloc();
        setBaseOptions(*t);
        setHopOptions(*t);
        {
            std::lock_guard lock(impl_->mu);
            if (impl_->running < impl_->limits.maxExchanges) {
                ++impl_->running;
                t->done = std::move(done);
                impl_->incoming.push_back(std::move(t));
            }
        }
        if (!t) {
            curl_multi_wakeup(impl_->multi);
            return;
        }
        done("Zu viele Anfragen an den Dienst auf einmal: " + std::to_string(impl_->limits.maxExchanges) +
             " laufen noch; die Anfrage wurde nicht gesendet");
    } catch (const std::bad_alloc&) {
        std::fputs("quarnelo: out of memory in the relay exchange\n", stderr);
        std::abort();
    }
}

ExchangeLoop::Stats ExchangeLoop::stats() const {
    std::lock_guard lock(impl_->mu);
    return Stats{impl_->running, impl_->budget->held()};
}

ExchangeOutcome encodeOutcome(RawOutcome raw) {
    if (auto* e = std::get_if<std::string>(&raw)) return std::move(*e);
    auto& a = std::get<RawAnswer>(raw);
    return RelayResponse{a.status, std::move(a.headers), base64Encode(a.body)};
}

ExchangeOutcome runExchange(RelayRequest request, const ExchangeOptions& options) {
    auto result = std::make_shared<std::promise<RawOutcome>>();
    auto future = result->get_future();
    ExchangeLoop::shared().start(std::move(request), options,
                                 [result](RawOutcome out) { result->set_value(std::move(out)); });
    return encodeOutcome(future.get());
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
