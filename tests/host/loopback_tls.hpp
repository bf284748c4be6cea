/*
 * Fixtures for running the relay against a real TLS peer. TestPki builds its certificates once per
 * process with the openssl command-line tool. TlsServer listens on a loopback port the kernel
 * picks, answers each connection on its own thread, passes the parsed Request to a Handler and
 * sends back the scripted Reply it returns. The gzip, deflate and brotli helpers make compressed
 * bodies for such replies. makeCall builds a shell::CommandCall whose RecordingResponder stores
 * the outcome in a shared Answer, which a test waits on with Answer::wait or polls with waitUntil.
 */
#pragma once
// A small HTTPS server on 127.0.0.1 for the relay tests, with a test CA and a server
// certificate made when the test runs. One request per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/command.hpp"

namespace qrntest {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, not an
// exception.
inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A CA and a server certificate for 127.0.0.1 and localhost, made with the openssl tool.
struct TestPki {
    fs::path dir;
    std::string caPem;

    // The function-local statics build the PKI on first use. Because cleanup is constructed after
    // pki, it is destroyed first at exit, so the folder is removed while pki still exists. If make
    // throws, the exception reaches the caller, and the next call tries again.
    static const TestPki& get() {
        static TestPki pki = make();
        static struct Cleanup {
            ~Cleanup() {
                std::error_code ec;
                fs::remove_all(pki.dir, ec);
            }
        } cleanup;
        return pki;
    }
    fs::path file(const char* name) const { return dir / name; }

private:
    // Runs one shell pipeline chained with &&, so the first failing openssl step stops the rest
    // and system returns nonzero. All tool output goes to /dev/null, so a failure shows only as
    // the thrown message. Every certificate is valid for two days.
    static TestPki make() {
        std::string tmpl = (fs::temp_directory_path() / "qrn-pki-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        TestPki p;
        p.dir = tmpl;
        const std::string d = p.dir.string();
        std::ofstream(p.dir / "san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                          << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        const std::string cmd =
            "cd '" + d + "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj '/CN=Quarnelo Test CA' -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1 && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr "
            "-subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile san.ext -out server.pem >/dev/null 2>&1 && "
            // Certificates that the relay must refuse: one that signs itself, and one
            // of the test CA for another name.
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout self.key -out self.pem "
            "-days 2 -subj '/CN=127.0.0.1' -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 && "
            "printf 'subjectAltName=DNS:elsewhere.test\\nextendedKeyUsage=serverAuth\\n' > other.ext && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other.key -out other.csr "
            "-subj '/CN=elsewhere.test' >/dev/null 2>&1 && "
            "openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile other.ext -out other.pem >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
        // Only the CA certificate is kept in memory; keys and the other certificates are reached
        // on disk through file().
        p.caPem = readFile(p.dir / "ca.pem");
        return p;
    }
};

struct Request {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Header names compare case-insensitively by lower-casing both sides. The unsigned char cast
    // keeps tolower defined for bytes above 127.
    static std::string lower(std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // Returns the value of the first matching header only; count reveals duplicates.
    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (lower(n) == lower(name)) return v;
        return std::nullopt;
    }
    int count(const std::string& name) const {
        int k = 0;
        for (const auto& h : headers) k += lower(h.first) == lower(name);
        return k;
    }
};

struct Reply {
    std::string raw;                       // everything sent, head and body
    std::chrono::milliseconds delay{0};    // wait before answering
    bool stall = false;                    // after sending, keep the connection open and silent
    // When set, `raw` goes out `trickleBytes` at a time with this pause before each piece.
    std::chrono::milliseconds trickleEvery{0};
    std::size_t trickleBytes = 1;

    // A complete answer; Content-Length is added unless given.
    static Reply make(int status, std::vector<std::pair<std::string, std::string>> headers, const std::string& body,
                      bool addLength = true) {
        std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
        for (const auto& [n, v] : headers) r += n + ": " + v + "\r\n";
        // With addLength false, nothing but the connection close marks the body's end.
        // "Connection: close" is always sent, matching the server's one request per connection.
        if (addLength) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        r += "Connection: close\r\n\r\n";
        r += body;
        return Reply{std::move(r)};
    }
};

inline std::string gzip(const std::string& data) {
    z_stream zs{};
    // A window of 15 + 16 makes zlib write a gzip wrapper instead of a zlib one. The buffer is
    // deflateBound plus 32 spare bytes, so a single Z_FINISH call can complete the stream, and
    // total_out then gives the real length.
    deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline std::string deflate(const std::string& data) {  // zlib format, as HTTP's "deflate" means
    // compressBound gives the worst-case size. compress overwrites len with the bytes actually
    // written, which the resize keeps.
    uLongf len = compressBound(static_cast<uLong>(data.size()));
    std::string out(len, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()), data.size());
    out.resize(len);
    return out;
}

inline std::string brotli(const std::string& data) {
    // len goes in as the buffer's capacity and comes back from BrotliEncoderCompress as the
    // encoded size.
    size_t len = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(len, '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &len, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(len);
    return out;
}

// Owns an SSL_CTX, a listening socket, one accept thread and one thread per accepted connection.
// mu_ guards stop_, requests_ and conns_. cv_ wakes any delayed, trickling or stalled reply as
// soon as destruction begins.
class TlsServer {
public:
    using Handler = std::function<Reply(const Request&)>;

    // `cert` names the certificate of TestPki it shows: "server", "self" or "other".
    explicit TlsServer(Handler handler, const std::string& cert = "server") : handler_(std::move(handler)) {
        signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-answer must not end the test
        const auto& pki = TestPki::get();
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_file(ctx_, pki.file((cert + ".pem").c_str()).c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, pki.file((cert + ".key").c_str()).c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("test server certificate not usable");
        // Binding port 0 lets the kernel choose a free port, which getsockname reads back, so
        // tests need no fixed port.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 1024) != 0)
            throw std::runtime_error("test server cannot listen");
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The accept thread starts last, after every member it uses has been set.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    // Shutdown order matters. Setting stop_ and notifying cv_ ends sleeping replies. The acceptor
    // is joined before the socket closes, so no new connection threads appear. conns_ is swapped
    // out under the lock and joined outside it, because serving threads take mu_ themselves and
    // would otherwise deadlock.
    ~TlsServer() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        acceptor_.join();
        close(fd_);
        std::vector<std::thread> conns;
        {
            std::lock_guard lock(mu_);
            conns.swap(conns_);
        }
        for (auto& t : conns) t.join();
        SSL_CTX_free(ctx_);
    }

    int port() const { return port_; }
    std::string origin(const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(port_);
    }
    std::string base() const { return origin() + "/"; }
    int connections() const { return connections_.load(); }
    std::vector<Request> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    // A 20 ms poll timeout bounds how long a stop request can go unnoticed. Each accepted socket
    // gets its own thread, kept in conns_ for the destructor to join.
    void acceptLoop() {
        for (;;) {
            {
                std::lock_guard lock(mu_);
                if (stop_) return;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            ++connections_;
            std::lock_guard lock(mu_);
            conns_.emplace_back([this, c] { serve(c); });
        }
    }

    // Waits up to `d`, or until the server stops; true when it stopped.
    bool sleepFor(std::chrono::milliseconds d) {
        // The predicate form returns at once if stop_ is already set. A zero delay returns the
        // current stop_ value without waiting.
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, d, [&] { return stop_; });
    }

    void serve(int c) {
        // A five-second receive timeout makes SSL_accept and SSL_read give up on a client that
        // connects but stays silent, so this thread ends and does not hold up the destructor's
        // join.
        timeval tv{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
            if (auto req = readRequest(ssl)) {
                {
                    std::lock_guard lock(mu_);
                    // The request is recorded before the handler runs, so requests() shows it even
                    // when the reply is delayed, cut short or stalled.
                    requests_.push_back(*req);
                }
                Reply reply = handler_(*req);
                if (!sleepFor(reply.delay)) {
                    size_t off = 0;
                    const bool trickle = reply.trickleEvery.count() > 0;
                    // Without trickling, a reply goes out in pieces of up to 1 MiB. With
                    // trickling, trickleBytes is raised to at least 1 so the loop always advances.
                    // Example: 10 raw bytes, trickleBytes 4 and trickleEvery 50 ms send 4, 4 and 2
                    // bytes, each after a 50 ms pause.
                    const size_t piece = trickle ? std::max<size_t>(reply.trickleBytes, 1) : size_t(1) << 20;
                    while (off < reply.raw.size()) {
                        // A stop during a pause abandons the rest of the reply.
                        if (trickle && sleepFor(reply.trickleEvery)) break;
                        int n = SSL_write(ssl, reply.raw.data() + off,
                                          static_cast<int>(std::min<size_t>(reply.raw.size() - off, piece)));
                        if (n <= 0) break;
                        off += static_cast<size_t>(n);
                    }
                    // A stalling reply keeps the connection open and silent until the destructor
                    // notifies cv_, which ends the hour-long wait.
                    if (reply.stall) sleepFor(std::chrono::hours(1));
                    SSL_shutdown(ssl);
                }
            }
        }
        SSL_free(ssl);
        close(c);
    }

    // Reads until the blank line that ends the head, then splits the request line into method,
    // target and version and each "Name: value" line into a pair. CRs and blanks after the colon
    // are dropped, and lines without a colon are skipped. Bytes read past the head start the body,
    // and reading goes on until Content-Length bytes are there. A closed or timed-out connection
    // gives nullopt.
    static std::optional<Request> readRequest(SSL* ssl) {
        std::string buf;
        char tmp[16384];
        size_t headEnd;
        while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
            int n = SSL_read(ssl, tmp, sizeof tmp);
            if (n <= 0) return std::nullopt;
            buf.append(tmp, static_cast<size_t>(n));
        }
        Request r;
        std::istringstream head(buf.substr(0, headEnd));
        std::string line;
        std::getline(head, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream first(line);
        first >> r.method >> r.target >> r.version;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            r.headers.emplace_back(line.substr(0, colon), v);
        }
        r.body = buf.substr(headEnd + 4);
        size_t want = 0;
        if (auto cl = r.header("content-length")) want = std::stoul(*cl);
        while (r.body.size() < want) {
            int n = SSL_read(ssl, tmp, sizeof tmp);
            if (n <= 0) return std::nullopt;
            r.body.append(tmp, static_cast<size_t>(n));
        }
        return r;
    }

    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    // Counts every accepted socket, even one whose handshake or request later fails. It is atomic
    // because the accept thread writes it while tests read it.
    std::atomic<int> connections_{0};
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::vector<Request> requests_;
    std::vector<std::thread> conns_;
    std::thread acceptor_;
};

// Records how a command call was answered.
struct Answer {
    // mu guards every other field. done becomes true when the responder settles, and at records
    // the steady-clock time of that moment.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool resolved = false;
    std::string text;
    std::chrono::steady_clock::time_point at;

    // The predicate also catches an answer that arrived before the wait began. The result is false
    // if none arrives within the timeout, 20 seconds by default.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, timeout, [&] { return done; });
    }
};

// Adapts shell::Responder to an Answer shared with the test. resolve and reject both go through
// settle, which stores the outcome under the lock and notifies after releasing it. The shared_ptr
// keeps the Answer alive for as long as the call that holds this responder.
class RecordingResponder : public shell::Responder {
public:
    explicit RecordingResponder(std::shared_ptr<Answer> a) : a_(std::move(a)) {}
    void resolve(std::string json) override { settle(true, std::move(json)); }
    void reject(std::string error) override { settle(false, std::move(error)); }

private:
    void settle(bool ok, std::string text) {
        {
            std::lock_guard lock(a_->mu);
            a_->done = true;
            a_->resolved = ok;
            a_->text = std::move(text);
            a_->at = std::chrono::steady_clock::now();
        }
        a_->cv.notify_all();
    }
    std::shared_ptr<Answer> a_;
};

// Polls until `cond` holds; false after the time-out.
template <class F>
bool waitUntil(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // The condition is tested before the deadline, so it gets one last check even after the
    // timeout has passed. It is re-tested every 5 ms.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The Answer is shared between the caller and the call's responder. bytesPayload is passed to the
// call as given.
inline shell::CommandCall makeCall(std::string name, std::string args, std::shared_ptr<Answer> answer,
                                   bool bytesPayload = false) {
    shell::CommandCall call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.bytesPayload = bytesPayload;
    call.responder = std::make_unique<RecordingResponder>(std::move(answer));
    return call;
}

}  // namespace qrntest
